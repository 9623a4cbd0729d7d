#pragma once

#include <QString>

namespace vme {

// Masks credentials in a URL or in a text that holds URLs: the value of every query parameter named key, apikey,
// api_key, access_token or token (any letter case, directly after "?" or "&") becomes "***". Every URL that goes
// into a diagnostic or an exception text passes through here first.
QString redactKeys(const QString &text);

} // namespace vme
