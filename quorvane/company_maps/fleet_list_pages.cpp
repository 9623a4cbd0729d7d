/*
 * Turns the server's record of one shift into a scrolling bottom sheet. showFleetShiftLog() finds
 * the shift, reads its record and passes the answer to fleetShiftLogSheet(), which builds widgets
 * and makes no request of its own. The server clock is read once per sheet, so all rows agree on
 * which day is today. The counts shown are the lengths of the received lists; stops are not
 * filtered or measured again here.
 */
#include "quorvane/company_maps/fleet_list_pages.h"

#include "platform/dialogs.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/api/server_clock.h"
#include "quorvane/company_maps/fleet_map_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>

namespace quorvane {

namespace {

// A missing key, null or any value that is not an array gives an empty list, so the sheet shows a
// count of 0 instead of failing.
QJsonArray listOf(const QJsonObject &record, const char *key)
{
    const QJsonValue value = record.value(QLatin1String(key));
    return value.isArray() ? value.toArray() : QJsonArray();
}

// One verified stop: a small filled circle, "{0} min parado" and below it its time span.
QWidget *stopRow(const QJsonObject &stop, const QDateTime &now)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("fleetShiftStop"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    auto *dot = plainLabel();
    // A 12 px square with a 6 px corner radius comes out as a circle, so the size and the radius
    // must change together.
    dot->setFixedSize(12, 12);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(AppTheme::primary.name()));
    line->addWidget(dot, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLine(QStringLiteral("fleetShiftStopTitle"),
        quorvane::tr("{0} min parado", jsonText(stop.value(QStringLiteral("minutes")))), 0, true));
    // Each end is dated on its own: a stop from 23:50 yesterday to 00:10 today carries the day on
    // its start and the bare time on its end.
    QLabel *span = textLine(QStringLiteral("fleetShiftStopSpan"),
        quorvane::tr("Desde {0} hasta {1}", FleetMapPage::signalTime(stop.value(QStringLiteral("from")), now),
            FleetMapPage::signalTime(stop.value(QStringLiteral("to")), now)),
        AppTheme::captionSize);
    span->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    texts->addWidget(span);
    line->addLayout(texts, 1);
    return row;
}

} // namespace

// The sheet is made without a parent, so whoever receives it must take ownership.
QWidget *fleetShiftLogSheet(const QJsonObject &truck, const QJsonObject &detail, const QDateTime &now)
{
    const QJsonArray points = listOf(detail, "points");
    const QJsonArray stops = listOf(detail, "black_stops");
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("fleetShiftLogSheet"));
    QVBoxLayout *outer = sheetColumn(sheet);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(6);
    QLabel *title = textLine(QStringLiteral("fleetShiftTitle"),
        quorvane::tr("Registro · Camión {0}", jsonText(truck.value(QStringLiteral("plate")))), 0, true);
    title->setFont(AppTheme::scaledFont(title->font(), 1.6));
    column->addWidget(title);
    column->addSpacing(10);
    column->addWidget(
        textLine(QStringLiteral("fleetShiftPoints"), quorvane::tr("Puntos GPS registrados: {0}", int(points.size()))));
    column->addWidget(textLine(
        QStringLiteral("fleetShiftStops"), quorvane::tr("Paradas en trayecto >5 min: {0}", int(stops.size()))));
    for (const QJsonValue &stop : stops)
        column->addWidget(stopRow(stop.toObject(), now));
    if (stops.isEmpty())
        column->addWidget(textLine(QStringLiteral("fleetShiftNoStops"),
            quorvane::tr("No hay paradas en trayecto verificadas de más de 5 minutos.")));
    column->addStretch(1);
    scroll->setWidget(content);
    // Grows by 48 px per stop up to a limit: 2 stops give 356, 5 give 500, and 6 would give 548
    // but stay at 520, from where the list scrolls.
    scroll->setMinimumHeight(std::min(260 + int(stops.size()) * 48, 520));
    outer->addWidget(scroll, 1);
    return sheet;
}

// The truck and the callback come by value because the coroutine runs on after the call has
// returned, when the caller's own objects may be gone.
QCoro::Task<> showFleetShiftLog(
    QWidget *context, QuorvaneApi *api, QJsonObject truck, std::function<void(QString)> showError)
{
    QString shift = jsonText(truck.value(QStringLiteral("shift_id")));
    // A missing last position does no harm: indexing a QJsonValue that is not an object gives
    // undefined.
    if (shift.isEmpty())
        shift = jsonText(truck.value(QStringLiteral("last_position"))[QStringLiteral("shift_id")]);
    if (!context || !api || shift.isEmpty())
        co_return;
    // The widget can be closed during the read, so it is tested through this pointer before the
    // error callback and before the sheet opens.
    QPointer<QWidget> guard(context);
    QJsonObject detail;
    try {
        detail = co_await api->get(QStringLiteral("/fleet/shifts/") + ApiPath::segment(shift));
    } catch (const std::exception &error) {
        if (guard && showError)
            showError(failureText(error));
        co_return;
    }
    if (!guard)
        co_return;
    co_await showBottomSheet(guard, fleetShiftLogSheet(truck, detail, ServerClock::now()));
}

} // namespace quorvane
