/*
 * Answers the trip routes from JSON that the test fills in, so pages can be driven without a real
 * server. The constructor registers the handlers; they read the fields at request time, so a
 * change made through with() shows in the next answer. A progress post writes a time into the
 * stored stop, and later reads return it. A work-order patch is only recorded.
 */
#pragma once

// A small trip model behind the in-process fake backend: the day's trips with their stops, the upcoming ones, the
// cartas de porte, the GPS trace, the stop steps and the work order. Handlers run on the backend's threads, so
// everything they share with the test goes through the mutex; delays are set per route.

#include "api/api_test_support.h"

#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>

namespace quorvane::test {

// The handlers hold a pointer to this object, so it has to outlive the requests, and the fixture
// has to outlive it.
struct TripsBackend
{
    explicit TripsBackend(ApiFixture &f) : backend(f.backend)
    {
        backend.on("GET", "/trips", [this](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            // One route serves two lists, and the mere presence of the parameter selects the
            // upcoming one. Those reads do not change dayReads or lastDay.
            if (r.query.contains("upcoming_after")) {
                if (upcomingFails)
                    return FakeResponse::json(500, QJsonObject { { "detail", "fallo" } }).withDelay(upcomingDelayMs);
                return FakeResponse::json(200, upcoming).withDelay(upcomingDelayMs);
            }
            ++dayReads;
            lastDay = r.query.value("day");
            QJsonArray list = dayTrips;
            // Once perDay has an entry it replaces dayTrips for this route, and a day without a
            // key gives an empty list. Single trips and progress still use dayTrips.
            if (!perDay.isEmpty())
                list = perDay.value(lastDay).toArray();
            return FakeResponse::json(200, list).withDelay(dayDelayMs);
        });
        backend.on("GET", "/trips/{id}", [this](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            // An unknown id is answered with 200 and an empty object, not with 404.
            return FakeResponse::json(200, tripRecord(r.pathParam("id"))).withDelay(tripDelayMs);
        });
        backend.on("GET", "/trips/{id}/stops", [this](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, tripRecord(r.pathParam("id")).value("stops").toArray());
        });
        backend.on("GET", "/trips/{id}/deca", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, carta ? QJsonArray { QJsonObject { { "id", 1 } } } : QJsonArray {})
                .withDelay(decaDelayMs);
        });
        backend.on("GET", "/trips/{id}/deca/current", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, carta ? QJsonArray { QJsonObject { { "id", 1 } } } : QJsonArray {});
        });
        backend.on("GET", "/trips/{id}/gps-trace", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "points", QJsonArray {} } });
        });
        backend.on("POST", "/trips/{id}/stops/{stop}/progress", [this](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            const QString action = r.jsonObject().value("action").toString();
            // Any action other than "arrived" and "start" counts as a finish, and the order of
            // steps is not checked.
            const QString key = action == "arrived" ? "arrived_at" : action == "start" ? "started_at" : "finished_at";
            for (QJsonValueRef t : dayTrips) {
                QJsonObject trip = t.toObject();
                // Going through a variant lets a numeric id 101 match the text "101" from the
                // path.
                if (trip.value("id").toVariant().toString() != r.pathParam("id"))
                    continue;
                QJsonArray stops = trip.value("stops").toArray();
                for (QJsonValueRef s : stops) {
                    QJsonObject stop = s.toObject();
                    if (stop.value("id").toVariant().toString() == r.pathParam("stop"))
                        stop.insert(key, "2026-03-07T09:30:00Z");
                    // toObject and toArray give copies, so the change must be written back at each
                    // level: stop, stops, trip. Leaving one out loses the time.
                    s = stop;
                }
                trip.insert("stops", stops);
                t = trip;
            }
            return FakeResponse::json(200, QJsonObject {}).withDelay(progressDelayMs);
        });
        backend.on("GET", "/trip-work-order", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, workOrder);
        });
        backend.on("PATCH", "/trip-work-order", [this](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            // workOrder stays as it is, so the next read still gives revision 3 unless the test
            // changes it.
            patched.append(r.jsonObject());
            return FakeResponse::json(200, QJsonObject {});
        });
    }

    // The caller must already hold the mutex; locking here as well would deadlock, because QMutex
    // is not recursive.
    QJsonObject tripRecord(const QString &id) const
    {
        for (const QJsonValue &t : dayTrips)
            if (t.toObject().value("id").toVariant().toString() == id)
                return t.toObject();
        return {};
    }

    // For the test's side of the shared fields. The function passed in must not call with() again,
    // for the same reason.
    template<typename F> void with(F f)
    {
        QMutexLocker lock(&mutex);
        f();
    }

    // Counts requests whose method and whole path are equal to those given.
    int count(const QString &method, const QString &path) const
    {
        int n = 0;
        for (const FakeRequest &r : backend.requests())
            n += r.method == method && r.path == path;
        return n;
    }

    FakeBackend &backend;
    QMutex mutex;
    QJsonArray dayTrips;
    QJsonObject perDay; // day text -> list, when set
    QJsonArray upcoming;
    bool upcomingFails = false;
    bool carta = true;
    int dayReads = 0;
    QString lastDay;
    int dayDelayMs = 0;
    int upcomingDelayMs = 0;
    int tripDelayMs = 0;
    int decaDelayMs = 0;
    int progressDelayMs = 0;
    QJsonObject workOrder { { "revision", 3 } };
    QList<QJsonObject> patched;
};

} // namespace quorvane::test
