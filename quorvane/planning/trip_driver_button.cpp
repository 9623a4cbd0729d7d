/*
 * Changes a trip's driver or trailer from two buttons, each of which opens a dialog that sends the
 * request itself and shows a failure in place. The button marks itself busy, awaits the dialog,
 * awaits the embedder's callback when a JSON answer came back, and then frees itself. A trailer
 * change that the server refuses for certain reasons goes through confirmTrailerAssignment() and
 * is sent again. Widgets can be destroyed during each await, so the coroutines hold a QPointer and
 * check it before they touch members again.
 */
#include "quorvane/planning/trip_driver_button.h"

#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/planning_parts.h"
#include "quorvane/planning/saved_plate_field.h"
#include "quorvane/planning/trailer_assignment.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/elided_label.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/ui/trailer_icon.h"
#include "quorvane/ui/text_line.h"

#include "platform/dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvane {

namespace {

QString textOf(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

// `expected_member_id` is the assignee in the trip record the button was built with, so the server
// can compare it with its own. A trip without an assignee sends null: member "7" gives
// {"member_id": "7", "expected_member_id": null}.
QJsonObject reassignBody(const QString &memberId, const QJsonObject &trip)
{
    const QJsonValue expected = trip.value(QStringLiteral("assigned_member_id"));
    return QJsonObject { { QStringLiteral("member_id"), memberId },
        { QStringLiteral("expected_member_id"),
            expected.isUndefined() || expected.isNull() ? QJsonValue() : QJsonValue(jsonText(expected)) } };
}

// Here "no previous trailer" is an empty text, not null as in reassignBody().
QJsonObject trailerBody(const QString &plate, const QString &previous)
{
    return QJsonObject { { QStringLiteral("trailer_plate"), plate }, { QStringLiteral("expected_plate"), previous } };
}

QProgressBar *thinProgress()
{
    auto *bar = new QProgressBar;
    // Equal minimum and maximum turn the bar into a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setMaximumHeight(4);
    bar->setTextVisible(false);
    return bar;
}

// "Cambiar conductor": the eligible members and the reassignment.
class DriverDialog : public QWidget
{
    Q_OBJECT
public:
    DriverDialog(QuorvaneApi *api, QJsonObject trip) : m_api(api), m_trip(std::move(trip))
    {
        setObjectName(QStringLiteral("driverDialog"));
        setMinimumWidth(340);
        auto *column = new QVBoxLayout(this);
        auto *tripLine = plainLabel(quorvane::tr("Viaje {0}", textOf(m_trip, "reference")));
        m_progress = thinProgress();
        m_empty = plainLabel(quorvane::tr("Conductor no disponible"));
        m_choiceLabel = plainLabel(quorvane::tr("Conductor"));
        m_choice = new QComboBox;
        m_choice->setObjectName(QStringLiteral("driverChoice"));
        m_choice->setPlaceholderText(quorvane::tr("Conductor"));
        // `activated` comes only from a choice by the user, so filling the list in render() can
        // never set the member.
        connect(
            m_choice, &QComboBox::activated, this, [this](int i) { m_memberId = m_choice->itemData(i).toString(); });
        m_error = planningErrorLabel();
        // The saving state is passed as a function, so the row can ask for the current value
        // instead of keeping the one from construction.
        const CancelSaveRow buttons = cancelSaveRow(
            this, QStringLiteral("driverCancel"), QStringLiteral("driverSave"), [this]() { save(); },
            [this]() { return m_saving; });
        m_cancel = buttons.cancel;
        m_save = buttons.save;
        for (QWidget *w : { static_cast<QWidget *>(tripLine), static_cast<QWidget *>(m_progress),
                 static_cast<QWidget *>(m_empty), static_cast<QWidget *>(m_choiceLabel),
                 static_cast<QWidget *>(m_choice), static_cast<QWidget *>(m_error) })
            column->addWidget(w);
        column->addLayout(buttons.row);
        render();
        // Loading starts from the event loop, after construction is complete. With `this` as
        // context the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this]() { load(); });
    }

private:
    // Ends in one of two states for render(): m_members set, or m_errorText set with m_members
    // still unset. There is no retry in the dialog; after a failed load Save stays disabled.
    QCoro::Task<> load()
    {
        QPointer<DriverDialog> guard(this);
        try {
            QCoro::Task<QJsonArray> request = m_api->getList(QStringLiteral("/members"));
            const QJsonArray members = co_await std::move(request);
            if (!guard)
                co_return;
            m_members = eligibleDrivers(members, textOf(m_trip, "assigned_member_id"));
        } catch (const std::exception &error) {
            // The failure may also arrive after the dialog is gone, so the check is needed on this
            // path too.
            if (!guard)
                co_return;
            m_errorText = failureText(error);
        }
        render();
    }

    // Sends the reassignment for the chosen member. A missing choice is reported before anything
    // is sent, and a second call during a running save does nothing.
    QCoro::Task<> save()
    {
        if (!m_memberId || m_memberId->isEmpty()) {
            m_errorText = quorvane::tr("Selecciona un conductor.");
            render();
            co_return;
        }
        if (m_saving)
            co_return;
        QPointer<DriverDialog> guard(this);
        // Set before the first await, so that a further click finds it and render() greys the
        // controls at once.
        m_saving = true;
        m_errorText.reset();
        render();
        QCoro::Task<std::optional<QString>> sending = sendAndClose(this, [this]() {
            return m_api->post(QStringLiteral("/trips/%1/reassign-driver").arg(ApiPath::segment(textOf(m_trip, "id"))),
                reassignBody(*m_memberId, m_trip));
        });
        const std::optional<QString> failure = co_await std::move(sending);
        // No failure text means that the request succeeded. m_saving then stays true on purpose of
        // the flow: the dialog is closing and must not send again.
        if (!guard || !failure)
            co_return;
        m_errorText = failure;
        m_saving = false;
        render();
    }

    // Derives the whole display from m_members, m_errorText and m_saving, so each change of these
    // is followed by a call. Neither members nor error shows the progress bar; an empty list shows
    // the "no driver" text; a filled list shows the choice.
    void render()
    {
        const bool loaded = m_members.has_value();
        m_progress->setVisible(!loaded && !m_errorText);
        m_empty->setVisible(loaded && m_members->isEmpty());
        m_choiceLabel->setVisible(loaded && !m_members->isEmpty());
        m_choice->setVisible(loaded && !m_members->isEmpty());
        // The list is filled only when the counts differ, in practice once after loading. Later
        // calls, for example when a save starts or fails, therefore keep the user's selection.
        if (loaded && m_choice->count() != m_members->size()) {
            const QSignalBlocker block(m_choice);
            m_choice->clear();
            for (const QJsonValue &v : std::as_const(*m_members))
                m_choice->addItem(driverEntryText(v.toObject()), textOf(v.toObject(), "id"));
            // No entry is preselected, so the box agrees with m_memberId, which is unset until the
            // user picks.
            m_choice->setCurrentIndex(-1);
        }
        m_choice->setEnabled(!m_saving);
        showPlanningError(m_error, m_errorText);
        m_cancel->setEnabled(!m_saving);
        m_save->setEnabled(!m_saving && loaded && !m_members->isEmpty());
    }

    QuorvaneApi *m_api;
    QJsonObject m_trip;
    // Unset until the list has loaded; an empty array means loaded, but with nobody eligible.
    std::optional<QJsonArray> m_members;
    std::optional<QString> m_memberId;
    std::optional<QString> m_errorText;
    bool m_saving = false;
    QProgressBar *m_progress = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_choiceLabel = nullptr;
    QComboBox *m_choice = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
};

// "Matrícula del remolque": a normalised plate handed to the save step.
class TrailerDialog : public QWidget
{
    Q_OBJECT
public:
    using SaveStep = std::function<QCoro::Task<QJsonObject>(QString)>;

    // The dialog knows nothing about trips: it checks the plate and leaves the request to
    // `onSave`, which reports a refusal by throwing.
    TrailerDialog(QuorvaneApi *api, const QString &currentPlate, SaveStep onSave) : m_onSave(std::move(onSave))
    {
        setObjectName(QStringLiteral("trailerDialog"));
        setMinimumWidth(320);
        auto *column = new QVBoxLayout(this);
        m_field = dialogPlateField(this, api, QStringLiteral("Matrícula del remolque"), QStringLiteral("trailer"),
            currentPlate, [this]() { save(); });
        m_progress = thinProgress();
        m_error = planningErrorLabel();
        const CancelSaveRow buttons = cancelSaveRow(
            this, QStringLiteral("trailerCancel"), QStringLiteral("trailerSave"), [this]() { save(); },
            [this]() { return m_saving; });
        m_cancel = buttons.cancel;
        m_save = buttons.save;
        column->addWidget(m_field);
        column->addWidget(m_progress);
        column->addWidget(m_error);
        column->addLayout(buttons.row);
        render();
    }

private:
    QCoro::Task<> save()
    {
        if (m_saving)
            co_return;
        const QString plate = normalisedPlate(m_field->input()->text());
        // An empty field is allowed and reaches the save step as an empty plate; only text that is
        // present must look like a plate.
        if (!plate.isEmpty() && !plausiblePlate(plate)) {
            m_errorText = quorvane::tr("Introduce la matrícula real del remolque.");
            render();
            co_return;
        }
        QPointer<TrailerDialog> guard(this);
        m_saving = true;
        m_errorText.reset();
        render();
        // The plate is captured by value, so the step sends the text that was checked here and not
        // a later content of the field.
        QCoro::Task<std::optional<QString>> sending = sendAndClose(this, [this, plate]() { return m_onSave(plate); });
        const std::optional<QString> failure = co_await std::move(sending);
        if (!guard || !failure)
            co_return;
        m_errorText = failure;
        m_saving = false;
        render();
    }

    // Unlike in DriverDialog, nothing is loaded first, so the progress bar stands for a running
    // save. The field is read-only meanwhile, which keeps the visible plate equal to the one being
    // sent.
    void render()
    {
        m_field->setReadOnly(m_saving);
        m_progress->setVisible(m_saving);
        showPlanningError(m_error, m_errorText);
        m_cancel->setEnabled(!m_saving);
        m_save->setText(m_saving ? quorvane::tr("Guardando…") : quorvane::tr("Guardar"));
        m_save->setEnabled(!m_saving);
    }

    SaveStep m_onSave;
    SavedPlateField *m_field = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    std::optional<QString> m_errorText;
    bool m_saving = false;
};

} // namespace

// Filters first and sorts afterwards; entries that are not objects are dropped.
QJsonArray eligibleDrivers(const QJsonArray &members, const QString &currentAssignee)
{
    QList<QJsonObject> kept;
    for (const QJsonValue &value : members) {
        if (!value.isObject())
            continue;
        const QJsonObject m = value.toObject();
        const QString role = textOf(m, "role");
        // The test for an empty assignee matters: without it, an unassigned trip would also
        // exclude members whose id reads as empty.
        if (textOf(m, "id") == currentAssignee && !currentAssignee.isEmpty())
            continue;
        if (role != QLatin1String("driver") && role != QLatin1String("contractor"))
            continue;
        if (textOf(m, "state") != QLatin1String("active"))
            continue;
        // Only an explicit false excludes a member; a missing or null value passes.
        // plannerAssignableMembers() is stricter and wants an explicit true.
        if (m.value(QStringLiteral("assignments_allowed")) == QJsonValue(false))
            continue;
        kept << m;
    }
    // The comparison goes by character code, so "Zoe" comes before "ana" and "Álvaro" after both.
    // Members without a full name sort first, although the list shows their user name. Equal names
    // keep the server's order.
    std::stable_sort(kept.begin(), kept.end(),
        [](const QJsonObject &a, const QJsonObject &b) { return textOf(a, "full_name") < textOf(b, "full_name"); });
    QJsonArray out;
    for (const QJsonObject &m : kept)
        out.append(m);
    return out;
}

// With no full name, user name "ana" and plate "1234ABC" the text is "ana · 1234ABC".
QString driverEntryText(const QJsonObject &member)
{
    QString name = textOf(member, "full_name");
    if (name.isEmpty())
        name = textOf(member, "username");
    const QString plate = textOf(member, "plate");
    return plate.isEmpty() ? name : name + QStringLiteral(" · ") + plate;
}

// ---- TripDriverButton -----------------------------------------------------------------------------------------

TripDriverButton::TripDriverButton(
    QuorvaneApi *api, QJsonObject trip, std::function<QCoro::Task<>()> onChanged, QWidget *parent)
    : QToolButton(parent), m_api(api), m_trip(std::move(trip)), m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("tripDriverButton"));
    setIcon(themedIcon(QStringLiteral("manage_accounts"), AppTheme::textSecondary));
    setAutoRaise(true);
    styleBarButton(this);
    connect(this, &QToolButton::clicked, this, [this]() { change(); });
    // The texts are translated inside render(), so a language change only needs to run it again.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &TripDriverButton::render);
    render();
}

void TripDriverButton::render()
{
    setToolTip(plainToolTip(quorvane::tr("Cambiar conductor")));
    setAccessibleName(quorvane::tr("Cambiar conductor"));
    setEnabled(!m_busy);
}

// Runs the driver dialog from click to reload. The busy flag blocks a second dialog and is cleared
// at the end on success, cancellation and failure alike, provided the button still exists.
QCoro::Task<> TripDriverButton::change()
{
    if (m_busy)
        co_return;
    QPointer<TripDriverButton> guard(this);
    // The window outlives a button that the reload replaces, so the later message is tied to the
    // window.
    QPointer<QWidget> messageArea(window());
    // The button may be rebuilt while the dialog is open: what runs after it is copied first.
    const std::function<QCoro::Task<>()> onChanged = m_onChanged;
    m_busy = true;
    render();
    try {
        DialogSpec spec;
        spec.title = quorvane::tr("Cambiar conductor");
        spec.content = new DriverDialog(m_api, m_trip);
        spec.dismissible = false;
        const QVariant result = co_await showDialog(this, spec);
        // Only a JSON object counts as a saved change; any other result, as after cancelling,
        // skips both the reload and the message.
        if (result.typeId() == QMetaType::QJsonObject) {
            const QJsonObject answer = result.toJsonObject();
            // The reload may destroy this button, so only locals are used from here to the guard
            // check at the end.
            if (onChanged)
                co_await onChanged();
            if (answer.value(QStringLiteral("document_revision_required")).toBool(false) && messageArea)
                showTransientMessage(
                    messageArea, quorvane::tr("Carta de porte emitida: revisión documental requerida"));
        }
    } catch (const std::exception &) {
        // A failure of the embedder's reload is not reported here.
    }
    if (guard) {
        m_busy = false;
        render();
    }
}

// ---- TripTrailerButton ----------------------------------------------------------------------------------------

TripTrailerButton::TripTrailerButton(
    QuorvaneApi *api, QJsonObject trip, bool editable, std::function<QCoro::Task<>()> onChanged, QWidget *parent)
    : QPushButton(parent), m_api(api), m_trip(std::move(trip)), m_editable(editable), m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("tripTrailerButton"));
    outlinedButton(this);
    // The trailer glyph and the plate, on at most two lines, centred in the outline.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(8);
    m_icon = new TrailerIcon(19);
    // The icon and label lie on top of the button; without this they would take the mouse events
    // and clicks on them would not reach it.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label = new ElidedLabel(2);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Its own width between the stretches that centre it, narrower (wrapped, then cut) only when the row is.
    m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addStretch(1);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addStretch(1);
    connect(this, &QPushButton::clicked, this, [this]() { edit(); });
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &TripTrailerButton::render);
    render();
}

// Depends only on its arguments, so it can be asked without a button. A missing status counts as
// not ended: an editable, idle trip without one gives true.
bool TripTrailerButton::enabledFor(const QJsonObject &trip, bool editable, bool busy)
{
    const QString status = textOf(trip, "status");
    return editable && !busy && status != QLatin1String("closed") && status != QLatin1String("cancelled")
        && status != QLatin1String("transferred");
}

QString TripTrailerButton::label() const
{
    const QString plate = textOf(m_trip, "trailer_plate");
    return plate.isEmpty() ? quorvane::tr("Remolque") : plate;
}

void TripTrailerButton::render()
{
    m_label->setFullText(label());
    setAccessibleName(label());
    const bool enabled = enabledFor(m_trip, m_editable, m_busy);
    setEnabled(enabled);
    // Disabled, the outline greys as every button's does, but the plate keeps the text colour so that it stays
    // readable.
    const QColor colour = enabled ? AppTheme::primary : AppTheme::textPrimary;
    m_icon->setColor(colour);
    m_label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    // sizeHint() depends on the label's text, so the surrounding layout has to ask for it again.
    updateGeometry();
}

// QPushButton computes its hint from its own text and icon, which are not used here, so the inner
// row's size is merged in. The larger value wins per dimension: 80x32 and 140x30 give 140x32.
QSize TripTrailerButton::sizeHint() const
{
    return QPushButton::sizeHint().expandedTo(layout()->sizeHint());
}

// Only the row's height is enforced. Its width counts as 0, so a narrow parent can shrink the
// button and the label wraps or is cut.
QSize TripTrailerButton::minimumSizeHint() const
{
    return QPushButton::minimumSizeHint().expandedTo(QSize(0, layout()->minimumSize().height()));
}

// Sends the plate and, when the server asks for a confirmation, obtains it and sends the same
// request again. The returned object is the server's answer; every refusal or cancellation leaves
// as an exception, which the dialog turns into its error text.
QCoro::Task<QJsonObject> TripTrailerButton::saveTrailer(QString plate, QString previous)
{
    QPointer<TripTrailerButton> guard(this);
    // Path, member and api are copied before the first await, so the later steps work without the
    // button.
    const QString path = QStringLiteral("/trips/%1/trailer").arg(ApiPath::segment(textOf(m_trip, "id")));
    const QString member = textOf(m_trip, "assigned_member_id");
    QuorvaneApi *api = m_api;
    // Keeps the refusal beyond the handler, because C++ does not allow co_await inside a catch
    // block.
    std::optional<QuorvaneApiException> refused;
    try {
        QCoro::Task<QJsonObject> request = api->patch(path, trailerBody(plate, previous));
        co_return co_await std::move(request);
    } catch (const QuorvaneApiException &error) {
        const QString code = error.detail ? jsonText(error.detail->value(QStringLiteral("code"))) : QString();
        const bool asks
            = code == QLatin1String("trailer_transfer_confirmation") || code == QLatin1String("trailer_already_parked");
        // The confirmation needs a plate, an assigned member and a living button as dialog parent.
        // Lacking one of them, or with another error code, the refusal goes on unchanged.
        if (plate.isEmpty() || member.isEmpty() || !asks || !guard)
            throw;
        refused = error;
    }
    // Without a confirmation the dialog shows why the change was refused.
    QCoro::Task<bool> confirming = confirmTrailerAssignment(guard, api, member, plate);
    if (!co_await std::move(confirming))
        throw *refused;
    // The assignment is made; the trip itself changes only with its own request, which must succeed too.
    QCoro::Task<QJsonObject> repeated = api->patch(path, trailerBody(plate, previous));
    QJsonObject answer = co_await std::move(repeated);
    // A confirmed transfer sets the flag whatever the repeated answer says, so edit() shows its
    // notice.
    answer.insert(QStringLiteral("document_revision_required"), true);
    co_return answer;
}

QCoro::Task<> TripTrailerButton::edit()
{
    if (m_busy || !m_editable)
        co_return;
    QPointer<TripTrailerButton> guard(this);
    // Read once, so each attempt from this dialog names the same expected plate.
    const QString previous = textOf(m_trip, "trailer_plate");
    m_busy = true;
    render();
    try {
        DialogSpec spec;
        spec.title = quorvane::tr("Matrícula del remolque");
        // The step can run after the button is gone, so it checks the guard and throws instead of
        // calling into a destroyed object.
        spec.content = new TrailerDialog(m_api, previous, [guard, previous](QString plate) -> QCoro::Task<QJsonObject> {
            if (!guard)
                throw QuorvaneApiException(quorvane::tr("El remolque no se ha cambiado."));
            return guard->saveTrailer(plate, previous);
        });
        spec.dismissible = false;
        const QVariant result = co_await showDialog(this, spec);
        if (guard && result.typeId() == QMetaType::QJsonObject) {
            const QJsonObject answer = result.toJsonObject();
            // A copy, so that the running callback survives if the reload destroys the button and
            // m_onChanged with it.
            std::function<QCoro::Task<>()> onChanged = m_onChanged;
            if (onChanged)
                co_await onChanged();
            if (guard && answer.value(QStringLiteral("document_revision_required")).toBool(false))
                showTransientMessage(guard, quorvane::tr("Remolque actualizado. Revisa la carta de porte emitida."));
        }
    } catch (const std::exception &error) {
        // Reached by a failing callback as well as by a failing dialog; change() swallows the same
        // case silently.
        if (guard)
            showTransientMessage(guard, UiStrings::serverError(failureText(error)));
    }
    if (guard) {
        m_busy = false;
        render();
    }
}

} // namespace quorvane

#include "trip_driver_button.moc"
