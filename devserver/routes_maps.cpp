#include "devserver/dev_server.h"
#include "devserver/routes.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <mutex>

namespace quorvane::devserver {

namespace {

// The demo region's archive, written by the build (tools/demo-tiles) beside the build folder's other outputs and
// read once.
const std::string *demoArchive()
{
    static std::once_flag once;
    static std::string bytes;
    static bool loaded = false;
    std::call_once(once, [] {
        const QStringList candidates { QCoreApplication::applicationDirPath()
                + QStringLiteral("/../maps/quorvane-demo.pmtiles"),
            QStringLiteral(QUORVANE_DEVSERVER_MAP_TILES) };
        for (const QString &path : candidates) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray data = file.readAll();
                bytes.assign(data.constData(), std::size_t(data.size()));
                loaded = !bytes.empty();
                if (loaded)
                    break;
            }
        }
    });
    return loaded ? &bytes : nullptr;
}

} // namespace

void registerMapRoutes(DevServer &server)
{
    // The base map's vector tiles as one PMTiles archive, read by byte ranges. Public like any tile service.
    server.get("/maps/quorvane-demo\\.pmtiles", [](const httplib::Request &, httplib::Response &res) {
        const std::string *archive = demoArchive();
        if (!archive) {
            sendError(res, 404, QStringLiteral("Not Found"));
            return;
        }
        res.set_header("Cache-Control", "public, max-age=3600");
        // The server answers a Range request with 206 and the requested bytes of this content.
        res.set_content(*archive, "application/octet-stream");
    });
}

} // namespace quorvane::devserver
