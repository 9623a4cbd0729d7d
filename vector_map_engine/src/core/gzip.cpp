/*
 * Recognises gzip data and inflates it in steps of up to 64 KiB, checking the size limit before
 * each append so that the output never grows past it.
 */
#include "core/gzip.h"

#include <zlib.h>

#include <string>

namespace vme {

bool isGzip(const QByteArray &bytes)
{
    // The size test comes first, so input shorter than two bytes is never indexed.
    return bytes.size() >= 2 && quint8(bytes[0]) == 0x1f && quint8(bytes[1]) == 0x8b;
}

QByteArray gunzip(const QByteArray &bytes, std::int64_t maxOutputBytes)
{
    if (!isGzip(bytes))
        throw GzipError("not a gzip stream");
    z_stream stream {};
    // 16 + MAX_WBITS: gzip framing only.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw GzipError("gzip decoder unavailable");
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    QByteArray out;
    char buffer[65536];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            const std::string message = stream.msg ? stream.msg : "corrupt gzip data";
            inflateEnd(&stream);
            throw GzipError(status == Z_BUF_ERROR ? std::string("truncated gzip data") : message);
        }
        const auto produced = qsizetype(sizeof buffer - stream.avail_out);
        // With a limit of 100000, a full first chunk (65536) is kept, and a full second one
        // (131072 in total) throws before it is appended.
        if (out.size() + produced > maxOutputBytes) {
            inflateEnd(&stream);
            throw GzipError("decompressed data larger than " + std::to_string(maxOutputBytes) + " bytes");
        }
        out.append(buffer, produced);
        // Input that ends early is caught here if the last call consumed it without producing
        // output; otherwise the next inflate call can make no progress and returns Z_BUF_ERROR,
        // handled above.
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            throw GzipError("truncated gzip data");
        }
    }
    inflateEnd(&stream);
    return out;
}

} // namespace vme
