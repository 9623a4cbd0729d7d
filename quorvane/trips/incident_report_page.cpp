/*
 * Shows a form on which a driver reports an incident for one trip, and posts it. The constructor
 * builds the widgets once, and render() then fills in texts, visibility and enabled states from
 * the chosen kind, the error and the busy flag, so whatever changes one of these calls render()
 * afterwards. The send button and Ctrl+Enter both end in submit(), which checks the details, locks
 * the form, waits for the answer and either closes the page with a positive result or shows the
 * error with the input kept.
 */
#include "quorvane/trips/incident_report_page.h"

#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trips/incident_record.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/field_reveal.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/plain_text_limit.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {
// The counter, the cap while typing and incidentDetailsValid all use this one limit.
constexpr int maxDetails = 3000;

QString textOr(const QJsonObject &record, const char *key)
{
    // Absent and null both become an empty text, so an incomplete trip still gives a readable
    // header.
    const QJsonValue v = record.value(QLatin1String(key));
    return v.isUndefined() || v.isNull() ? QString() : jsonText(v);
}
} // namespace

bool incidentDetailsValid(const QString &details)
{
    // Blanks at both ends do not count, as submit() also trims before it checks and sends. A text
    // of two letters between blanks is therefore too short.
    const qsizetype n = details.trimmed().size();
    return n >= 3 && n <= maxDetails;
}

IncidentReportPage::IncidentReportPage(QuorvaneApi *api, QJsonObject trip, QWidget *parent)
    : QWidget(parent), m_api(api), m_trip(std::move(trip))
{
    setObjectName(QStringLiteral("incidentReportPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const PageBar bar = makePageBar(this, QStringLiteral("incidentReport"));
    m_title = bar.title;
    outer->addWidget(bar.widget);

    auto *tripBox = new QWidget;
    auto *tripRow = new QHBoxLayout(tripBox);
    tripRow->setContentsMargins(0, 0, 0, 0);
    tripRow->addWidget(new IncidentPulseIcon(false, 38));
    auto *tripText = new QVBoxLayout;
    auto *reference = plainLabel(quorvane::tr("Viaje {0}", textOr(m_trip, "reference")));
    reference->setObjectName(QStringLiteral("incidentReportTrip"));
    // Reference and route come from the trip data, so they are set as plain text and any markup in
    // them is shown literally.
    reference->setTextFormat(Qt::PlainText);
    QFont big = reference->font();
    big.setPixelSize(18);
    big.setBold(true);
    reference->setFont(big);
    tripText->addWidget(reference);
    auto *route = plainLabel(textOr(m_trip, "origin") + QStringLiteral(" → ") + textOr(m_trip, "destination"));
    route->setTextFormat(Qt::PlainText);
    route->setWordWrap(true);
    tripText->addWidget(route);
    tripRow->addLayout(tripText, 1);

    m_heading = plainLabel();
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    headingFont.setPixelSize(16);
    m_heading->setFont(headingFont);
    m_kindLabel = plainLabel();
    m_kind = new QComboBox;
    m_kind->setObjectName(QStringLiteral("incidentReportKind"));
    // The items start without text, and render() fills it in. The kind itself is the item data, so
    // a language change alters the wording but not the value that is sent.
    for (const QString &kind : reportableIncidentKinds())
        m_kind->addItem(QString(), kind);
    // The selection is made before the signal is connected. The handler calls render(), which uses
    // labels and the send button that do not exist yet at this point.
    m_kind->setCurrentIndex(int(reportableIncidentKinds().indexOf(QStringLiteral("unloading"))));
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this]() { render(); });
    m_detailsLabel = plainLabel();
    m_details = new QPlainTextEdit;
    m_details->setObjectName(QStringLiteral("incidentReportDetails"));
    // Tab leaves the field instead of inserting a tab character, so the form can be completed from
    // the keyboard.
    m_details->setTabChangesFocus(true);
    m_details->setFixedHeight(m_details->fontMetrics().lineSpacing() * 5 + 12);
    // The filter lets eventFilter see Ctrl+Enter before the text field handles the key itself.
    m_details->installEventFilter(this);
    m_counter = plainLabel(QStringLiteral("0/%1").arg(maxDetails));
    m_counter->setAlignment(Qt::AlignRight);
    connect(m_details, &QPlainTextEdit::textChanged, this, [this]() {
        // The count uses the text returned by the cap, so the counter shows the length after any
        // cut. It counts the blanks at both ends, which submit() later removes.
        const QString text = capPlainText(m_details, maxDetails);
        m_counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(maxDetails));
    });
    m_priority = plainLabel();
    m_priority->setObjectName(QStringLiteral("incidentReportPriority"));
    m_priority->setStyleSheet(QStringLiteral("color: #8D6E63;"));
    m_priority->setWordWrap(true);
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("incidentReportError"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    m_errorLabel->setWordWrap(true);
    m_send = stepButton(new QPushButton);
    m_send->setObjectName(QStringLiteral("incidentReportSend"));
    m_send->setIcon(themedIcon(QStringLiteral("send"), Qt::white));
    m_send->setIconSize(QSize(20, 20));
    connect(m_send, &QPushButton::clicked, this, [this]() { submit(); });

    auto *form = new FormColumn(
        { m_heading, m_kindLabel, m_kind, m_detailsLabel, m_details, m_counter, m_priority, m_errorLabel, m_send });
    outer->addWidget(new FormLayout({ new SoftCard(tripBox), new SoftCard(form) }), 1);
    // The texts are set by render(), so running it again is enough to change their language while
    // the page is open.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
}

QString IncidentReportPage::kind() const
{
    return m_kind->currentData().toString();
}

void IncidentReportPage::setKind(const QString &kind)
{
    const int index = m_kind->findData(kind);
    // A kind that is not in the list leaves the current choice as it is; index -1 would clear the
    // selection.
    if (index >= 0)
        m_kind->setCurrentIndex(index);
}

QString IncidentReportPage::errorText() const
{
    return m_error.value_or(QString());
}

void IncidentReportPage::render()
{
    m_title->setText(quorvane::tr("Comunicar incidencia"));
    m_heading->setText(quorvane::tr("¿Qué ha ocurrido?"));
    m_kindLabel->setText(quorvane::tr("Motivo"));
    for (int i = 0; i < m_kind->count(); ++i)
        m_kind->setItemText(i, UiStrings::owned(incidentKindLabelKey(m_kind->itemData(i).toString())));
    m_kind->setAccessibleName(quorvane::tr("Motivo"));
    m_detailsLabel->setText(quorvane::tr("Descripción"));
    m_details->setAccessibleName(quorvane::tr("Descripción"));
    m_details->setPlaceholderText(quorvane::tr("Explica el problema para que tráfico pueda ayudarte."));
    const QString chosen = kind();
    m_priority->setText(quorvane::tr("Se enviará con prioridad al equipo de tráfico."));
    // The notice depends on the chosen kind alone, which is why a change in the combo box renders
    // the page again.
    m_priority->setVisible(chosen == QLatin1String("unloading") || chosen == QLatin1String("incorrect_appointment"));
    m_errorLabel->setVisible(m_error.has_value());
    // The text is set only when there is an error; otherwise the label keeps its old text but
    // stays hidden.
    if (m_error)
        m_errorLabel->setText(*m_error);
    m_send->setText(m_busy ? quorvane::tr("Enviando…") : quorvane::tr("Enviar incidencia"));
    // Fields and button are locked together while the report is under way, so the form cannot
    // drift from what was sent. After a failure the same lines unlock them with the input intact.
    m_send->setEnabled(!m_busy);
    m_kind->setEnabled(!m_busy);
    m_details->setEnabled(!m_busy);
}

bool IncidentReportPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_details && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers().testFlag(Qt::ControlModifier)) {
            submit();
            // Returning true consumes the key, so the field adds no line break and the page does
            // not handle the same press again.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void IncidentReportPage::keyPressEvent(QKeyEvent *event)
{
    // This covers Ctrl+Enter when the focus is outside the details field; there eventFilter has
    // already taken the key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && event->modifiers().testFlag(Qt::ControlModifier)) {
        submit();
        event->accept();
        return;
    }
    // Escape leaves the page only while nothing is being sent. During a request it goes on to the
    // base class, so this handler does not drop the page before the answer is in.
    if (event->key() == Qt::Key_Escape && !m_busy) {
        if (Navigator *navigator = Navigator::of(this))
            navigator->pop();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> IncidentReportPage::submit()
{
    // The keyboard path does not pass through the disabled button, so the busy flag is what stops
    // a second press from posting the report twice.
    if (m_busy || !m_api)
        co_return;
    const QString details = m_details->toPlainText().trimmed();
    // The check comes before the form is locked, so a short text leaves the page editable and no
    // request goes out.
    if (details.size() < 3) {
        m_error = UiStrings::serverError(quorvane::tr("Describe qué ha ocurrido (mínimo 3 caracteres)."));
        render();
        // The line stands above the send button; the eye goes to the field to complete.
        revealField(m_details);
        co_return;
    }
    // The flag has to be set before the first wait, because other events, including another
    // submit, can run while the coroutine is suspended.
    m_busy = true;
    m_error.reset();
    render();
    // The page may be deleted during the request. The guard is a local of the coroutine, so it can
    // still be tested afterwards when the members are gone.
    QPointer<IncidentReportPage> guard(this);
    // The trip id is passed on as the JSON value it came as, so a number stays a number and a text
    // stays a text.
    const QJsonObject body { { QStringLiteral("trip_id"), m_trip.value(QStringLiteral("id")) },
        { QStringLiteral("kind"), kind() }, { QStringLiteral("details"), details } };
    // The failure is only noted inside the catch. The page is touched after the guard check, which
    // success and failure both pass through.
    std::optional<QString> failure;
    try {
        co_await m_api->post(QStringLiteral("/incidents"), body);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!guard)
        co_return;
    m_busy = false;
    if (!failure) {
        render();
        // The true tells whoever opened the page that a report was sent; Escape pops without it.
        // The page may be gone after this, so nothing of it is used before returning.
        if (Navigator *navigator = Navigator::of(this))
            navigator->pop(true);
        co_return;
    }
    m_error = UiStrings::serverError(*failure);
    render();
}

} // namespace quorvane
