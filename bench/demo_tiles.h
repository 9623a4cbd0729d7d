#pragma once

// The demo region's tile archive served by a loopback backend of the benchmark's own, at the place a development
// build gives the base map's tiles, whatever this build's own address: benchmarks of the map never need the network.

#include "quorvane/maps/pale_map_layer.h"
#include "support/fake_backend.h"

#include <QScopeGuard>

namespace quorvane::benchkit {

// Serves `archive` from `backend` and points the base map at it; the returned guard puts the base map back.
[[nodiscard]] inline auto serveDemoTiles(quorvane::test::FakeBackend &backend, const QByteArray &archive)
{
    using quorvane::test::FakeBackend;
    using quorvane::test::FakeRequest;
    using quorvane::test::FakeResponse;
    backend.on(QStringLiteral("GET"), QStringLiteral("/maps/quorvane-demo.pmtiles"),
        [archive](const FakeRequest &request) { return FakeResponse::byteRange(request, archive); });
    const QString buildBackend = QStringLiteral("https://127.0.0.1:18443/api");
    PaleMapLayer::setBuildTiles(PaleMapLayer::BuildTiles {
        QStringLiteral("pmtiles://") + buildBackend + QStringLiteral("/maps/quorvane-demo.pmtiles"), buildBackend });
    PaleMapLayer::setApplicationBackend(backend.baseUrl().toString(), FakeBackend::caCertificatePem());
    return qScopeGuard([] {
        PaleMapLayer::setBuildTiles(std::nullopt);
        PaleMapLayer::setApplicationBackend(QString(), std::nullopt);
    });
}

} // namespace quorvane::benchkit
