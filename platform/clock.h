#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace quorvane {

// The one source of "now" for the whole application. Wall time is UTC; the monotonic reading serves cooldowns and
// deadlines and never jumps when the wall clock (or a test) changes the date.
class Clock
{
public:
    static QDateTime now();
    static qint64 monotonicMs();

    // Test controls. setNowForTesting freezes the wall clock at the given moment; advanceForTesting moves both the
    // wall clock and the monotonic reading forward; resetForTesting returns to the real clocks.
    static void setNowForTesting(const QDateTime &now);
    static void advanceForTesting(qint64 ms);
    static void resetForTesting();
};

} // namespace quorvane
