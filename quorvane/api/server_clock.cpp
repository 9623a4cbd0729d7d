#include "quorvane/api/server_clock.h"

#include "platform/clock.h"

#include <QLocale>

#include <atomic>

namespace quorvane {

namespace {

std::atomic<qint64> offset { 0 };

int digits(QByteArrayView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The preferred HTTP date form ("Sun, 06 Nov 1994 08:49:37 GMT"), which every answer carries, read directly: the
// locale's date parser costs more than the rest of a small answer's handling. Anything else (another form, a weekday
// that does not match the date, an impossible time) is left to the general parsers.
QDateTime imfFixdate(QByteArrayView text)
{
    static constexpr const char *days[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    static constexpr const char *months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    if (text.size() != 29 || text.sliced(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' '
        || text[19] != ':' || text[22] != ':' || text.sliced(25) != " GMT")
        return {};
    int month = 0;
    while (month < 12 && text.sliced(8, 3) != months[month])
        ++month;
    const int day = digits(text, 5, 2), year = digits(text, 12, 4);
    const int hour = digits(text, 17, 2), minute = digits(text, 20, 2), second = digits(text, 23, 2);
    if (month == 12 || day < 0 || year < 0 || hour < 0 || minute < 0 || second < 0)
        return {};
    const QDate date(year, month + 1, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid() || text.first(3) != days[date.dayOfWeek() - 1])
        return {};
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

void ServerClock::noteDate(const QByteArray &httpDate)
{
    QDateTime at = imfFixdate(QByteArrayView(httpDate).trimmed());
    if (!at.isValid()) {
        const QString text = QString::fromLatin1(httpDate).trimmed();
        at = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        if (at.isValid())
            at.setTimeSpec(Qt::UTC);
        else
            at = QDateTime::fromString(text, Qt::RFC2822Date);
    }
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
