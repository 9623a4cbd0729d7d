/*
 * Builds the correction form for one stock record, validates it locally, posts it and pops the
 * page off the navigator. The record's load state picks one of two variants at construction, which
 * decides the widgets, the endpoint and whether the body carries a mode. Handlers change m_mode,
 * m_busy or m_error and then call render(), which derives texts, enabled states and visibility
 * from them. apply() is the one coroutine: it runs check(), sends what requestPath() and
 * requestBody() return, and looks after each wait whether the page still exists.
 */
#include "quorvane/trailers/inventory_correction_page.h"

#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/reason_field.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>

namespace quorvane {

namespace {
// Upper limit handed to the reason field; the lower limit of three characters is kept in check().
constexpr int kMaxReason = 3000;
}

// m_removal is decided here once and holds for the life of the page. Just the exact text "empty"
// selects the removal; a record with another load state gets the form with the two modes.
InventoryCorrectionPage::InventoryCorrectionPage(QuorvaneApi *api, const QJsonObject &record, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_record(record),
      m_removal(jsonText(record.value(QStringLiteral("load_state"))) == QLatin1String("empty"))
{
    setObjectName(QStringLiteral("inventoryCorrectionPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    const PageBar bar = makePageBar(this, QStringLiteral("inventoryCorrection"), {}, PageBack::Labelled);
    m_title = bar.title;
    outer->addWidget(bar.widget);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("inventoryCorrectionCard"));
    card->setStyleSheet(QStringLiteral("#inventoryCorrectionCard { background: white; border: 1px solid #E0E6ED; "
                                       "border-radius: 14px; }"));
    card->setMaximumWidth(640);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    auto *plate = plainLabel(jsonText(record.value(QStringLiteral("trailer_plate"))));
    // Shown literally, so that characters in a plate that look like markup are not interpreted by
    // the label.
    plate->setTextFormat(Qt::PlainText);
    QFont big = plate->font();
    big.setBold(true);
    big = AppTheme::scaledFont(big, 1.4);
    plate->setFont(big);
    column->addWidget(plate);
    // One branch runs, so either m_explanation or both radio buttons stay null for good. Code
    // outside the constructor has to test for that, as render() does.
    if (m_removal) {
        m_explanation = plainLabel();
        m_explanation->setWordWrap(true);
        column->addWidget(m_explanation);
    } else {
        m_emptyHere = new QRadioButton;
        m_emptyHere->setObjectName(QStringLiteral("correctionEmptyHere"));
        m_leftDepot = new QRadioButton;
        m_leftDepot->setObjectName(QStringLiteral("correctionLeftDepot"));
        // Has to agree with the initial value of m_mode.
        m_leftDepot->setChecked(true);
        // clicked() comes from the user but not from setChecked(), so render() can set the check
        // marks without calling setMode() again.
        connect(m_emptyHere, &QRadioButton::clicked, this, [this]() { setMode(QStringLiteral("empty_here")); });
        connect(m_leftDepot, &QRadioButton::clicked, this, [this]() { setMode(QStringLiteral("left_depot")); });
        column->addWidget(m_emptyHere);
        column->addWidget(m_leftDepot);
    }
    const ReasonField reason = addReasonField(column, QStringLiteral("correctionReason"), kMaxReason, true);
    m_reasonLabel = reason.label;
    m_reason = reason.edit;
    m_reason->setFixedHeight(96);
    reason.counter->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    m_cancelPickup = new QCheckBox;
    m_cancelPickup->setObjectName(QStringLiteral("correctionCancelPickup"));
    // Visible under the same condition that makes check() insist on it. While hidden it stays
    // unticked, and the body then says false.
    m_cancelPickup->setVisible(present(record, QStringLiteral("assigned_member_id")));
    column->addWidget(m_cancelPickup);
    m_note = plainLabel();
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("color: #607D8B; font-size: 11px;"));
    column->addWidget(m_note);
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("correctionError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    column->addWidget(m_errorLabel);
    m_apply = outlinedButton(new QPushButton);
    m_apply->setObjectName(QStringLiteral("correctionApply"));
    m_apply->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    connect(m_apply, &QPushButton::clicked, this, [this]() { apply(); });
    column->addWidget(m_apply);
    auto *holder = new QWidget;
    auto *holderColumn = new QVBoxLayout(holder);
    holderColumn->addWidget(card, 0, Qt::AlignHCenter);
    // The stretch takes the spare height, so a short card stays at the top instead of being spread
    // over the page.
    holderColumn->addStretch(1);
    scroll->setWidget(holder);
    outer->addWidget(scroll, 1);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
}

// Safe to call at any moment after construction, language switches included: it leaves the reason
// text and the cancellation tick alone, so nothing the user entered is lost.
void InventoryCorrectionPage::render()
{
    m_title->setText(m_removal ? quorvane::tr("Retirar remolque vacío") : quorvane::tr("Corregir inventario"));
    if (m_explanation)
        m_explanation->setText(quorvane::tr("Se retirará de disponibles. Su registro histórico se conserva."));
    // Both radio buttons are created together, so testing one covers the other.
    if (m_emptyHere) {
        m_emptyHere->setText(quorvane::tr("Se descargó y sigue vacío en este parking"));
        m_leftDepot->setText(quorvane::tr("Ya no está en este depósito"));
        // The order does not matter. Going from empty_here to left_depot, the first call is
        // ignored, because a checked exclusive button cannot be unchecked directly; checking the
        // second button then clears the first.
        m_emptyHere->setChecked(m_mode == QLatin1String("empty_here"));
        m_leftDepot->setChecked(m_mode == QLatin1String("left_depot"));
        m_emptyHere->setEnabled(!m_busy);
        m_leftDepot->setEnabled(!m_busy);
    }
    m_reasonLabel->setText(quorvane::tr("Motivo de la corrección"));
    m_reason->setAccessibleName(m_reasonLabel->text());
    m_reason->setReadOnly(m_busy);
    m_cancelPickup->setText(quorvane::tr("Cancelar la recogida asignada: se informará al conductor."));
    m_cancelPickup->setEnabled(!m_busy);
    m_note->setText(quorvane::tr("Solo se actualiza el inventario del parking. No se inventan ni modifican horas de "
                                 "carga o descarga."));
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_apply->setText(m_busy ? quorvane::tr("Guardando…")
            : m_removal     ? quorvane::tr("Retirar de disponibles")
                            : quorvane::tr("Aplicar corrección"));
    m_apply->setEnabled(!m_busy);
}

void InventoryCorrectionPage::setMode(const QString &mode)
{
    // A choice made while the request runs is ignored.
    if (!m_busy && (mode == QLatin1String("empty_here") || mode == QLatin1String("left_depot")))
        m_mode = mode;
    // Runs after a refused or unknown mode too, which puts the check marks back to what m_mode
    // says.
    render();
}

// The two variants address different resources: with the id "42" a removal goes to
// /empty-trailers/42/remove, a correction to /deposits/42/inventory-correction.
QString InventoryCorrectionPage::requestPath() const
{
    const QString id = ApiPath::segment(jsonText(m_record.value(QStringLiteral("id"))));
    return m_removal ? QStringLiteral("/empty-trailers/%1/remove").arg(id)
                     : QStringLiteral("/deposits/%1/inventory-correction").arg(id);
}

QJsonObject InventoryCorrectionPage::requestBody() const
{
    // Taken from the record the page was opened with, not read afresh, since it must tell which
    // assignment the user saw. A number such as 7 is sent as it is; a missing, null or textual
    // version is sent as 0.
    const QJsonValue version = m_record.value(QStringLiteral("assignment_version"));
    QJsonObject body { { QStringLiteral("reason"), m_reason->toPlainText().trimmed() },
        // Sent on a removal too: a pickup assigned meanwhile must be refused, not dropped unchecked.
        { QStringLiteral("cancel_pickup"), m_cancelPickup->isChecked() },
        { QStringLiteral("expected_assignment_version"), version.isDouble() ? version : QJsonValue(0) } };
    // m_mode keeps its default on a removal, where nobody chose it, so it is left out of the body.
    if (!m_removal)
        body.insert(QStringLiteral("mode"), m_mode);
    return body;
}

// Returns the message to show, one text for both conditions. The length counts after trimming: "
// ab " leaves 2 characters and is refused, "abc" passes with 3.
std::optional<QString> InventoryCorrectionPage::check() const
{
    if (m_reason->toPlainText().trimmed().size() < 3
        || (present(m_record, QStringLiteral("assigned_member_id")) && !m_cancelPickup->isChecked()))
        return quorvane::tr("Explica el motivo y confirma la cancelación de recogida si estaba asignada.");
    return std::nullopt;
}

QCoro::Task<> InventoryCorrectionPage::apply()
{
    // m_busy is set before the first wait, so a second click during the request ends here and
    // posts nothing.
    if (m_busy)
        co_return;
    if (const auto refusal = check()) {
        m_error = *refusal;
        render();
        co_return;
    }
    // The page can be destroyed while the coroutine is suspended. After the wait, members are
    // reached through self, which is null by then, and no longer through this.
    QPointer<InventoryCorrectionPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    m_busy = true;
    render();
    try {
        // Thrown inside the try block, so a lost session takes the same way as a failed request:
        // message shown, form enabled again.
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<QJsonObject> posting = api->post(requestPath(), requestBody());
        co_await std::move(posting);
        if (!self)
            co_return;
        self->m_busy = false;
        // Pops just when this page is on top; otherwise the call would close whatever lies over
        // it. The value true tells the opener that the correction went through.
        if (Navigator *navigator = Navigator::of(self.data()); navigator && navigator->isCurrent(self.data())) {
            navigator->pop(true);
            co_return;
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // The reason, mode and tick are untouched, so the user can send the same correction again.
        self->m_error = failureText(error);
    }
    self->m_busy = false;
    self->render();
}

} // namespace quorvane
