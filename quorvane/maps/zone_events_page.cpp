/*
 * Shows GPS arrivals and departures as a scrolling list that is rebuilt whole after each finished
 * read. The constructor, the timer, the refresh button and F5 all go through load(), which stores
 * the answer or an error text and then calls render(). render() works from the stored members
 * alone, so a language change redraws without a new read. The free functions turn one event object
 * into its title, arrow direction and subtitle, and cope with missing fields.
 */
#include "quorvane/maps/zone_events_page.h"

#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/medium_date.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/map_page_parts.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// A missing key or a value that isn't a string reads as empty, so callers need to test only for
// isEmpty().
QString text(const QJsonObject &event, const char *key)
{
    const QJsonValue value = event.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

QString zoneEventTitle(const QJsonObject &event)
{
    const QString kind = text(event, "kind");
    const QString company = text(event, "company_name");
    const QString title = text(event, "title");
    // Entry to a site has its own fallback: company name, then title, without the label used for
    // the other kinds. With neither present the text still ends in the separator.
    if (kind == QLatin1String("site_enter"))
        return quorvane::tr("Entrada recinto") + QStringLiteral(" · ") + (!company.isEmpty() ? company : title);
    // The first non-empty of company, title and label: with no company, title "Nave 3" and kind
    // "dock_exit", the row reads "Salida muelle · Nave 3".
    QString name = !company.isEmpty() ? company : !title.isEmpty() ? title : text(event, "label");
    if (kind == QLatin1String("dock_enter"))
        return quorvane::tr("Entrada muelle · {0}", name);
    if (kind == QLatin1String("dock_exit"))
        return quorvane::tr("Salida muelle · {0}", name);
    if (kind == QLatin1String("site_exit"))
        return quorvane::tr("Salida recinto · {0}", name);
    if (kind == QLatin1String("arrival"))
        return text(event, "area_role") == QLatin1String("waiting") ? quorvane::tr("Llegada parking · {0}", name)
                                                                    : quorvane::tr("Llegada a {0}", name);
    // Any kind not matched above, an empty one included, is worded as a departure.
    return quorvane::tr("Salida de {0}", name);
}

bool zoneEventEnters(const QJsonObject &event)
{
    const QString kind = text(event, "kind");
    return kind == QLatin1String("arrival") || kind == QLatin1String("site_enter") || kind == QLatin1String("dock_enter");
}

QString zoneEventSubtitle(const QJsonObject &event)
{
    const QDateTime at = QDateTime::fromString(text(event, "occurred_at"), Qt::ISODateWithMs);
    // Without a readable time the plate and the separator stay and the date is dropped.
    if (!at.isValid())
        return text(event, "plate") + QStringLiteral(" · ");
    // The day as the interface language writes it, the time on the 24-hour clock.
    const QDateTime local = at.toLocalTime();
    // Day and time both come from the local value: 23:30 UTC in a zone two hours ahead shows as
    // 01:30 on the next day.
    return text(event, "plate") + QStringLiteral(" · ") + mediumDate(local.date()) + QLatin1Char(' ')
        + local.toString(QStringLiteral("HH:mm"));
}

ZoneEventsPage::ZoneEventsPage(QuorvaneApi *api, QString path, QString title, bool showAllZonesNote, QWidget *parent)
    : QWidget(parent), m_api(api), m_path(std::move(path)), m_titleText(std::move(title)), m_note(showAllZonesNote)
{
    setObjectName(QStringLiteral("zoneEventsPage"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QPointer<ZoneEventsPage> self(this);
    const PageBar bar = makePageBar(this, QStringLiteral("zoneEvents"), [self]() {
        if (self)
            self->load();
    });
    m_title = bar.title;
    m_title->setText(m_titleText);
    column->addWidget(bar.widget);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget;
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(16, 16, 16, 16);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    m_timer = new QTimer(this);
    m_timer->setInterval(periodMs);
    connect(m_timer, &QTimer::timeout, this, [this]() {
        // Ticks that fall while the page isn't active are skipped, not saved up for later.
        if (pageActive(this))
            load();
    });
    m_timer->start();
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &ZoneEventsPage::render);
    // Drawn before the first read so that the progress bar shows while the answer is awaited.
    render();
    load();
}

QCoro::Task<> ZoneEventsPage::load()
{
    // One read at a time: a tick, click or F5 during a read is dropped, not queued. Without an api
    // object the first-load state stays.
    if (m_inFlight || !m_api)
        co_return;
    m_inFlight = true;
    // The page can be deleted while the read is suspended, so this guard is tested before any
    // member is touched again.
    QPointer<ZoneEventsPage> self(this);
    try {
        QCoro::Task<QJsonArray> read = m_api->getList(m_path);
        const QJsonArray answer = co_await std::move(read);
        if (!self)
            co_return;
        m_events = answer;
        m_error.clear();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // m_events is left alone here, so the rows of the last good read stay visible below the
        // error.
        m_error = failureText(error);
    }
    m_inFlight = false;
    m_firstLoad = false;
    render();
}

void ZoneEventsPage::render()
{
    // Taking an item out of the layout frees neither the item nor its widget, so both are deleted.
    // The stretch has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_note) {
        auto *note
            = plainLabel(quorvane::tr("Se registran todas las zonas visitadas, aunque no coincidan con el viaje."));
        note->setWordWrap(true);
        note->setContentsMargins(0, 0, 0, 12);
        m_rows->addWidget(note);
    }
    if (m_firstLoad) {
        auto *progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        m_rows->addWidget(progress);
    }
    if (!m_error.isEmpty()) {
        auto *error = plainLabel(UiStrings::serverError(m_error));
        error->setObjectName(QStringLiteral("zoneEventsError"));
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
        m_rows->addWidget(error);
    }
    // Needs a read that succeeded and held nothing; after a failure an empty list proves nothing,
    // so the error stands alone.
    if (!m_firstLoad && m_events.isEmpty() && m_error.isEmpty()) {
        auto *empty = plainLabel(quorvane::tr("Todavía no hay llegadas o salidas confirmadas por GPS."));
        empty->setObjectName(QStringLiteral("zoneEventsEmpty"));
        empty->setWordWrap(true);
        m_rows->addWidget(empty);
    }
    for (const QJsonValue &value : std::as_const(m_events)) {
        if (!value.isObject())
            continue;
        const QJsonObject event = value.toObject();
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("zoneEventRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 6, 0, 6);
        auto *icon = plainLabel();
        icon->setPixmap(themedIcon(zoneEventEnters(event) ? QStringLiteral("login") : QStringLiteral("navigation"),
            QColor(0x19, 0x76, 0xD2))
                .pixmap(24, 24));
        layout->addWidget(icon);
        auto *texts = new QVBoxLayout;
        auto *title = plainLabel(zoneEventTitle(event));
        title->setObjectName(QStringLiteral("zoneEventTitle"));
        title->setWordWrap(true);
        auto *subtitle = plainLabel(zoneEventSubtitle(event));
        subtitle->setStyleSheet(QStringLiteral("color: #607D8B;"));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        layout->addLayout(texts, 1);
        auto *gps = plainLabel(quorvane::tr("GPS"));
        gps->setStyleSheet(QStringLiteral("color: #607D8B; font-size: 11px;"));
        layout->addWidget(gps);
        m_rows->addWidget(row);
    }
    // Takes up the spare height, so that a few rows stay at the top.
    m_rows->addStretch();
}

void ZoneEventsPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        load();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
