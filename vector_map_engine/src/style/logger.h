#pragma once

#include <QString>
#include <QStringList>

namespace vme {

// The engine's diagnostics sink. Every part of the engine that reports something receives one and writes plain
// texts to it; there are no levels. The application passes a logger that discards every text.
class Logger
{
public:
    virtual ~Logger();
    virtual void log(const QString &text) = 0;

    // A shared logger that drops every text.
    static Logger &discard();
};

// Keeps every text in order; for tools and tests.
class CollectingLogger : public Logger
{
public:
    void log(const QString &text) override;
    const QStringList &messages() const { return m_messages; }
    void clear() { m_messages.clear(); }

private:
    QStringList m_messages;
};

} // namespace vme
