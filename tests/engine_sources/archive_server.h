#pragma once

#include "support/fake_backend.h"

#include <QByteArray>

#include <atomic>
#include <memory>

// Serves one byte blob the way differently behaved servers answer range requests.
enum class RangeMode {
    Honour, // 206 with exactly the range
    Ignore, // 200 with the whole body
    Short, // 206 with one byte less than asked
    Refuse416, // 416 to every range request, 200 to a plain GET
    Fail500, // 500 to everything
};

struct ArchiveServer
{
    std::shared_ptr<std::atomic<int>> mode = std::make_shared<std::atomic<int>>(int(RangeMode::Honour));
    void setMode(RangeMode m) { mode->store(int(m)); }
    // Adds a GET route at `path` serving `body`.
    void install(quorvane::test::FakeBackend &backend, const QString &path, const QByteArray &body) const;
};

// The requested range "bytes=a-b" of a request, or (-1, -1).
std::pair<qint64, qint64> requestedRange(const quorvane::test::FakeRequest &request);
