// The recorded side of a trip: the road-matched trace, the stored route image, the schedule report and its PDF.
// Only who may see the trip reaches any of them (404 otherwise, as for the trip itself).

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_records.h"

#include <httplib.h>

#include <QImage>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace recordTexts {
// The 5 MB in this text is only wording. The size check in snapshotUpload uses maxRouteImageBytes,
// so a change to either needs the other.
constexpr const char *badImage = "La imagen de la ruta debe ser un PNG de hasta 5 MB.";
constexpr const char *staleImage = "La ruta o el estilo del mapa han cambiado.";
constexpr const char *staleReport = "El informe ha cambiado. Vuelve a descargarlo.";
} // namespace recordTexts

// Shared entry step of the handlers: the caller is resolved first, then the trip named by the
// first path group. Handlers return on null without writing anything, so the reply has to be in
// res by then.
SeedTrip *tripOf(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    return caller ? visibleTrip(server, *caller, req.matches[1], res) : nullptr;
}

// Looks for a multipart part first, then for an ordinary parameter, so the same handler can read
// either form encoding. A missing field and an empty one both come back as an empty string, which
// callers test with isEmpty().
QString formText(const httplib::Request &req, const char *name)
{
    if (req.has_file(name))
        return QString::fromStdString(req.get_file_value(name).content);
    if (req.has_param(name))
        return QString::fromStdString(req.get_param_value(name));
    return {};
}

void roadTraceRoute(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    if (const SeedTrip *trip = tripOf(server, req, res))
        sendJson(res, 200, roadTrace(server.seed(), *trip, server.seed().now()));
}

// Recomputes the trace on each call, so the hash follows the seed data as it is now. If the trace
// has no trace_hash, the result is empty.
QString currentTraceHash(DevServer &server, const SeedTrip &trip)
{
    return recordedGpsTrace(server.seed(), trip).value("trace_hash").toString();
}

void snapshotCheck(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const SeedTrip *trip = tripOf(server, req, res);
    if (!trip)
        return;
    const QString style = QString::fromStdString(req.get_param_value("style_version"));
    const auto stored = recordsStore().images.constFind(trip->id);
    // The end check must stay first, since the iterator may only be dereferenced when an entry was
    // found. Images are looked up by trip id alone, so the style is compared afterwards.
    const bool available = stored != recordsStore().images.constEnd() && stored->styleVersion == style;
    QJsonObject answer { { "available", available } };
    // This is the hash saved with the image at upload, not one computed now.
    if (available)
        answer.insert("trace_hash", stored->traceHash);
    sendJson(res, 200, answer);
}

void snapshotImage(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const SeedTrip *trip = tripOf(server, req, res);
    if (!trip)
        return;
    const QString style = QString::fromStdString(req.get_param_value("style_version"));
    const auto stored = recordsStore().images.constFind(trip->id);
    // No image and an image in another style give the same 404, matching the cases where
    // snapshotCheck answers available false.
    if (stored == recordsStore().images.constEnd() || stored->styleVersion != style) {
        sendError(res, 404, QString::fromLatin1(texts::notFound));
        return;
    }
    res.status = 200;
    // The std::string is built with the array's length, so zero bytes inside the PNG survive.
    res.set_content(stored->png.toStdString(), "image/png");
}

void snapshotUpload(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const SeedTrip *trip = tripOf(server, req, res);
    if (!trip)
        return;
    if (!req.is_multipart_form_data() || !req.has_file("file")) {
        sendValidation(res, QStringLiteral("file"), QString::fromUtf8(recordTexts::badImage));
        return;
    }
    const QByteArray png = QByteArray::fromStdString(req.get_file_value("file").content);
    // Only what the bytes prove counts: a PNG that decodes, within the size limit.
    if (png.size() > maxRouteImageBytes || sniffedType(png, { QStringLiteral("image/png") }).isEmpty()
        || QImage::fromData(png, "PNG").isNull()) {
        sendValidation(res, QStringLiteral("file"), QString::fromUtf8(recordTexts::badImage));
        return;
    }
    // The hash and style say which trace and map style the picture was drawn from. They are read
    // only once the image itself has passed.
    const QString traceHash = formText(req, "trace_hash");
    const QString style = formText(req, "style_version");
    // The explicit empty test matters because currentTraceHash can also be empty, and two empty
    // strings would otherwise match. If the trace changed after the client drew it, say from hash
    // A to B, an upload carrying A gets 409 and nothing is stored.
    if (traceHash.isEmpty() || traceHash != currentTraceHash(server, *trip)
        || style != QString::fromLatin1(routeStyleVersion)) {
        sendError(res, 409, QString::fromUtf8(recordTexts::staleImage));
        return;
    }
    recordsStore().images.insert(trip->id, StoredRouteImage { png, traceHash, style });
    sendJson(res, 200, QJsonObject { { "available", true }, { "trace_hash", traceHash } });
}

void schedule(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const SeedTrip *trip = tripOf(server, req, res);
    if (!trip)
        return;
    // An absent parameter counts as "false". The comparison is exact, so "1" or "True" is rejected
    // as a validation error.
    const std::string include = req.has_param("include_route") ? req.get_param_value("include_route") : "false";
    if (include != "true" && include != "false") {
        sendValidation(res, QStringLiteral("include_route"), QStringLiteral("Se esperaba un valor verdadero o falso."),
            QStringLiteral("bool_parsing"));
        return;
    }
    sendJson(res, 200, scheduleReport(server.seed(), *trip, include == "true", server.seed().now()));
}

void schedulePdfRoute(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const SeedTrip *trip = tripOf(server, req, res);
    if (!trip)
        return;
    const QString language = formText(req, "language");
    if (!scheduleLanguage(language)) {
        sendValidation(res, QStringLiteral("language"), QString::fromUtf8(errors::badLanguage));
        return;
    }
    const QString requireMap = formText(req, "require_map");
    if (!requireMap.isEmpty() && requireMap != QLatin1String("false") && requireMap != QLatin1String("true")) {
        sendValidation(res, QStringLiteral("require_map"), QStringLiteral("Se esperaba un valor verdadero o falso."),
            QStringLiteral("bool_parsing"));
        return;
    }
    // The report is rebuilt for this request, without the route and at the current seed time. The
    // client's report_hash has to match this rebuild.
    const QJsonObject report = scheduleReport(server.seed(), *trip, false, server.seed().now());
    const QString hash = formText(req, "report_hash");
    if (hash.isEmpty() || hash != report.value("report_hash").toString()) {
        sendError(res, 409, QString::fromUtf8(recordTexts::staleReport));
        return;
    }
    // Rendered from the same object whose hash was just compared, so the PDF shows the data the
    // client confirmed. An empty result is treated as failure.
    const QByteArray pdf = schedulePdf(report, language);
    if (pdf.isEmpty()) {
        sendError(res, 500, QStringLiteral("No se pudo descargar el PDF."));
        return;
    }
    res.status = 200;
    // Trip 7 downloads as horario-7.pdf.
    res.set_header("Content-Disposition", "attachment; filename=\"horario-" + std::to_string(trip->id) + ".pdf\"");
    res.set_content(pdf.toStdString(), "application/pdf");
}

} // namespace

void registerRecordRoutes(DevServer &server)
{
    // The first group in each pattern must stay the trip id, because tripOf reads req.matches[1].
    server.get(R"(/trips/([^/]+)/road-trace)", roadTraceRoute);
    server.get(R"(/trips/([^/]+)/route-snapshot)", snapshotCheck);
    server.get(R"(/trips/([^/]+)/route-snapshot/image)", snapshotImage);
    server.post(R"(/trips/([^/]+)/route-snapshot)", snapshotUpload);
    server.get(R"(/trips/([^/]+)/horario)", schedule);
    server.post(R"(/trips/([^/]+)/horario/pdf)", schedulePdfRoute);
}

} // namespace quorvane::devserver
