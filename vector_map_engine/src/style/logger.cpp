/*
 * Implements a logger that drops its texts, shared by all callers of discard, and one that
 * collects them.
 */
#include "logger.h"

namespace vme {

namespace {

class DiscardingLogger : public Logger
{
public:
    void log(const QString &) override { }
};

} // namespace

Logger::~Logger() = default;

Logger &Logger::discard()
{
    static DiscardingLogger logger;
    return logger;
}

void CollectingLogger::log(const QString &text)
{
    m_messages.append(text);
}

} // namespace vme
