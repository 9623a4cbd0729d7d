#pragma once

#include <QByteArray>

#include <cstdint>
#include <stdexcept>

namespace vme {

class GzipError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// True when the bytes start with the gzip signature 1F 8B.
bool isGzip(const QByteArray &bytes);

// Decodes one gzip stream (RFC 1952). Throws GzipError on corrupt input and when the plain bytes would exceed
// `maxOutputBytes`.
QByteArray gunzip(const QByteArray &bytes, std::int64_t maxOutputBytes = 64 * 1024 * 1024);

} // namespace vme
