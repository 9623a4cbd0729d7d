/*
 * Looks up, picks and saves vehicle plates, and edits a member's truck plate in a dialog. An edit
 * or focus change in the field runs changed(), which drops old suggestions and arms a timer;
 * lookup() then asks the API and render() rebuilds the rows. Whatever makes a running lookup stale
 * raises m_generation, and an answer counts only while the number is unchanged. The picker sheet
 * works alike and hands its plate back to browse(). The widgets' coroutines hold a QPointer to
 * their widget, which may be destroyed while they wait.
 */
#include "quorvane/planning/saved_plate_field.h"

#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/planning_parts.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"

#include "platform/dialogs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

namespace quorvane {

namespace {

// Both values go into one arg() call, which fills the markers in a single pass. With chained
// calls, an escape such as %2F in the encoded kind would be taken for the marker %2.
QString lookupPath(const QString &kind, const QString &query)
{
    return QStringLiteral("/vehicle-plates?kind=%1&q=%2").arg(ApiPath::query(kind), ApiPath::query(query));
}

QJsonObject plateBody(const QString &kind, const QString &plate)
{
    return QJsonObject { { QStringLiteral("kind"), kind }, { QStringLiteral("plate"), plate } };
}

// Only raises the case, unlike normalisedPlate(): "12 34-abc" goes out as "12 34-ABC", inner blank
// included.
QJsonObject truckPlateBody(const QString &plate)
{
    return QJsonObject { { QStringLiteral("plate"), plate.toUpper() } };
}

} // namespace

// " 12 34-abc " is trimmed, raised to "12 34-ABC" and then loses the inner blank: "1234-ABC".
// Blanks alone give an empty text, which plausiblePlate() refuses.
QString normalisedPlate(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.trimmed().toUpper().remove(blanks);
}

// Expects the result of normalisedPlate(): "1234-ABC" passes, while "1234-abc", "1234 ABC" and the
// too short "AB" do not.
bool plausiblePlate(const QString &normalised)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Z0-9-]{3,24}$"));
    return shape.match(normalised).hasMatch();
}

// Keeps the order of the answer and counts only the plates it takes: "A1B", "A1B", "" and "C2D"
// give two suggestions. Entries that are not objects are skipped.
QStringList plateSuggestions(const QJsonArray &answer)
{
    QStringList out;
    for (const QJsonValue &value : answer) {
        if (!value.isObject())
            continue;
        const QString plate = jsonText(value.toObject().value(QStringLiteral("plate")));
        if (plate.isEmpty() || out.contains(plate))
            continue;
        out << plate;
        if (out.size() == 5)
            break;
    }
    return out;
}

SavedPlateField::SavedPlateField(QuorvaneApi *api, const QString &label, const QString &kind, QWidget *parent)
    : QWidget(parent), m_api(api), m_label(label), m_kind(kind)
{
    setObjectName(QStringLiteral("savedPlateField"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_input = new QLineEdit;
    m_input->setObjectName(QStringLiteral("plateInput"));
    m_input->setMaxLength(kind == QLatin1String("truck") ? 20 : 24);
    connect(m_input, &QLineEdit::returnPressed, this, [this]() { emit submitted(m_input->text()); });
    // textEdited reports the user's edits only. setText() does not emit it, so filling the field
    // from code starts no lookup here.
    connect(m_input, &QLineEdit::textEdited, this, [this]() { changed(); });
    m_input->installEventFilter(this);
    m_panel = new QWidget;
    m_panel->setObjectName(QStringLiteral("plate-inline-suggestions"));
    m_panel->setMaximumHeight(180);
    m_panel->setStyleSheet(QStringLiteral("#plate-inline-suggestions { background: #f1f3f8; border-radius: 12px; }"));
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(4, 4, 4, 4);
    panelLayout->setSpacing(0);
    m_save = textButton(new QPushButton);
    m_save->setObjectName(QStringLiteral("savePlate"));
    // A click on the button leaves the focus in the input. Taking it would send FocusOut, and
    // changed() would then clear the suggestions.
    m_save->setFocusPolicy(Qt::NoFocus);
    connect(m_save, &QPushButton::clicked, this, [this]() { savePlate(); });
    m_browse = textButton(new QPushButton);
    m_browse->setObjectName(QStringLiteral("browsePlates"));
    m_browse->setFocusPolicy(Qt::NoFocus);
    connect(m_browse, &QPushButton::clicked, this, [this]() { browse(); });
    auto *actions = new QHBoxLayout;
    actions->setSpacing(6);
    actions->addWidget(m_save);
    actions->addWidget(m_browse);
    actions->addStretch(1);
    // The field's name stays above it while it holds text.
    m_caption = plainLabel();
    m_caption->setObjectName(QStringLiteral("plateCaption"));
    m_caption->setBuddy(m_input);
    column->addWidget(m_caption);
    column->addWidget(m_input);
    column->addWidget(m_panel);
    column->addLayout(actions);
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(debounceMs);
    // Generation and query are read when the timer fires; changed() set them together, so they
    // belong to the last edit. The returned task is dropped and the coroutine runs on by itself.
    connect(m_debounce, &QTimer::timeout, this, [this]() { lookup(m_generation, m_pendingQuery); });
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &SavedPlateField::render);
    render();
}

// Focus in looks up the text already there, focus out clears the suggestions. The zero timer lets
// the event finish first, so that changed() sees the settled focus. The event is passed on, as the
// input needs it too.
bool SavedPlateField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        QTimer::singleShot(0, this, [this]() { changed(); });
    return QWidget::eventFilter(watched, event);
}

void SavedPlateField::setReadOnly(bool readOnly)
{
    // TruckPlateDialog::render() calls this on each redraw; without this return, a redraw with an
    // unchanged value would throw the suggestions away.
    if (m_readOnly == readOnly)
        return;
    m_readOnly = readOnly;
    m_input->setReadOnly(readOnly);
    // Becoming editable again (after a save that failed) offers nothing until the user edits the plate.
    m_debounce->stop();
    ++m_generation;
    m_suggestions.clear();
    m_loading = false;
    render();
}

void SavedPlateField::setKind(const QString &kind)
{
    if (m_kind == kind)
        return;
    m_kind = kind;
    // QLineEdit cuts a text that is over the new limit: changing to "truck" keeps the first 20 of
    // 24 characters.
    m_input->setMaxLength(kind == QLatin1String("truck") ? 20 : 24);
    m_debounce->stop();
    ++m_generation;
    m_suggestions.clear();
    m_loading = false;
    if (m_input->hasFocus() && !m_readOnly)
        changed();
    render();
}

// Typing "1" and then "12" within 200 ms sends one request, for "12", because each call stops the
// timer and starts it anew. A field that is empty, read-only or without focus ends up with no
// suggestions and no timer.
void SavedPlateField::changed()
{
    if (m_selecting)
        return;
    m_debounce->stop();
    ++m_generation;
    m_suggestions.clear();
    m_loading = false;
    render();
    if (m_input->hasFocus() && !m_readOnly) {
        const QString query = m_input->text().trimmed();
        if (!query.isEmpty()) {
            m_pendingQuery = query;
            m_debounce->start();
        }
    }
}

// The query comes by value: the coroutine outlives the call, and m_pendingQuery may change while
// it waits.
QCoro::Task<> SavedPlateField::lookup(int generation, QString query)
{
    QPointer<SavedPlateField> guard(this);
    if (generation != m_generation)
        co_return;
    m_loading = true;
    render();
    try {
        QCoro::Task<QJsonArray> request = m_api->getList(lookupPath(m_kind, query));
        const QJsonArray answer = co_await std::move(request);
        // The guard comes first, since the members after it may be read only while the field
        // exists. The focus is tested here as well because the focus-out handling runs one event
        // loop turn later and may not have raised the generation yet.
        if (guard && generation == m_generation && m_input->hasFocus() && !m_readOnly)
            m_suggestions = plateSuggestions(answer);
    } catch (const std::exception &) {
        // A failed lookup is silent.
    }
    // A newer generation has already reset m_loading and may have its own lookup running, so an
    // old one must not touch the flag. A failed lookup of the current generation still clears it.
    if (!guard || generation != m_generation)
        co_return;
    m_loading = false;
    render();
}

// Stops the timer and raises the generation before the text changes, so no search begun earlier
// can bring suggestions back over the chosen plate.
void SavedPlateField::selectPlate(const QString &plate)
{
    m_debounce->stop();
    ++m_generation;
    m_selecting = true;
    m_input->setText(plate);
    m_input->setCursorPosition(int(plate.size()));
    m_selecting = false;
    m_suggestions.clear();
    m_loading = false;
    render();
}

QCoro::Task<> SavedPlateField::savePlate()
{
    QPointer<SavedPlateField> guard(this);
    // Only a real plate joins the company's list, written as every plate is stored.
    const QString plate = normalisedPlate(m_input->text());
    if (!plausiblePlate(plate)) {
        showTransientMessage(this, quorvane::tr("Escribe una matrícula válida antes de guardarla."));
        co_return;
    }
    try {
        QCoro::Task<QJsonObject> saving = m_api->post(QStringLiteral("/vehicle-plates"), plateBody(m_kind, plate));
        co_await std::move(saving);
        if (guard)
            showTransientMessage(guard, quorvane::tr("Matrícula guardada"));
    } catch (const std::exception &error) {
        if (guard)
            showTransientMessage(guard, failureText(error));
    }
}

QCoro::Task<> SavedPlateField::browse()
{
    QPointer<SavedPlateField> guard(this);
    const QVariant chosen = co_await showBottomSheet(this, new SavedPlatePicker(m_api, m_kind));
    // A tapped row closes the sheet with a QString; any other result counts as no choice and keeps
    // the input.
    if (guard && chosen.typeId() == QMetaType::QString)
        selectPlate(chosen.toString());
}

// Rows are rebuilt from m_suggestions each time and the panel hides when there are none, so
// emptying the list and calling this closes it. Translated texts are set here to follow a language
// change.
void SavedPlateField::render()
{
    m_caption->setText(UiStrings::owned(m_label));
    m_input->setAccessibleName(UiStrings::owned(m_label));
    m_save->setText(quorvane::tr("Guardar matrícula"));
    m_browse->setText(quorvane::tr("Matrículas guardadas"));
    m_save->setVisible(!m_readOnly);
    m_browse->setVisible(!m_readOnly);
    clearLayout(m_panel);
    for (const QString &plate : std::as_const(m_suggestions)) {
        QPushButton *row = suggestionRow(plate);
        row->setObjectName(QStringLiteral("plateSuggestion"));
        QFont font = row->font();
        font.setWeight(QFont::DemiBold);
        row->setFont(font);
        connect(row, &QPushButton::clicked, this, [this, plate]() { selectPlate(plate); });
        m_panel->layout()->addWidget(row);
    }
    m_panel->setVisible(!m_readOnly && !m_suggestions.isEmpty());
}

// setText() starts no lookup, but the focus set afterwards runs changed(), so a filled field soon
// asks for suggestions on its starting plate. The focus waits for the event loop, by which time
// the caller can have placed the field in its layout.
SavedPlateField *dialogPlateField(QWidget *dialog, QuorvaneApi *api, const QString &label, const QString &kind,
    const QString &plate, std::function<void()> submit)
{
    auto *field = new SavedPlateField(api, label, kind);
    field->input()->setText(plate);
    QObject::connect(field, &SavedPlateField::submitted, dialog, [submit]() { submit(); });
    QTimer::singleShot(0, field->input(), qOverload<>(&QWidget::setFocus));
    return field;
}

// ---- SavedPlatePicker -----------------------------------------------------------------------------------------

SavedPlatePicker::SavedPlatePicker(QuorvaneApi *api, const QString &kind, QWidget *parent)
    : QWidget(parent), m_api(api), m_kind(kind)
{
    setObjectName(QStringLiteral("savedPlatePicker"));
    auto *column = new QVBoxLayout(this);
    auto *title = plainLabel();
    title->setObjectName(QStringLiteral("pickerTitle"));
    QFont font = title->font();
    font.setPixelSize(20);
    font.setBold(true);
    title->setFont(font);
    m_query = new QLineEdit;
    m_query->setObjectName(QStringLiteral("pickerQuery"));
    m_error = planningErrorLabel();
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(220);
    m_list = new QWidget;
    auto *listLayout = new QVBoxLayout(m_list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addStretch(1);
    scroll->setWidget(m_list);
    column->addWidget(title);
    column->addWidget(m_query);
    column->addWidget(m_error);
    column->addWidget(scroll, 1);
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(250);
    connect(m_debounce, &QTimer::timeout, this, [this]() { load(); });
    connect(m_query, &QLineEdit::textEdited, this, [this]() {
        // Raised at the keystroke and not when the timer fires, so an answer to the former text is
        // dropped during the 250 ms wait too.
        ++m_generation;
        m_debounce->start();
    });
    auto retitle = [this, title]() {
        title->setText(quorvane::tr("Matrículas guardadas"));
        m_query->setPlaceholderText(quorvane::tr("Matrícula"));
    };
    retitle();
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, retitle);
    QTimer::singleShot(0, this, [this]() { load(); });
}

// Takes a new number itself, so of two overlapping loads only the later one shows its result. A
// failure keeps the former m_items and puts the error above them; a success clears the error.
QCoro::Task<> SavedPlatePicker::load()
{
    QPointer<SavedPlatePicker> guard(this);
    const int generation = ++m_generation;
    try {
        QCoro::Task<QJsonArray> request = m_api->getList(lookupPath(m_kind, m_query->text()));
        const QJsonArray answer = co_await std::move(request);
        if (!guard || generation != m_generation)
            co_return;
        m_items = answer;
        m_errorText.reset();
    } catch (const std::exception &error) {
        if (!guard || generation != m_generation)
            co_return;
        m_errorText = failureText(error);
    }
    render();
}

void SavedPlatePicker::render()
{
    showPlanningError(m_error, m_errorText);
    clearLayout(m_list);
    for (const QJsonValue &value : std::as_const(m_items)) {
        if (!value.isObject())
            continue;
        const QString plate = jsonText(value.toObject().value(QStringLiteral("plate")));
        QPushButton *row = suggestionRow(plate);
        row->setObjectName(QStringLiteral("pickerRow"));
        // The plate must go out as a QString, the type browse() checks for.
        connect(row, &QPushButton::clicked, this, [this, plate]() { closeOverlay(this, plate); });
        m_list->layout()->addWidget(row);
    }
    static_cast<QVBoxLayout *>(m_list->layout())->addStretch(1);
}

// ---- editProfileTruckPlate ------------------------------------------------------------------------------------

namespace {

// While m_saving is set, the input is read-only, both buttons are disabled and save() returns at
// once. Q_OBJECT in a source file requires the .moc include at the end.
class TruckPlateDialog : public QWidget
{
    Q_OBJECT
public:
    TruckPlateDialog(QuorvaneApi *api, QJsonObject member, bool ownProfile)
        : m_api(api), m_member(std::move(member)), m_own(ownProfile)
    {
        setObjectName(QStringLiteral("truckPlateDialog"));
        setMinimumWidth(320);
        auto *column = new QVBoxLayout(this);
        m_field = dialogPlateField(this, api, QStringLiteral("Matrícula del camión"), QStringLiteral("truck"),
            jsonText(m_member.value(QStringLiteral("plate"))), [this]() { save(); });
        m_error = planningErrorLabel();
        const CancelSaveRow buttons = cancelSaveRow(
            this, QStringLiteral("truckPlateCancel"), QStringLiteral("truckPlateSave"), [this]() { save(); },
            [this]() { return m_saving; });
        m_cancel = buttons.cancel;
        m_save = buttons.save;
        column->addWidget(m_field);
        column->addWidget(m_error);
        column->addLayout(buttons.row);
        render();
    }

private:
    QCoro::Task<> save()
    {
        if (m_saving)
            co_return;
        const QString plate = m_field->input()->text().trimmed();
        // Measured after trimming: "AB " counts as 2 characters and is refused before a request is
        // made.
        if (plate.size() < 3) {
            m_errorText = quorvane::tr("Necesitas una matrícula de camión real");
            render();
            co_return;
        }
        QPointer<TruckPlateDialog> guard(this);
        m_saving = true;
        m_errorText.reset();
        render();
        // A text comes back only on failure. Without one m_saving stays true, so the dialog
        // remains locked and Enter cannot send the plate a second time.
        QCoro::Task<std::optional<QString>> sending = sendAndClose(this, [this, plate]() {
            const QString path = m_own
                ? QStringLiteral("/me/profile")
                : QStringLiteral("/members/%1").arg(ApiPath::segment(jsonText(m_member.value(QStringLiteral("id")))));
            return m_api->patch(path, truckPlateBody(plate));
        });
        const std::optional<QString> failure = co_await std::move(sending);
        if (!guard || !failure)
            co_return;
        m_errorText = failure;
        m_saving = false;
        render();
    }

    void render()
    {
        // Locking the field also makes its running lookup stale, see setReadOnly().
        m_field->setReadOnly(m_saving);
        showPlanningError(m_error, m_errorText);
        m_cancel->setEnabled(!m_saving);
        m_save->setText(m_saving ? quorvane::tr("Guardando…") : quorvane::tr("Guardar"));
        m_save->setEnabled(!m_saving);
    }

    QuorvaneApi *m_api;
    QJsonObject m_member;
    bool m_own;
    SavedPlateField *m_field = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    std::optional<QString> m_errorText;
    bool m_saving = false;
};

} // namespace

// The caller goes on 350 ms after the dialog has given its result, saved or cancelled alike. The
// timer lives in the coroutine's frame and so lasts through the wait.
QCoro::Task<std::optional<QJsonObject>> editProfileTruckPlate(
    QWidget *context, QuorvaneApi *api, QJsonObject member, bool ownProfile)
{
    DialogSpec spec;
    spec.title = quorvane::tr("Matrícula del camión");
    spec.content = new TruckPlateDialog(api, std::move(member), ownProfile);
    spec.dismissible = false;
    const QVariant result = co_await showDialog(context, spec);
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(350);
    co_await pause;
    if (result.typeId() == QMetaType::QJsonObject)
        co_return result.toJsonObject();
    co_return std::nullopt;
}

// True from an edit until the timer fires; from then on loading() tells whether the request is
// still running.
bool SavedPlateField::searchPending() const
{
    return m_debounce->isActive();
}

} // namespace quorvane

#include "saved_plate_field.moc"
