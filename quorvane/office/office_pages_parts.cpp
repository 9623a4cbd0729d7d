/*
 * Builds the widgets and page openers that the office pages share. A page calls officePage once to
 * get its bar and scrolling body, then fills the returned column with labels and stop timelines.
 * The timeline takes its texts and keys from OfficeRules and its colours from each stop's record,
 * so nothing is kept between calls. The two push coroutines open pages of other features and
 * finish when the awaited navigation does.
 */
#include "quorvane/office/office_pages_parts.h"

#include "quorvane/api/quorvane_api.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/extras_report_page.h"
#include "quorvane/trips/journey_schedule_page.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/text_line.h"

#include "platform/navigator.h"

#include <QBoxLayout>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>

namespace quorvane {

// Plain text format makes markup characters in a record's text show literally. An empty colour
// sets no style sheet, so the label keeps the look textLine gave it.
QLabel *officeLabel(const QString &objectName, const QString &text, int pixelSize, bool bold, const QString &color)
{
    QLabel *label = textLine(objectName, text, pixelSize, bold);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (!color.isEmpty())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    return label;
}

// The alpha is clamped, so 300 is written as 255 and -5 as 0. A name QColor can't parse has zero
// for all three channels and comes out as black.
QString styleColor(const QString &color, int alpha)
{
    const QColor shown(color);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(shown.red())
        .arg(shown.green())
        .arg(shown.blue())
        .arg(std::clamp(alpha, 0, 255));
}

// The page must not have a layout yet, because this one becomes its top layout. The widgets behind
// the returned pointers belong to the page's widget tree and die with it.
OfficePage officePage(QWidget *page, const QString &prefix, const QString &titleKey, std::function<void()> onReload)
{
    OfficePage out;
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageBar bar = makePageBar(page, prefix, std::move(onReload));
    QLabel *title = bar.title;
    QToolButton *back = bar.back;
    QToolButton *reload = bar.reload;
    // The lambda captures the key, not the translated text, so each run looks the words up in the
    // current language.
    keepTranslated(title, [title, back, reload, titleKey]() {
        title->setText(quorvane::tr(titleKey));
        back->setToolTip(plainToolTip(quorvane::tr("Volver")));
        back->setAccessibleName(quorvane::tr("Volver"));
        // The bar may come without a reload button, and the pointer is then null.
        if (reload) {
            reload->setToolTip(plainToolTip(quorvane::tr("Actualizar")));
            reload->setAccessibleName(quorvane::tr("Actualizar"));
        }
    });
    outer->addWidget(bar.widget);
    out.bar = bar.widget;
    out.reload = reload;
    out.scroll = new QScrollArea;
    // The body follows the viewport's width, which lets word-wrapped labels reflow instead of
    // staying at their first size.
    out.scroll->setWidgetResizable(true);
    out.scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    body->setObjectName(prefix + QStringLiteral("Body"));
    out.column = new QVBoxLayout(body);
    out.column->setContentsMargins(16, 8, 16, 16);
    out.column->setSpacing(10);
    // The scroll area takes ownership here. The body already has its layout at this point, as
    // QScrollArea requires.
    out.scroll->setWidget(body);
    outer->addWidget(out.scroll, 1);
    return out;
}

// The trip id is taken by value so that it lives in the coroutine frame rather than in the
// caller's scope.
QCoro::Task<> pushJourneySchedule(QWidget *context, QuorvaneApi *api, QString tripId)
{
    QCoro::Task<> pushed = JourneySchedulePage::open(context, api, std::move(tripId));
    co_await std::move(pushed);
}

QCoro::Task<> pushExtrasReport(QWidget *context, QuorvaneApi *api, std::optional<QString> memberId, bool trafficView,
    std::function<QCoro::Task<>(QJsonObject)> onOpenTrip)
{
    // The page is created without a parent and handed to the navigator at once.
    auto *page = new ExtrasReportPage(api, std::move(memberId), trafficView, std::move(onOpenTrip));
    co_await Navigator::pushOver(context, page);
}

} // namespace quorvane

#include "quorvane/core/json_values.h"
#include "quorvane/office/office_rules.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/button_look.h"

#include <QPushButton>

namespace quorvane {

QWidget *stopMarker(bool reached, const QString &key)
{
    auto *marker = new QFrame;
    marker->setObjectName(QStringLiteral("stop-marker-") + key);
    // The state is also kept as a property, so it can be read without parsing the colour.
    marker->setProperty("reached", reached);
    marker->setFixedSize(11, 11);
    marker->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 5px; }")
                              .arg(reached ? QStringLiteral("#2E9CF8") : QStringLiteral("#BFC7D3")));
    return marker;
}

QWidget *stopConnector(const QJsonObject &stop, const QString &key)
{
    const bool finished = present(stop, QStringLiteral("finished_at"));
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("stop-connector-") + key);
    line->setProperty("finished", finished);
    line->setFixedSize(2, 18);
    line->setStyleSheet(QStringLiteral("QFrame { background: %1; }")
                            .arg(finished ? QStringLiteral("#2E9CF8") : QStringLiteral("#BEC7D2")));
    return line;
}

// timeOf must be callable when there are stops, while onTap may be empty. Both the column and the
// stops stay the caller's.
void addStopTimeline(QVBoxLayout *column, const QList<QJsonObject> &stops, const QString &tripId,
    std::function<QString(const QJsonObject &)> timeOf, std::function<void()> onTap)
{
    for (int i = 0; i < stops.size(); ++i) {
        const QJsonObject &stop = stops[i];
        const QString key = OfficeRules::stopKey(stop, tripId, i);
        // Connectors go between stops, so three stops get two and a single stop gets none.
        if (i > 0) {
            auto *connectorRow = new QHBoxLayout;
            // The indent puts the 2-pixel line near the middle of the 11-pixel marker.
            connectorRow->setContentsMargins(4, 0, 0, 0);
            // The connector belongs to the stop above, so it needs that stop's index too: at i = 2
            // in trip T7, a stop without an id gives "stop-connector-T7-1", matching its marker.
            connectorRow->addWidget(stopConnector(stops[i - 1], OfficeRules::stopKey(stops[i - 1], tripId, i - 1)));
            connectorRow->addStretch(1);
            column->addLayout(connectorRow);
        }
        auto *row = new QHBoxLayout;
        row->addWidget(stopMarker(stopReached(stop), key), 0, Qt::AlignTop);
        QLabel *time = officeLabel(QStringLiteral("stopTime"), timeOf(stop), 0, true);
        // A minimum width keeps the stop names aligned when a time is as short as a dash.
        time->setMinimumWidth(44);
        row->addWidget(time, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        auto *name = flushRowButton(new QPushButton(OfficeRules::stopText(stop)));
        name->setObjectName(QStringLiteral("stopText"));
        // Using the button as context ends the connection with it, and the lambda holds its own
        // copy of onTap, which outlives this call.
        QObject::connect(name, &QPushButton::clicked, name, [onTap]() {
            if (onTap)
                onTap();
        });
        texts->addWidget(name);
        const QString business = jsonText(stop.value(QStringLiteral("business_name")));
        // Without a business name stopText already shows the place, so a second line would repeat
        // it.
        if (!business.isEmpty()) {
            const QString place = jsonText(stop.value(QStringLiteral("place")));
            texts->addWidget(officeLabel(QStringLiteral("stopPlace"), place, 12, false, QStringLiteral("#607D8B")));
        }
        const QString dock = jsonText(stop.value(QStringLiteral("dock")));
        if (!dock.trimmed().isEmpty())
            texts->addWidget(officeLabel(QStringLiteral("stopDock"), OfficeRules::dockLine(dock)));
        row->addLayout(texts, 1);
        column->addLayout(row);
    }
}

} // namespace quorvane
