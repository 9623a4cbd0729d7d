/*
 * Serves one byte blob over GET in the manner the current RangeMode asks for. The handler shares
 * the atomic mode with its ArchiveServer and reads it on each request, so a test can switch
 * behaviour after install.
 */
#include "archive_server.h"

using namespace quorvane::test;

std::pair<qint64, qint64> requestedRange(const FakeRequest &request)
{
    const QByteArray value = request.header("range");
    if (!value.startsWith("bytes="))
        return { -1, -1 };
    const QList<QByteArray> parts = value.mid(6).split('-');
    // Several ranges, as in "bytes=0-1,5-6", split into three parts and count as no range.
    if (parts.size() != 2)
        return { -1, -1 };
    return { parts[0].toLongLong(), parts[1].toLongLong() };
}

void ArchiveServer::install(FakeBackend &backend, const QString &path, const QByteArray &body) const
{
    backend.on(QStringLiteral("GET"), path, [mode = mode, body](const FakeRequest &request) {
        const auto [from, to] = requestedRange(request);
        const auto current = RangeMode(mode->load());
        // Fail500 comes before the range check because it also hits plain GETs; Refuse416 comes
        // after it, so they still get the body.
        if (current == RangeMode::Fail500)
            return FakeResponse::bytes(500, "text/plain", "broken");
        if (from < 0 || current == RangeMode::Ignore)
            return FakeResponse::bytes(200, "application/octet-stream", body);
        if (current == RangeMode::Refuse416)
            return FakeResponse::bytes(416, "text/plain", "no ranges");
        FakeResponse answer = FakeResponse::byteRange(request, body);
        if (current == RangeMode::Short && answer.status == 206)
            answer.body.chop(1); // the range announced, one byte less sent
        return answer;
    });
}
