#include "archive_server.h"

using namespace quorvane::test;

std::pair<qint64, qint64> requestedRange(const FakeRequest &request)
{
    const QByteArray value = request.header("range");
    if (!value.startsWith("bytes="))
        return { -1, -1 };
    const QList<QByteArray> parts = value.mid(6).split('-');
    if (parts.size() != 2)
        return { -1, -1 };
    return { parts[0].toLongLong(), parts[1].toLongLong() };
}

void ArchiveServer::install(FakeBackend &backend, const QString &path, const QByteArray &body) const
{
    backend.on(QStringLiteral("GET"), path, [mode = mode, body](const FakeRequest &request) {
        const auto [from, to] = requestedRange(request);
        const auto current = RangeMode(mode->load());
        if (current == RangeMode::Fail500)
            return FakeResponse::bytes(500, "text/plain", "broken");
        if (from < 0 || current == RangeMode::Ignore)
            return FakeResponse::bytes(200, "application/octet-stream", body);
        if (current == RangeMode::Refuse416)
            return FakeResponse::bytes(416, "text/plain", "no ranges");
        if (from >= body.size())
            return FakeResponse::bytes(416, "text/plain", "beyond the end");
        const qint64 end = std::min<qint64>(to, body.size() - 1);
        QByteArray slice = body.mid(from, end - from + 1);
        if (current == RangeMode::Short)
            slice.chop(1);
        return FakeResponse::bytes(206, "application/octet-stream", slice)
            .withHeader("Content-Range", QStringLiteral("bytes %1-%2/%3").arg(from).arg(end).arg(body.size()).toUtf8());
    });
}
