// The live fleet of the dispatcher's map: fleet rows, live positions, the truck catalog, a shift's detail and zone
// events, computed from the demo fleet at the time of the request (traffic members only, own company only), and the
// company's places (routes_pins.cpp). The fleet answers carry the backend's Date, by which the client corrects its clock for the
// freshness checks.

#include "devserver/dev_server.h"

#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_fleet.h"

#include <httplib.h>

#include <QJsonArray>
#include <QLocale>

#include <algorithm>

namespace quorvane::devserver {

namespace {

using namespace shell;

void stampDate(DevServer &server, httplib::Response &res)
{
    const QString date
        = QLocale::c().toString(server.seed().now().toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    res.set_header("Date", date.toStdString());
}

void vehicles(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const QDateTime now = server.seed().now();
    QJsonArray list;
    for (const DemoTruck &truck : demoFleet(server.seed(), caller->company->id)) {
        if (truck.mode != DemoTruck::Mode::Parked)
            list.append(demoFleetRow(truck, now));
    }
    stampDate(server, res);
    sendJson(res, 200, list);
}

void livePositions(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const QDateTime now = server.seed().now();
    QJsonArray list;
    for (const DemoTruck &truck : demoFleet(server.seed(), caller->company->id)) {
        if (truck.mode != DemoTruck::Mode::Parked && truck.mode != DemoTruck::Mode::Pending)
            list.append(demoLiveRow(truck, now));
    }
    stampDate(server, res);
    sendJson(res, 200, list);
}

const DemoTruck *findShift(const QList<DemoTruck> &fleet, const std::string &id)
{
    const QString shift = QString::fromStdString(id);
    for (const DemoTruck &truck : fleet) {
        if (truck.shiftId == shift)
            return &truck;
    }
    return nullptr;
}

void shiftDetail(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const QList<DemoTruck> fleet = demoFleet(server.seed(), caller->company->id);
    const DemoTruck *truck = findShift(fleet, req.matches[1]);
    if (!truck)
        return sendError(res, 404, texts::notFound);
    stampDate(server, res);
    sendJson(res, 200, demoShiftDetail(*truck, server.seed().now()));
}

void zoneEvents(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const QList<DemoTruck> fleet = demoFleet(server.seed(), caller->company->id);
    if (!findShift(fleet, req.matches[1]))
        return sendError(res, 404, texts::notFound);
    sendJson(res, 200, QJsonArray());
}

// GET /imagery/{source}/...: generated aerial-looking tiles for the satellite view, for every tile template and
// WMS GetMap address of the mosaic and the national sources. A 256-pixel binary PPM whose texture follows the
// request (tile or box), tinted per source so the national layer stands out from the mosaic.
void imagery(DevServer &, const httplib::Request &req, httplib::Response &res)
{
    const std::string source = req.matches[1];
    std::string seedText = req.path;
    for (const auto &[key, value] : req.params)
        seedText += key + "=" + value + "&";
    quint32 seed = 2166136261u;
    for (const unsigned char c : seedText)
        seed = (seed ^ c) * 16777619u;
    const bool mosaic = source == "mosaic";
    const int baseR = mosaic ? 96 : 120, baseG = mosaic ? 112 : 118, baseB = mosaic ? 78 : 92;
    constexpr int size = 256;
    std::string body = "P6\n256 256\n255\n";
    body.reserve(body.size() + size * size * 3);
    quint32 state = seed;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 27) - 16;
            const int field = int(((seed >> ((x / 64 + y / 64) % 24)) & 7)) * 6;
            const bool track = (x % 64 == 0) || (y % 64 == 0);
            const int r = track ? 170 : baseR + field + noise;
            const int g = track ? 164 : baseG + field / 2 + noise;
            const int b = track ? 150 : baseB + noise;
            body.push_back(char(std::clamp(r, 0, 255)));
            body.push_back(char(std::clamp(g, 0, 255)));
            body.push_back(char(std::clamp(b, 0, 255)));
        }
    }
    res.status = 200;
    res.set_content(body, "image/x-portable-pixmap");
}

} // namespace

void registerFleetRoutes(DevServer &server)
{
    server.get("/fleet/vehicles", vehicles);
    server.get("/fleet/live-positions", livePositions);
    server.get(R"(/fleet/shifts/([^/]+))", shiftDetail);
    server.get(R"(/fleet/shifts/([^/]+)/zone-events)", zoneEvents);
    server.get(R"(/imagery/([a-z]+)/.*)", imagery);
    server.get(R"(/imagery/([a-z]+)/?)", imagery);
}

} // namespace quorvane::devserver
