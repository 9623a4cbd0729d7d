/*
 * Masks credential values in a single regular-expression replacement over a copy of the text.
 */
#include "core/redact_keys.h"

#include <QRegularExpression>

namespace vme {

QString redactKeys(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(([?&](?:key|apikey|api_key|access_token|token)=)[^&#\s)]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    // Group 1 restores the separator and name: "?key=abc&z=5" becomes "?key=***&z=5". An empty
    // value does not match.
    result.replace(pattern, QStringLiteral("\\1***"));
    return result;
}

} // namespace vme
