/*
 * Passes texts through one process-wide, replaceable translator function.
 */
#include "platform/platform_text.h"

namespace quorvane {

namespace {

std::function<QString(const QString &)> &translator()
{
    static std::function<QString(const QString &)> t;
    return t;
}

} // namespace

QString platformTr(const char *spanishText)
{
    const QString text = QString::fromUtf8(spanishText);
    // An empty std::function tests false, both before a translator is installed and after an empty
    // one is set.
    if (const auto &t = translator())
        return t(text);
    return text;
}

void setPlatformTranslator(std::function<QString(const QString &)> t)
{
    translator() = std::move(t);
}

} // namespace quorvane
