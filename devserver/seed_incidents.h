#pragma once

// The demo incidents and the store the incident endpoints share with the trip endpoints.

#include <QJsonObject>
#include <QString>

namespace quorvane::devserver {

class SeedData;
struct SeedTrip;

// The demo incidents of both companies.
void seedIncidents(SeedData &seed);
// Raises an incident of `kind` on the trip for `reporterId`; returns the stored incident.
QJsonObject raiseIncident(SeedData &seed, const SeedTrip &trip, int reporterId, const QString &kind,
    const QString &details, int priority, const QString &label = {}, const QJsonObject &extra = {});

} // namespace quorvane::devserver
