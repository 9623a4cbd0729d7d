/*
 * Builds the form for a trailer drop at a place and turns its inputs into the place part of the
 * drop body. The dock field and the loading section are created only when the place or the options
 * call for them, so their pointers otherwise stay null. User changes land in m_selected,
 * m_dropForLoading or the dock field, and render() then brings errors, visibility and button text
 * in line. Confirming goes through confirmBody(), which either reveals the errors or yields the
 * body that closes the overlay, and ask() awaits that result for its caller.
 */
#include "quorvane/trailers/drop_trailer_dialog.h"

#include "platform/dialogs.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/driver_trailers.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

namespace quorvane {

namespace {

// The limit also cuts what setText() puts in, so upper-casing that lengthens the text ("ß" becomes
// "SS") cannot push the dock past 80.
constexpr int kMaxDock = 80;

// Plain text is forced because the place and trip names come from data, and QLabel's automatic
// detection could read a "<b>" in them as markup.
QLabel *wrapped(const QString &text)
{
    auto *label = plainLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *errorLabel(const QString &name)
{
    auto *label = plainLabel();
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    label->hide();
    return label;
}

} // namespace

// Widgets are created without a parent and become the dialog's children once their layout is
// attached to it. The first render() has to come last, since it uses m_confirm without a null
// check.
DropTrailerDialog::DropTrailerDialog(
    const QString &trailerPlate, const QJsonObject &parking, const QList<QJsonObject> &loadingOptions, QWidget *parent)
    : QWidget(parent),
      m_parking(parking),
      m_loadingOptions(loadingOptions),
      m_requiresDock(parking.value(QStringLiteral("requires_dock")).toBool(false)),
      m_dropForLoading(!loadingOptions.isEmpty())
{
    setObjectName(QStringLiteral("dropTrailerDialog"));
    setMinimumWidth(420);
    // A sole option gets no combo box, so its position is taken in advance. With two or more,
    // m_selected stays -1 until the driver picks one.
    if (loadingOptions.size() == 1)
        m_selected = 0;
    auto *column = new QVBoxLayout(this);
    auto *title = plainLabel(quorvane::tr("Soltar remolque"));
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold = AppTheme::scaledFont(bold, 1.2);
    title->setFont(bold);
    column->addWidget(title);
    column->addWidget(
        wrapped(trailerPlate + QLatin1Char('\n') + jsonText(parking.value(QStringLiteral("parking_name")))));
    if (m_requiresDock) {
        column->addWidget(wrapped(quorvane::tr("¿En qué muelle dejas el remolque?")));
        m_dock = new QLineEdit;
        m_dock->setObjectName(QStringLiteral("dropTrailerDock"));
        m_dock->setAccessibleName(quorvane::tr("Muelle (obligatorio)"));
        // The field's name stays above it while it holds text (a placeholder would go with the first key).
        QLabel *dockCaption = plainLabel(quorvane::tr("Muelle (obligatorio)"));
        dockCaption->setObjectName(QStringLiteral("dropTrailerDockCaption"));
        dockCaption->setBuddy(m_dock);
        column->addWidget(dockCaption);
        m_dock->setMaxLength(kMaxDock);
        // textEdited fires only for user edits, so the setText() here does not re-enter. setText()
        // moves the cursor to the end, hence the restore: typing "b" inside "A3" gives "AB3" with
        // the cursor still at 2, not 3.
        connect(m_dock, &QLineEdit::textEdited, this, [this](const QString &text) {
            const int cursor = m_dock->cursorPosition();
            m_dock->setText(text.toUpper());
            m_dock->setCursorPosition(cursor);
            render();
        });
        connect(m_dock, &QLineEdit::returnPressed, this, [this]() { confirm(); });
        column->addWidget(m_dock);
        m_dockError = errorLabel(QStringLiteral("dropTrailerDockError"));
        column->addWidget(m_dockError);
        column->addWidget(wrapped(quorvane::tr("Se guardará en esta empresa y en el muelle indicado.")));
        m_dock->setFocus();
    } else {
        column->addWidget(wrapped(quorvane::tr("Se guardará en este parking con sus descargas pendientes.")));
    }
    if (!loadingOptions.isEmpty()) {
        m_switch = new QCheckBox(loadingLabel(LoadingText::LeaveForLoading));
        m_switch->setObjectName(QStringLiteral("dropTrailerForLoading"));
        // Set before toggled is connected, because the handler ends in render(), which needs the
        // m_confirm created further down.
        m_switch->setChecked(m_dropForLoading);
        connect(m_switch, &QCheckBox::toggled, this, [this](bool on) { setDropForLoading(on); });
        column->addWidget(m_switch);
        m_loadingBox = new QWidget;
        auto *loading = new QVBoxLayout(m_loadingBox);
        loading->setContentsMargins(0, 0, 0, 0);
        if (loadingOptions.size() == 1) {
            const QJsonObject &option = loadingOptions.first();
            auto *line = wrapped(loadingLabel(LoadingText::AssignedTrip) + QStringLiteral(" · ")
                + jsonText(option.value(QStringLiteral("reference"))) + QLatin1Char('\n')
                + jsonText(option.value(QStringLiteral("loading_company"))) + QStringLiteral(" → ")
                + jsonText(option.value(QStringLiteral("destination"))));
            line->setStyleSheet(QStringLiteral("font-weight: 600;"));
            loading->addWidget(line);
        } else {
            loading->addWidget(plainLabel(loadingLabel(LoadingText::AssignedTrip)));
            m_options = new QComboBox;
            m_options->setObjectName(QStringLiteral("dropTrailerTrip"));
            m_options->setAccessibleName(loadingLabel(LoadingText::AssignedTrip));
            // Entries are told apart by their position: two stops of one trip share its trip id.
            for (int i = 0; i < loadingOptions.size(); ++i) {
                const QJsonObject &option = loadingOptions[i];
                const QString text = jsonText(option.value(QStringLiteral("reference"))) + QStringLiteral(" · ")
                    + jsonText(option.value(QStringLiteral("destination")));
                m_options->addItem(fontMetrics().elidedText(text, Qt::ElideRight, 360), i);
            }
            // Adding the first entry to an empty combo box makes it current, so without this reset
            // the first trip would look chosen while m_selected is still -1.
            m_options->setCurrentIndex(-1);
            // activated reports only the user's choices, so the setCurrentIndex() in render() does
            // not call back into selectOption().
            connect(m_options, &QComboBox::activated, this, [this](int index) { selectOption(index); });
            loading->addWidget(m_options);
            m_optionError = errorLabel(QStringLiteral("dropTrailerTripError"));
            loading->addWidget(m_optionError);
        }
        loading->addWidget(wrapped(loadingLabel(LoadingText::NotConfirmedNote)));
        loading->addWidget(wrapped(loadingLabel(LoadingText::LeaveNote)));
        column->addWidget(m_loadingBox);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = outlinedButton(new QPushButton(quorvane::tr("Cancelar")));
    cancel->setObjectName(QStringLiteral("dropTrailerCancel"));
    connect(cancel, &QPushButton::clicked, this, [this]() { closeOverlay(this); });
    m_confirm = outlinedButton(new QPushButton);
    m_confirm->setObjectName(QStringLiteral("dropTrailerConfirm"));
    m_confirm->setDefault(true);
    connect(m_confirm, &QPushButton::clicked, this, [this]() { confirm(); });
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    for (const QKeySequence &key : { QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter) }) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this]() { confirm(); });
    }
    render();
}

// Hiding the loading section leaves m_selected alone, so switching loading off and on again brings
// back the earlier choice.
void DropTrailerDialog::render()
{
    if (m_loadingBox)
        m_loadingBox->setVisible(m_dropForLoading);
    const QString dock = dockError();
    if (m_dockError) {
        m_dockError->setText(dock);
        m_dockError->setVisible(!dock.isEmpty());
    }
    const QString option = optionError();
    if (m_optionError) {
        m_optionError->setText(option);
        m_optionError->setVisible(!option.isEmpty());
    }
    if (m_options)
        m_options->setCurrentIndex(m_selected);
    m_confirm->setText(
        m_dropForLoading ? loadingLabel(LoadingText::ConfirmAndLeave) : quorvane::tr("Soltar remolque"));
}

// Silent until a confirm has failed, then it follows the text: a dock of two spaces counts as
// missing, "M4" clears the message. m_dock may be read here because m_requiresDock is the
// condition under which it was created.
QString DropTrailerDialog::dockError() const
{
    if (m_requiresDock && m_attempted && m_dock->text().trimmed().isEmpty())
        return quorvane::tr("Indica el muelle para dejar el remolque en esta empresa.");
    return {};
}

QString DropTrailerDialog::optionError() const
{
    if (m_options && m_attempted && m_dropForLoading && m_selected < 0)
        return loadingLabel(LoadingText::ChooseTrip);
    return {};
}

void DropTrailerDialog::setDropForLoading(bool on)
{
    // The state is stored before the check box is touched: setChecked() emits toggled, which calls
    // this method again, and that inner call finds both equal and goes no deeper.
    m_dropForLoading = on && !m_loadingOptions.isEmpty();
    if (m_switch && m_switch->isChecked() != m_dropForLoading)
        m_switch->setChecked(m_dropForLoading);
    render();
}

void DropTrailerDialog::selectOption(int index)
{
    // With three options, 2 is kept, while 3 or -1 becomes -1, meaning no choice.
    m_selected = index >= 0 && index < m_loadingOptions.size() ? index : -1;
    render();
}

// Tests the inputs themselves, not the error texts, which are empty before the first failed
// attempt. A successful call draws a new request id, so two calls with the same inputs give two
// different bodies.
std::optional<QJsonObject> DropTrailerDialog::confirmBody()
{
    const QString dock = m_dock ? m_dock->text() : QString();
    if ((m_requiresDock && dock.trimmed().isEmpty()) || (m_dropForLoading && m_selected < 0)) {
        // Not reset afterwards: from the first failed confirm on, the errors come and go as the
        // inputs change.
        m_attempted = true;
        render();
        return std::nullopt;
    }
    // Stays empty when the switch is off, even if a trip is still selected. The index is valid
    // because -1 was ruled out above and selectOption() keeps the upper bound.
    std::optional<QJsonObject> option;
    if (m_dropForLoading)
        option = m_loadingOptions[m_selected];
    return placeDropBody(m_parking, dock, option, newRequestId());
}

void DropTrailerDialog::confirm()
{
    if (const auto body = confirmBody())
        closeOverlay(this, *body);
}

QCoro::Task<std::optional<QJsonObject>> DropTrailerDialog::ask(
    QWidget *context, QString trailerPlate, QJsonObject parking, QList<QJsonObject> loadingOptions)
{
    DialogSpec spec;
    spec.content = new DropTrailerDialog(trailerPlate, parking, loadingOptions);
    QCoro::Task<QVariant> showing = showDialog(context, spec);
    const QVariant result = co_await std::move(showing);
    // The exact type is tested because value() on a variant without an object would give an empty
    // QJsonObject, which the caller could not tell from a confirmed drop.
    if (result.metaType() == QMetaType::fromType<QJsonObject>())
        co_return result.value<QJsonObject>();
    co_return std::nullopt;
}

} // namespace quorvane
