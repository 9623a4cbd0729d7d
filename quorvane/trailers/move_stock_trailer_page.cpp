/*
 * Moves a stock trailer through a chain of awaited steps: load() fetches the destinations,
 * choose() records one, and save() posts a preview, asks for confirmation and posts the move. The
 * selection is kept as an id, and target() looks it up in the loaded list whenever it is needed.
 * m_loading and m_saving gate the inputs, and render() carries them to the widgets. When a request
 * is refused with a detail that points to an incident or a trip, save() continues on
 * MoveTrailerPage and closes with that page's result. Each coroutine checks after a wait that the
 * page is still there.
 */
#include "quorvane/trailers/move_stock_trailer_page.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/move_trailer_page.h"
#include "quorvane/trailers/reason_field.h"
#include "quorvane/trailers/storage_location_picker.h"
#include "quorvane/trailers/trailer_stock.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace quorvane {

// initialChoiceId is stored before any destination is known. It takes effect once load() has
// brought a list containing it; until then, or if the list lacks it, target() is empty and the
// move button stays disabled.
MoveStockTrailerPage::MoveStockTrailerPage(QuorvaneApi *api, QJsonObject trailer,
    std::optional<QString> initialChoiceId, std::optional<QString> initialDock, QWidget *parent)
    : QWidget(parent), m_api(api), m_trailer(std::move(trailer)), m_selectedId(std::move(initialChoiceId))
{
    setObjectName(QStringLiteral("moveStockTrailerPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 0);
    const PageBar bar = makePageBar(this, QStringLiteral("moveStockTrailer"), {}, PageBack::Labelled);
    m_back = bar.back;
    m_title = bar.title;
    outer->addWidget(bar.widget);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // Reads the member, because the trailer parameter has already been moved from.
    auto *plate = plainLabel(jsonText(m_trailer.value(QStringLiteral("trailer_plate"))));
    plate->setObjectName(QStringLiteral("moveStockTrailerPlate"));
    plate->setTextFormat(Qt::PlainText);
    QFont big = plate->font();
    big.setBold(true);
    big = AppTheme::scaledFont(big, 1.6);
    plate->setFont(big);
    column->addWidget(plate);
    // The picker's callback holds a guarded pointer instead of this, so a call that comes after
    // the page is gone does nothing.
    QPointer<MoveStockTrailerPage> guard(this);
    m_picker = new StorageLocationPicker({}, m_selectedId, true, true, [guard](QJsonObject choice) {
        if (guard)
            guard->choose(choice);
    });
    column->addWidget(m_picker);
    m_dockBox = new QWidget;
    auto *dockColumn = new QVBoxLayout(m_dockBox);
    dockColumn->setContentsMargins(0, 0, 0, 0);
    m_dockLabel = plainLabel();
    m_dock = new QLineEdit;
    m_dock->setObjectName(QStringLiteral("moveStockTrailerDock"));
    // Set before the text, so that an initial dock longer than the limit is cut to it as well.
    m_dock->setMaxLength(TrailerStockLimits::dock);
    // A given initialDock wins even when it is empty: "" leaves the field blank, while no value at
    // all falls back to the dock recorded for the trailer.
    m_dock->setText(initialDock ? *initialDock : jsonText(m_trailer.value(QStringLiteral("dock"))));
    dockColumn->addWidget(m_dockLabel);
    dockColumn->addWidget(m_dock);
    column->addWidget(m_dockBox);
    const ReasonField reason
        = addReasonField(column, QStringLiteral("moveStockTrailerReason"), TrailerStockLimits::reason);
    m_reasonLabel = reason.label;
    m_reason = reason.edit;
    // Between two and four lines of text plus 16 pixels: with a line spacing of 16 the field is 48
    // to 80 pixels high.
    m_reason->setMinimumHeight(m_reason->fontMetrics().lineSpacing() * 2 + 16);
    m_reason->setMaximumHeight(m_reason->fontMetrics().lineSpacing() * 4 + 16);
    m_confirm = new QCheckBox;
    m_confirm->setObjectName(QStringLiteral("moveStockTrailerConfirm"));
    column->addWidget(m_confirm);
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("moveStockTrailerError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    column->addWidget(m_errorLabel);
    m_move = outlinedButton(new QPushButton);
    m_move->setObjectName(QStringLiteral("moveStockTrailerMove"));
    m_move->setIcon(themedIcon(QStringLiteral("arrow_forward"), AppTheme::primary));
    m_move->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    connect(m_move, &QPushButton::clicked, this, [this]() { save(); });
    column->addWidget(m_move);
    outer->addWidget(new FormLayout({ new SoftCard(content) }), 1);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    // Both calls stay last, since render() uses the widgets built above. Without an API object
    // load() fails before any wait and renders again from within this constructor.
    render();
    load();
}

// Empty when nothing is selected, when the list has not arrived or when it lacks the id. The
// result is a copy, so save() can keep using it across its waits whatever becomes of
// m_destinations.
std::optional<QJsonObject> MoveStockTrailerPage::target() const
{
    if (!m_selectedId)
        return std::nullopt;
    for (const QJsonObject &choice : m_destinations)
        if (jsonText(choice.value(QStringLiteral("choice_id"))) == *m_selectedId)
            return choice;
    return std::nullopt;
}

void MoveStockTrailerPage::render()
{
    m_title->setText(quorvane::tr("Mover remolque"));
    m_picker->setChoices(m_destinations);
    m_picker->setSelectedId(m_selectedId);
    m_picker->setFlags(!m_saving, m_loading);
    const auto chosen = target();
    // Needs a JSON true: a missing value, the number 1 or the text "true" keeps the dock field
    // hidden.
    m_dockBox->setVisible(chosen && chosen->value(QStringLiteral("requires_dock")) == QJsonValue(true));
    m_dockLabel->setText(quorvane::tr("Muelle (obligatorio)"));
    m_dock->setEnabled(!m_saving);
    m_reasonLabel->setText(quorvane::tr("Motivo de la corrección"));
    m_reason->setAccessibleName(m_reasonLabel->text());
    m_reason->setEnabled(!m_saving);
    m_confirm->setText(quorvane::tr("Confirmo que el remolque ya está desenganchado en esta ubicación."));
    m_confirm->setEnabled(!m_saving);
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_move->setText(m_saving ? quorvane::tr("Guardando…") : quorvane::tr("Mover remolque"));
    // A preselected id alone does not enable the button; it must also be found in the loaded list.
    m_move->setEnabled(!m_saving && !m_loading && chosen.has_value());
    // Keeps the user from going back while a move is under way, when its outcome would no longer
    // be shown.
    m_back->setEnabled(!m_saving);
}

// Does nothing when another page lies on top, as popping would then close the wrong one.
void MoveStockTrailerPage::close(const QVariant &result)
{
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->isCurrent(this))
        navigator->pop(result);
}

// Takes the pointer by value, so the coroutine keeps its own copy while suspended. An exception
// thrown here does not leave the call itself but comes out where the caller awaits the task.
QCoro::Task<QList<QJsonObject>> stockMoveDestinations(QPointer<QuorvaneApi> api)
{
    if (!api)
        throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
    QCoro::Task<QJsonArray> reading = api->getList(QStringLiteral("/trailer-stock-moves/destinations"));
    const QJsonArray answer = co_await std::move(reading);
    QList<QJsonObject> destinations;
    // Entries that are not objects are dropped and the order of the rest is kept: an object, a
    // null and an object give two destinations.
    for (const QJsonValue &v : answer)
        if (v.isObject())
            destinations << v.toObject();
    co_return destinations;
}

QCoro::Task<> MoveStockTrailerPage::load()
{
    QPointer<MoveStockTrailerPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        QCoro::Task<QList<QJsonObject>> reading = stockMoveDestinations(api);
        QList<QJsonObject> destinations = co_await std::move(reading);
        if (!self)
            co_return;
        self->m_destinations = std::move(destinations);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        self->m_error = failureText(error);
    }
    // Reached on success and on failure alike. After a failed first load the list is still empty,
    // so the error is shown and the move button stays disabled.
    self->m_loading = false;
    self->render();
}

// Locked while saving, because save() still hands m_selectedId to the relocation page after its
// waits. The dock is cleared since it was meant for the previous destination.
void MoveStockTrailerPage::choose(const QJsonObject &choice)
{
    if (m_saving)
        return;
    m_selectedId = jsonText(choice.value(QStringLiteral("choice_id")));
    m_dock->clear();
    m_error.clear();
    render();
}

QCoro::Task<> MoveStockTrailerPage::save()
{
    const auto chosen = target();
    // Repeats the conditions of the move button, because the Enter key calls save() whatever state
    // that button is in.
    if (m_saving || !chosen)
        co_return;
    if (const auto refusal = stockMoveCheck(m_reason->toPlainText(), m_confirm->isChecked(), *chosen, m_dock->text())) {
        m_error = *refusal;
        render();
        co_return;
    }
    QPointer<MoveStockTrailerPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    // The inputs are copied before the first wait. The same previewBody goes into both the preview
    // and the confirmation, so the two requests describe one and the same move.
    const QString reason = m_reason->toPlainText().trimmed();
    const QString dock = m_dock->text().trimmed();
    const QJsonObject previewBody = stockMovePreviewBody(m_trailer, *chosen, dock);
    // Stays set through the preview, the question, the confirmation and a relocation, so each way
    // out below has to clear it if the page remains open.
    m_saving = true;
    m_error.clear();
    render();
    // Declared outside the try block because a catch handler may not contain co_await: the
    // handlers just note what happened, and the fallback with its own waits follows after them.
    std::optional<QJsonObject> detail;
    QString failure;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<QJsonObject> previewing = api->post(QStringLiteral("/trailer-stock-moves/preview"), previewBody);
        const QJsonObject preview = co_await std::move(previewing);
        if (!self)
            co_return;
        DialogSpec spec;
        spec.title = quorvane::tr("Mover remolque");
        spec.text = stockMoveQuestion(preview, *chosen, dock, reason);
        spec.buttons = { DialogButton { quorvane::tr("Cancelar"), false, false },
            DialogButton { quorvane::tr("Confirmar"), true, true } };
        // Shown while the move runs: only its buttons close it.
        spec.dismissible = false;
        QCoro::Task<QVariant> asking = showDialog(self.data(), spec);
        const QVariant answer = co_await std::move(asking);
        if (!self)
            co_return;
        // Whatever is not exactly true counts as a cancellation. So far just the preview was
        // posted; the form comes back with its inputs.
        if (answer != QVariant(true)) {
            self->m_saving = false;
            self->render();
            co_return;
        }
        // Tested again, as the API object may have been destroyed while the question was open.
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<QJsonObject> confirming = api->post(
            QStringLiteral("/trailer-stock-moves/confirm"), stockMoveConfirmBody(previewBody, preview, reason));
        const QJsonObject moved = co_await std::move(confirming);
        if (!self)
            co_return;
        self->m_saving = false;
        self->close(QVariant(moved));
        co_return;
    } catch (const QuorvaneApiException &error) {
        // This handler must stand before the general one, since the detail is read from this
        // exception type. For other exceptions detail stays empty.
        detail = error.detail;
        failure = error.toString();
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!self)
        co_return;
    // Three cases: with an incident id the relocation page opens directly; with a trip id alone an
    // incident is created first; with neither, the original failure is shown at the end.
    if (const auto fallback = moveIncidentFallback(detail)) {
        std::optional<QString> incidentId = fallback->incidentId;
        if (!incidentId && fallback->tripId) {
            QString opening;
            try {
                if (!api)
                    throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
                QCoro::Task<QJsonObject> creating
                    = api->post(QStringLiteral("/incidents"), fallbackIncidentBody(*fallback->tripId, reason));
                const QJsonObject incident = co_await std::move(creating);
                incidentId = optionalJsonText(incident, QStringLiteral("id"));
            } catch (const std::exception &error) {
                opening = failureText(error);
            }
            if (!self)
                co_return;
            if (!opening.isEmpty()) {
                // The failure to open the incident replaces the message of the refused move, and
                // the relocation page is not opened.
                self->m_error = opening;
                self->m_saving = false;
                self->render();
                co_return;
            }
        }
        if (incidentId) {
            // Passes on the destination and dock already chosen, so they need not be entered
            // again. The reason is not passed; it went into the incident if one was created here.
            auto *page = new MoveTrailerPage(api, *incidentId, self->m_selectedId, dock);
            QCoro::Task<QVariant> relocating = Navigator::pushOver(self.data(), page);
            const QVariant result = co_await std::move(relocating);
            if (!self)
                co_return;
            self->m_saving = false;
            // An empty result means the relocation page was left without a move. This page then
            // stays open, without an error and with its inputs kept.
            if (result.isValid() && !result.isNull()) {
                self->close(result);
                co_return;
            }
            self->render();
            co_return;
        }
    }
    // Also reached when an incident was created but its answer gave no id; the message is then
    // that of the refused move.
    self->m_error = failure;
    self->m_saving = false;
    self->render();
}

// Return in the dock field ends up here, because a line edit passes the key on to its parent. In
// the reason field it starts a new line and is consumed there.
void MoveStockTrailerPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        save();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
