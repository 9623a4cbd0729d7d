// The demo incidents. Each stored incident keeps the company, the reporter and the members who have read it; the
// endpoints build the record each caller sees from it.

#include "devserver/seed_incidents.h"

#include "devserver/seed.h"

#include <QJsonArray>

namespace quorvane::devserver {

// Builds the record on top of `extra`. A status, created_at or seen_by given there is kept and
// only filled in when absent, while the id, company, trip, kind, details, priority and reporter
// overwrite whatever `extra` holds. The company comes from the trip, not from the reporter. The
// returned object is a copy, so changing it leaves the stored incident as it was.
QJsonObject raiseIncident(SeedData &seed, const SeedTrip &trip, int reporterId, const QString &kind,
    const QString &details, int priority, const QString &label, const QJsonObject &extra)
{
    QJsonObject incident = extra;
    incident.insert("id", ++seed.lastIncidentId);
    incident.insert("company_id", trip.companyId);
    // The trip id is stored as text, while the company and reporter ids are numbers, so a
    // comparison has to use the matching type.
    incident.insert("trip_id", QString::number(trip.id));
    incident.insert("kind", kind);
    // An empty label leaves the key out, unless `extra` brings one.
    if (!label.isEmpty())
        incident.insert("label", label);
    incident.insert("details", details);
    if (!incident.contains("status"))
        incident.insert("status", QStringLiteral("open"));
    incident.insert("priority", priority);
    if (!incident.contains("created_at"))
        incident.insert("created_at", seed.now().toUTC().toString(Qt::ISODateWithMs));
    incident.insert("reporter_id", reporterId);
    // The reporter has seen what they reported.
    if (!incident.contains("seen_by"))
        incident.insert("seen_by", QJsonArray { reporterId });
    seed.incidents.append(incident);
    return incident;
}

// Ids follow the order of the calls, and notifications in seed_messaging.cpp name them as
// literals. Counting from 1 with all the trips present, the payment on trip 110 is incident 4 and
// the last one on trip 103 is incident 9, the two targets of payment_confirmation. New incidents
// belong at the end. A missing trip skips its incidents and moves the later ids down.
void seedIncidents(SeedData &seed)
{
    const QDateTime now = seed.now();
    auto ago = [&now](int minutes) { return now.addSecs(-60 * minutes).toUTC().toString(Qt::ISODateWithMs); };
    auto trip = [&seed](int id) -> const SeedTrip * { return seed.tripById(id); };
    const int owner = 1, trafico = 2, conductor = 3, conductora = 4, autonoma = 6, chofer = 11;
    if (const SeedTrip *t = trip(101)) {
        // Without a seen_by the default applies: only the driver has read it, so it is unread for
        // the office.
        raiseIncident(seed, *t, conductor, "unloading",
            QStringLiteral("Llevo dos horas en el muelle y no me asignan puerta de descarga."), 0, {},
            { { "created_at", ago(25) } });
        raiseIncident(seed, *t, conductor, "late_arrival",
            QStringLiteral("Retención en la A-23 a la altura de Sagunto; llegaré unos 40 minutos tarde."), 1, {},
            { { "created_at", ago(140) }, { "seen_by", QJsonArray { conductor, trafico } } });
    }
    if (const SeedTrip *t = trip(102)) {
        // A given seen_by replaces the default list, so the reporter has to be named in it as
        // well.
        raiseIncident(seed, *t, trafico, "unpaid",
            QStringLiteral("Falta por abonar el peaje adelantado por el conductor (18,40 €)."), 1,
            QStringLiteral("Incidencia de pago"),
            { { "created_at", ago(300) }, { "seen_by", QJsonArray { trafico, owner } } });
    }
    if (const SeedTrip *t = trip(110)) {
        raiseIncident(seed, *t, trafico, "unpaid",
            QStringLiteral("Dietas del viaje a Tarragona abonadas por transferencia."), 1,
            QStringLiteral("Incidencia de pago"),
            { { "created_at", ago(60 * 26) }, { "status", "pending_confirmation" },
                { "seen_by", QJsonArray { trafico, owner } } });
    }
    if (const SeedTrip *t = trip(104)) {
        raiseIncident(seed, *t, conductora, "cargo_cancellation", QStringLiteral("El cliente ha anulado el pedido"), 0,
            QStringLiteral("Pausa o cancelación de la carga"), { { "created_at", ago(50) } });
    }
    if (const SeedTrip *t = trip(103)) {
        raiseIncident(seed, *t, conductora, "gps",
            QStringLiteral("El localizador no envía posición desde la salida de Barcelona."), 1, {},
            { { "created_at", ago(60 * 30) }, { "status", "resolved" },
                { "seen_by", QJsonArray { conductora, trafico, owner } } });
    }
    if (const SeedTrip *t = trip(107)) {
        // The times inside trailer_move come after the report: raised 90 minutes ago, the move
        // recorded 70 minutes ago and the trailer declared stored 65 minutes ago.
        raiseIncident(seed, *t, autonoma, "incorrect_appointment",
            QStringLiteral("La cita de carga era a las 8:00 y el almacén la tiene para mañana."), 0, {},
            { { "created_at", ago(90) }, { "seen_by", QJsonArray { autonoma, trafico } },
                { "trailer_move",
                    QJsonObject { { "trailer_plate", "R-4471-BCF" }, { "parking_name", "Depósito Escombreras" },
                        { "dock", "P-3" }, { "actor_name", "Tomás Tráfico" }, { "recorded_at", ago(70) },
                        { "declared_stored_at", ago(65) },
                        { "reason", "Remolque aparcado hasta la nueva cita de carga." } } } });
    }
    if (const SeedTrip *t = trip(201)) {
        raiseIncident(seed, *t, chofer, "other", QStringLiteral("Rueda pinchada en la V-21, esperando asistencia."), 1,
            {}, { { "created_at", ago(35) } });
    }
    // A payment awaiting `conductora`'s confirmation, which her notifications name.
    if (const SeedTrip *t = trip(103)) {
        // `conductora` is left out of seen_by, so the payment is still unread for her.
        raiseIncident(seed, *t, trafico, "unpaid", QStringLiteral("Gastos de aparcamiento abonados por transferencia."),
            1, QStringLiteral("Incidencia de pago"),
            { { "created_at", ago(60 * 30) }, { "status", "pending_confirmation" },
                { "seen_by", QJsonArray { trafico, owner } } });
    }
}

} // namespace quorvane::devserver
