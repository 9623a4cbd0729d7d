#pragma once

// Small parts the traffic office's pages share: labels, the page frame with its bar, and the openers of the pages
// of other features (the trip's schedule, the extras report, the shift card) they embed or push.

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;
class QFrame;

namespace quorvane {

class QuorvaneApi;

QLabel *officeLabel(const QString &objectName, const QString &text, int pixelSize = 0, bool bold = false,
    const QString &color = {});
// A colour with an opacity (0-255) as a style sheet writes it: "rgba(98, 80, 204, 26)". (A style sheet reads eight
// hexadecimal digits as alpha first, so "#6250CC1A" would be a green.)
QString styleColor(const QString &color, int alpha);

// A pushed page's frame: the bar (back, the translated title, a reload button when given) above a scrolling body
// whose column is returned. The bar's title follows the interface language.
struct OfficePage
{
    QWidget *bar = nullptr;
    QToolButton *reload = nullptr;
    QScrollArea *scroll = nullptr;
    QVBoxLayout *column = nullptr;
};
OfficePage officePage(QWidget *page, const QString &prefix, const QString &titleKey, std::function<void()> onReload);

// The trip's schedule page ("Horario del viaje").
QCoro::Task<> pushJourneySchedule(QWidget *context, QuorvaneApi *api, QString tripId);
// The extras report of a member (none: the report's own choice of driver).
QCoro::Task<> pushExtrasReport(QWidget *context, QuorvaneApi *api, std::optional<QString> memberId, bool trafficView,
    std::function<QCoro::Task<>(QJsonObject)> onOpenTrip);

} // namespace quorvane

namespace quorvane {

// A stop's marker: an 11 x 11 circle, blue when reached, grey otherwise, named "stop-marker-" + key.
QWidget *stopMarker(bool reached, const QString &key);
// The line below a stop's marker: blue when the stop is finished, named "stop-connector-" + key.
QWidget *stopConnector(const QJsonObject &stop, const QString &key);

// The stop timeline of a trip card: connector, marker, time, "kind · name", the place under a business name, and
// the dock. `timeOf` gives the time shown of a stop; a tap on a stop's text runs `onTap`.
void addStopTimeline(QVBoxLayout *column, const QList<QJsonObject> &stops, const QString &tripId,
    std::function<QString(const QJsonObject &)> timeOf, std::function<void()> onTap);

} // namespace quorvane
