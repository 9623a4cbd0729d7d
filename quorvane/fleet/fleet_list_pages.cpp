/*
 * Shows one shift as a count of GPS points and a list of stops. The constructor builds the frame
 * through pageFrame, which hands back the status label and the list layout, and then starts load.
 * That coroutine finds the shift id in the row, fetches the detail and fills both widgets. The
 * status label carries the loading text, the result and the error in turn.
 */
#include "quorvane/fleet/fleet_list_pages.h"

#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/api/server_clock.h"
#include "quorvane/fleet/fleet_map_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/json_values.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Builds the page's fixed parts and returns the layout for its rows. That layout ends in a stretch
// that holds the rows at the top, so callers must insert before the last item rather than append.
QVBoxLayout *pageFrame(QWidget *page, const QString &title, QLabel **status)
{
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    auto *back = new QPushButton(quorvane::tr("Atrás"));
    back->setObjectName(QStringLiteral("fleetListBack"));
    QObject::connect(back, &QPushButton::clicked, page, [page]() {
        // Pops only while this page is the current one, so a late click cannot remove another
        // page.
        if (Navigator *navigator = Navigator::of(page); navigator && navigator->currentPage() == page)
            navigator->pop();
    });
    column->addWidget(back, 0, Qt::AlignLeft);
    auto *heading = plainLabel(title);
    QFont font = heading->font();
    font = AppTheme::scaledFont(font, 1.5);
    font.setBold(true);
    heading->setFont(font);
    column->addWidget(heading);
    *status = plainLabel();
    (*status)->setWordWrap(true);
    column->addWidget(*status);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    list->addStretch();
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    return list;
}

} // namespace

FleetShiftLogPage::FleetShiftLogPage(QuorvaneApi *api, QJsonObject row, QWidget *parent)
    : QWidget(parent), m_api(api), m_row(std::move(row))
{
    setObjectName(QStringLiteral("fleetShiftLogPage"));
    m_list = pageFrame(
        this, quorvane::tr("Registro de la jornada · {0}", jsonText(m_row.value(QStringLiteral("plate")))), &m_summary);
    // Set before load, because a QCoro task runs at once up to its first suspension and may
    // already write its own message there.
    m_summary->setText(quorvane::tr("Cargando…"));
    load();
}

FleetShiftLogPage::~FleetShiftLogPage() = default;

QCoro::Task<> FleetShiftLogPage::load()
{
    QString shift = jsonText(m_row.value(QStringLiteral("shift_id")));
    // A row without its own shift id can still name the shift in its last position.
    if (shift.isEmpty())
        shift = jsonText(m_row.value(QStringLiteral("last_position"))[QStringLiteral("shift_id")]);
    if (!m_api || shift.isEmpty()) {
        m_summary->setText(quorvane::tr("Sin posición GPS registrada"));
        co_return;
    }
    // The page may be closed while the request is pending, so the code after the wait and the
    // error handler check this pointer before touching members.
    QPointer<FleetShiftLogPage> self(this);
    try {
        const QString path = QStringLiteral("/fleet/shifts/") + ApiPath::segment(shift);
        const QJsonObject detail = co_await m_api->get(path);
        if (!self)
            co_return;
        const QJsonArray points = detail.value(QStringLiteral("points")).toArray();
        const QJsonArray stops = detail.value(QStringLiteral("black_stops")).toArray();
        m_summary->setText(quorvane::tr("{0} puntos GPS registrados", points.size()));
        // One clock reading serves the whole loop, so the stop times are formatted against the
        // same moment.
        const QDateTime now = ServerClock::now();
        for (const QJsonValue &stop : stops) {
            auto *line = plainLabel(quorvane::tr("Parada de {0} min · {1}", jsonText(stop[QStringLiteral("minutes")]),
                FleetMapPage::signalTime(stop[QStringLiteral("from")], now)));
            line->setObjectName(QStringLiteral("fleetShiftStop"));
            // Inserts ahead of the closing stretch and keeps the server's order: with the stretch
            // alone the count is 1 and the row goes to index 0, the next one to index 1.
            m_list->insertWidget(m_list->count() - 1, line);
        }
    } catch (const QuorvaneApiException &error) {
        if (self)
            m_summary->setText(error.toString());
    }
}

} // namespace quorvane
