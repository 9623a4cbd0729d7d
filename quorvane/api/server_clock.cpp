#include "quorvane/api/server_clock.h"

#include "platform/clock.h"

#include <QLocale>

#include <atomic>

namespace quorvane {

namespace {

std::atomic<qint64> offset { 0 };

} // namespace

void ServerClock::noteDate(const QByteArray &httpDate)
{
    const QString text = QString::fromLatin1(httpDate).trimmed();
    QDateTime at = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (at.isValid())
        at.setTimeSpec(Qt::UTC);
    else
        at = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!at.isValid())
        return;
    // The header counts whole seconds: its middle is the best guess of the backend's time.
    offset = Clock::now().msecsTo(at.addMSecs(500));
}

qint64 ServerClock::offsetMs()
{
    return offset;
}

QDateTime ServerClock::now()
{
    return Clock::now().addMSecs(offset);
}

void ServerClock::resetForTesting()
{
    offset = 0;
}

} // namespace quorvane
