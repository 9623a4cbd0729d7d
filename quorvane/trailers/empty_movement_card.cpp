/*
 * Draws one empty-trailer movement as a card from a trip object and its stops, both fixed at
 * construction. render() sorts the stops into pickups and arrivals, chooses the text of each line
 * with fallbacks from stop to trip, and wraps the result in the SoftCard kept as m_body. A
 * language change runs render() again, which replaces the whole body rather than updating its
 * labels, and texts() reads the current one.
 */
#include "quorvane/trailers/empty_movement_card.h"

#include "quorvane/ui/button_look.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/driver_trailers.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quorvane {

namespace {

// Both references are matched exactly, case included. A stop with another reference joins neither
// list but can still name the destination.
const QString kPickup = QStringLiteral("RECOGIDA_REMOLQUE");
const QString kAtLoad = QStringLiteral("EMPTY_AT_LOAD");

// The order of the values is the order of preference: "", "Nave 3", "Murcia" gives "Nave 3". A
// text of spaces counts as present.
QString firstText(std::initializer_list<QJsonValue> values)
{
    for (const QJsonValue &value : values) {
        const QString text = jsonText(value);
        if (!text.isEmpty())
            return text;
    }
    return {};
}

} // namespace

EmptyMovementCard::EmptyMovementCard(
    std::function<void()> onSchedule, const QJsonObject &trip, const QList<QJsonObject> &stops, QWidget *parent)
    : QWidget(parent), m_onSchedule(std::move(onSchedule)), m_trip(trip), m_stops(stops)
{
    setObjectName(QStringLiteral("emptyMovementCard"));
    // The layout must exist before the first render(), which reaches it through layout().
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
}

// Only labels are collected, so the schedule button's caption is left out and the icon's label
// adds an empty string.
QStringList EmptyMovementCard::texts() const
{
    QStringList out;
    if (m_body)
        for (const QLabel *label : m_body->findChildren<QLabel *>())
            out << label->text();
    return out;
}

void EmptyMovementCard::render()
{
    // deleteLater() frees the old body only once control returns to the event loop, so it leaves
    // the layout and is hidden at once; otherwise both bodies could show together.
    if (m_body) {
        layout()->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    QList<QJsonObject> pickups, arrivals;
    for (const QJsonObject &stop : m_stops) {
        const QString reference = jsonText(stop.value(QStringLiteral("reference")));
        if (reference == kPickup)
            pickups << stop;
        else if (reference == kAtLoad)
            arrivals << stop;
    }
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    auto *truck = plainLabel();
    truck->setPixmap(themedIcon(QStringLiteral("local_shipping"), AppTheme::primary).pixmap(22, 22));
    header->addWidget(truck);
    header->addWidget(plainTextLine(quorvane::tr("Traslado de remolque vacío"), QStringLiteral("font-weight: bold; font-size: 16px;")), 1);
    column->addLayout(header);
    const QString status = jsonText(m_trip.value(QStringLiteral("status")));
    // A status not named below, a missing one included, ends up as "En curso".
    QString state;
    if (status == QLatin1String("cancelled"))
        state = quorvane::tr("Cancelado");
    else if (status == QLatin1String("closed") || status == QLatin1String("open") || status == QLatin1String("transferred"))
        state = quorvane::tr("Registrado en la jornada");
    else
        state = quorvane::tr("En curso");
    column->addWidget(plainTextLine(state, QStringLiteral("color: #546E7A; font-weight: 600;")));
    const QString plate = jsonText(m_trip.value(QStringLiteral("trailer_plate")));
    column->addWidget(plainTextLine(quorvane::tr("Remolque") + QStringLiteral(": ") + (plate.isEmpty() ? quorvane::tr("Sin matrícula") : plate)));
    const QJsonValue origin = m_trip.value(QStringLiteral("origin"));
    const QString pickupPlace = pickups.isEmpty()
        ? jsonText(origin)
        : firstText({ pickups.first().value(QStringLiteral("business_name")), pickups.first().value(QStringLiteral("place")), origin });
    column->addWidget(plainTextLine(quorvane::tr("Recogida de remolque") + QStringLiteral(" · ") + pickupPlace));
    // Without a pickup stop the trip's scheduled time stands in. A pickup stop that lacks
    // finished_at shows "—" and does not fall back to the schedule.
    column->addWidget(plainTextLine(pickups.isEmpty() ? movementTime(m_trip.value(QStringLiteral("scheduled_at")))
                                              : movementTime(pickups.first().value(QStringLiteral("finished_at")))));
    const QJsonValue destination = m_trip.value(QStringLiteral("destination"));
    if (!arrivals.isEmpty()) {
        // With several arrivals the last in list order counts, whereas the pickup line uses the
        // first pickup.
        const QJsonObject &last = arrivals.last();
        column->addWidget(plainTextLine(quorvane::tr("Llegada al punto de carga") + QStringLiteral(" · ")
            + firstText({ last.value(QStringLiteral("business_name")), last.value(QStringLiteral("place")), destination })));
        column->addWidget(plainTextLine(movementTime(last.value(QStringLiteral("arrived_at")))));
    } else if (!jsonText(destination).trimmed().isEmpty()) {
        // Without an arrival, the last stop of whatever kind gives the name: "Nave 3" there wins
        // over a destination "Murcia", which shows only if that name is empty. No time is added,
        // and a blank destination drops the line.
        const QString name = m_stops.isEmpty() ? QString() : jsonText(m_stops.last().value(QStringLiteral("business_name")));
        column->addWidget(plainTextLine(quorvane::tr("Destino del traslado") + QStringLiteral(" · ")
            + (name.isEmpty() ? jsonText(destination) : name)));
    }
    // Shown whenever it has text, whatever the status.
    const QString reason = jsonText(m_trip.value(QStringLiteral("cancellation_reason")));
    if (!reason.isEmpty())
        column->addWidget(plainTextLine(reason));
    if (m_onSchedule) {
        auto *schedule = outlinedButton(new QPushButton(
            themedIcon(QStringLiteral("schedule"), AppTheme::primary), quorvane::tr("Ver horario")));
        schedule->setObjectName(QStringLiteral("tripScheduleButton"));
        connect(schedule, &QPushButton::clicked, this, [this]() {
            if (m_onSchedule)
                m_onSchedule();
        });
        column->addWidget(schedule, 0, Qt::AlignLeft);
    }
    m_body = new SoftCard(box);
    layout()->addWidget(m_body);
}

} // namespace quorvane
