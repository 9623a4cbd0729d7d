#pragma once

#include <QString>

namespace quorvane {

// Builds backend paths from data. Every id, code or name placed in a path goes through segment(), so that a "/",
// "?", "#", "%" or ".." inside a value can never change which resource a request reaches.
class ApiPath
{
public:
    // The value percent-encoded as one path segment: everything but A-Z a-z 0-9 - . _ ~ is encoded, "/" included.
    // "." and ".." are encoded too, so that a value never names the current or the parent folder.
    static QString segment(const QString &value);
    // The value percent-encoded for a query string item ("&", "=", "+", "#" included).
    static QString query(const QString &value);
};

} // namespace quorvane
