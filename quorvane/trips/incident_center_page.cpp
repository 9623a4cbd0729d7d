/*
 * Fetches the incidents and shows them as cards under a search field, an open/all selector and two
 * counters. load() replaces m_incidents and ends in render(), which writes the state into the
 * widgets; typing, switching the selector or changing the language calls render() alone and asks
 * the server for nothing. Activating a card runs open(), which waits for the detail to close and
 * then loads again. The poller is made in the constructor, started from showEvent() and disposed
 * of in the destructor. The coroutines check a QPointer after an await, since the page may be gone
 * by then.
 */
#include "quorvane/trips/incident_center_page.h"

#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

QLabel *line(const QString &text, int pixelSize = 0, bool bold = false, const QString &color = {}, int lines = 0)
{
    auto *label = plainLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    if (!color.isEmpty())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    if (lines > 0)
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + 2);
    return label;
}

// Only a missing or null field takes the fallback; an empty string in the record goes to
// jsonText() like any other value.
QString textOr(const IncidentRecord &incident, const char *key, const QString &fallback = {})
{
    const QJsonValue v = incident.value(QLatin1String(key));
    return v.isUndefined() || v.isNull() ? fallback : jsonText(v);
}

// Elides a text to at most two lines of the label's width.
QString twoLines(const QString &text, const QFontMetrics &metrics, int width)
{
    // For a width of 560 and an average character of 7 px the limit is 1120 - 14 = 1106 px. The
    // part held back allows for word wrap, which seldom fills the first line to its end.
    return metrics.elidedText(text, Qt::ElideRight, width * 2 - metrics.averageCharWidth() * 2);
}

// An incident card: opened by a click or by Enter when focused.
class IncidentCard : public QFrame
{
public:
    explicit IncidentCard(std::function<void()> onOpen) : m_onOpen(std::move(onOpen))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
        setObjectName(QStringLiteral("incidentCard"));
        // The id selector keeps frame and background on the card itself. QLabel derives from
        // QFrame, so a rule for QFrame would draw a border round the texts inside as well.
        setStyleSheet(QStringLiteral("#incidentCard { background: white; border: 1px solid #E3E7EE; border-radius: "
                                     "14px; } #incidentCard:focus { border: 2px solid #1E88E5; }"));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onOpen();
        QFrame::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            m_onOpen();
            event->accept();
            return;
        }
        // Other keys go to the base class, which leaves them unaccepted, so F5 and Escape can pass
        // up the parents to the page while a card has the focus.
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_onOpen;
};

} // namespace

// Calls render() last because it uses the widget pointers set here. m_firstLoad is still true
// then, so the page begins with the progress bar; the first load() comes from showEvent(), not
// from here.
IncidentCenterPage::IncidentCenterPage(QuorvaneApi *api, IncidentCenterInputs inputs, QWidget *parent)
    : QWidget(parent), m_api(api), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("incidentCenterPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const PageBar bar = makePageBar(this, QStringLiteral("incidentCenter"), [this]() { load(); });
    m_title = bar.title;
    outer->addWidget(bar.widget);

    m_counters = line(QString(), 20, true);
    m_counters->setObjectName(QStringLiteral("incidentCounters"));
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("incidentSearch"));
    addSearchIcon(m_search);
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, this, [this]() { render(); });

    auto *selector = new QWidget;
    auto *selectorRow = new QHBoxLayout(selector);
    selectorRow->setContentsMargins(0, 0, 0, 0);
    m_open = chipButton(new QPushButton);
    m_open->setObjectName(QStringLiteral("incidentShowOpen"));
    m_all = chipButton(new QPushButton);
    m_all->setObjectName(QStringLiteral("incidentShowAll"));
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (QPushButton *b : { m_open, m_all }) {
        // A chip is as tall as its words need, not as the form's main buttons.
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { min-height: 20px; }"));
        b->setCheckable(true);
        group->addButton(b);
        selectorRow->addWidget(b);
    }
    m_open->setChecked(true);
    selectorRow->addStretch(1);
    connect(m_open, &QPushButton::clicked, this, [this]() { setShowAll(false); });
    connect(m_all, &QPushButton::clicked, this, [this]() { setShowAll(true); });

    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_errorLabel = line(QString(), 0, false, QStringLiteral("#D32F2F"));
    m_errorLabel->setObjectName(QStringLiteral("incidentCenterError"));
    // render() casts this back with static_cast, to a SoftCard whose child is a QLabel; a change
    // of either type here has to be made there too.
    m_empty = new SoftCard(line(QString()));
    m_empty->setObjectName(QStringLiteral("incidentCenterEmpty"));
    m_cards = new KeyedCardColumn;
    m_cards->setObjectName(QStringLiteral("incidentCards"));

    outer->addWidget(new FormLayout({ m_counters, m_search, selector, m_progress, m_errorLabel, m_empty, m_cards }), 1);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    m_poller = new ForegroundPoller(
        m_inputs.pollMs, [this]() { return isCurrentPage(); }, [this]() { load(); }, [this]() { load(); }, this);
    render();
}

IncidentCenterPage::~IncidentCenterPage()
{
    // The poller is a child object, so Qt would delete it only in the base destructor, after the
    // members its callbacks read are destroyed. Disposing of it here happens while they still
    // exist.
    m_poller->dispose();
}

void IncidentCenterPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_poller->startOnFirstShow(this, [this]() { load(); });
}

bool IncidentCenterPage::isCurrentPage() const
{
    return shownAsCurrentPage(this);
}

void IncidentCenterPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        load();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (Navigator *navigator = Navigator::of(this))
            navigator->pop();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QList<IncidentRecord> IncidentCenterPage::visible() const
{
    return visibleIncidents(m_incidents, m_showAll, m_search->text());
}

void IncidentCenterPage::setShowAll(bool showAll)
{
    // Both chips are set because Qt ignores setChecked(false) on the checked button of an
    // exclusive group. Going from open to all, the first call changes nothing and the second
    // checks m_all, which unchecks m_open; going back, the first call does the work.
    m_showAll = showAll;
    m_open->setChecked(!showAll);
    m_all->setChecked(showAll);
    render();
}

// A call made while another load runs returns at once and is not queued, so a slow answer never
// has a second request beside it. Both the answer and a failure reach the end, where m_loading is
// released.
QCoro::Task<> IncidentCenterPage::load()
{
    if (m_loading || !m_api)
        co_return;
    QPointer<IncidentCenterPage> guard(this);
    m_loading = true;
    try {
        const QJsonArray answer = co_await m_api->getList(QStringLiteral("/incidents"));
        if (guard) {
            // The new list is gathered apart and put in place whole. When the request fails this
            // is skipped, so the incidents from the last good answer stay on show under the error.
            QList<IncidentRecord> incidents;
            for (const QJsonValue &v : answer) {
                if (!v.isObject())
                    continue;
                const IncidentRecord incident = v.toObject();
                // Ids compared as text: the backend may send the trip id as a number or as a text.
                if (m_inputs.tripFilter && incidentTripId(incident) != *m_inputs.tripFilter)
                    continue;
                incidents.append(incident);
            }
            m_incidents = incidents;
            m_error.reset();
        }
    } catch (const std::exception &error) {
        if (guard)
            m_error = failureText(error);
    }
    if (!guard)
        co_return;
    m_loading = false;
    // Cleared after a failure too, so the progress bar gives way to the error text.
    m_firstLoad = false;
    render();
}

QCoro::Task<> IncidentCenterPage::open(QString incidentId)
{
    if (!m_inputs.openDetail)
        co_return;
    QPointer<IncidentCenterPage> guard(this);
    // Copied into the coroutine's frame, because the page and its m_inputs may be destroyed while
    // the detail is open, and a coroutine lambda needs its closure alive until it finishes.
    const auto openDetail = m_inputs.openDetail;
    co_await openDetail(incidentId);
    if (guard)
        co_await load();
}

QWidget *IncidentCenterPage::card(const IncidentRecord &incident)
{
    const QString id = jsonText(incident.value(QStringLiteral("id")));
    auto *frame = new IncidentCard([this, id]() { open(id); });
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 12, 14, 12);
    auto *head = new QHBoxLayout;
    head->addWidget(new IncidentPulseIcon(false, 26));
    head->addWidget(line(incidentLabel(incident), 17, true), 1);
    if (incident.value(QStringLiteral("unseen")).toBool(false)) {
        auto *fresh = line(quorvane::tr("Nueva"), 0, true, QStringLiteral("#1E88E5"));
        fresh->setObjectName(QStringLiteral("incidentUnseen"));
        head->addWidget(fresh);
    }
    column->addLayout(head);
    column->addWidget(line(textOr(incident, "driver_name", quorvane::tr("Conductor")) + QStringLiteral(" · ")
        + textOr(incident, "plate", quorvane::tr("Sin matrícula"))));
    column->addWidget(line(quorvane::tr("Viaje {0}", textOr(incident, "trip_reference"))));
    // Created empty so that its own font metrics can measure the text before it is set; the
    // tooltip below keeps the whole route readable when the label is cut short.
    auto *route = line(QString(), 0, false, {}, 2);
    const QString routeText = textOr(incident, "origin") + QStringLiteral(" → ") + textOr(incident, "destination");
    route->setText(twoLines(routeText, route->fontMetrics(), 560));
    route->setToolTip(plainToolTip(routeText));
    column->addWidget(route);
    auto *details = line(QString(), 0, false, QStringLiteral("#455A64"), 2);
    const QString detailsText = textOr(incident, "details");
    details->setText(twoLines(detailsText, details->fontMetrics(), 560));
    column->addWidget(details);
    auto *foot = new QHBoxLayout;
    foot->addWidget(
        line(incidentTime(incident.value(QStringLiteral("created_at"))), 12, false, QStringLiteral("#78909C")), 1);
    auto *chevron = plainLabel();
    chevron->setPixmap(themedIcon(QStringLiteral("chevron_right"), QColor(0x90, 0xA4, 0xAE)).pixmap(20, 20));
    foot->addWidget(chevron);
    column->addLayout(foot);
    return frame;
}

void IncidentCenterPage::render()
{
    m_title->setText(m_inputs.traffic ? quorvane::tr("Incidencias") : quorvane::tr("Mis incidencias"));
    // Counted over m_incidents, not over visible(), so search and selector leave the figures
    // alone. Three incidents with one resolved and two unseen give 2 open and 2 unseen.
    int open = 0, unseen = 0;
    for (const IncidentRecord &incident : m_incidents) {
        open += !incidentResolved(incident);
        unseen += incident.value(QStringLiteral("unseen")).toBool(false);
    }
    m_counters->setText(quorvane::tr("{0} abiertas", open) + QStringLiteral(" · ") + quorvane::tr("{0} sin ver", unseen));
    setSearchHint(m_search, quorvane::tr("Conductor, matrícula o viaje"));
    m_open->setText(quorvane::tr("Abiertas"));
    m_all->setText(quorvane::tr("Todas"));
    // The checked chip writes its words in semi-bold: each keeps room for that width, so no word meets the frame.
    for (QPushButton *b : { m_open, m_all }) {
        QFont bold = b->font();
        bold.setWeight(QFont::DemiBold);
        b->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(b->text()) + 2 * 16 + 6);
    }
    m_progress->setVisible(m_firstLoad);
    m_errorLabel->setVisible(m_error.has_value());
    if (m_error)
        m_errorLabel->setText(UiStrings::serverError(*m_error));
    const QList<IncidentRecord> list = visible();
    static_cast<QLabel *>(static_cast<SoftCard *>(m_empty)->child())
        ->setText(quorvane::tr("No hay incidencias en esta vista."));
    // Shown only when the list is known to be empty for this view: before the first answer, or
    // with an error standing, saying that there are no incidents could be untrue.
    m_empty->setVisible(!m_firstLoad && list.isEmpty() && !m_error);
    const QStringList headings = incidentHeadings(list);
    QList<KeyedCardColumn::Entry> entries;
    for (int i = 0; i < list.size(); ++i) {
        const IncidentRecord incident = list[i];
        const QString heading = headings[i];
        // The signature covers what the drawn card depends on. Heading and language are added
        // because both can change while the record stays equal: headings are worked out from the
        // whole visible list, so a filter may give a card a heading it did not have.
        QJsonObject signature = incident;
        signature.insert(QStringLiteral("__heading"), heading);
        signature.insert(QStringLiteral("__language"), UiStrings::currentLanguage);
        // Incident and heading are captured by value, since the loop's own variables end with each
        // pass. The heading is built into the same holder as its card, so the two stay together.
        entries.append({ QStringLiteral("incident-") + jsonText(incident.value(QStringLiteral("id"))), signature,
            [this, incident, heading]() -> QWidget * {
                auto *holder = new QWidget;
                auto *column = new QVBoxLayout(holder);
                column->setContentsMargins(0, 0, 0, 0);
                if (!heading.isEmpty()) {
                    auto *title = line(heading, 12, true, QStringLiteral("#546E7A"));
                    title->setObjectName(QStringLiteral("incidentHeading"));
                    column->addWidget(title);
                }
                column->addWidget(card(incident));
                return holder;
            } });
    }
    m_cards->sync(entries);
}

} // namespace quorvane
