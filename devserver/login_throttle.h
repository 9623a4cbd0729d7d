#pragma once

// Lock-out after repeated failed password checks. Failures are counted per key (company code and user name, or a
// member); the fifth failure in a row locks the key for a while, during which every attempt is refused without
// looking at the password. A success clears the count. Unknown user names are counted like known ones, so the
// answers never tell whether an account exists.

#include <QDateTime>
#include <QHash>
#include <QString>

namespace quorvane::devserver {

class LoginThrottle
{
public:
    static constexpr int kMaxFailures = 5;

    explicit LoginThrottle(int lockSeconds = 60);

    // Seconds left of the key's lock-out, 0 when the key is not locked.
    int lockedFor(const QString &key) const;
    // Counts a failure; returns the seconds of the lock-out it started, 0 when it started none.
    int recordFailure(const QString &key);
    void recordSuccess(const QString &key);

private:
    struct Entry
    {
        int failures = 0;
        qint64 lockedUntilMs = 0;
        qint64 lastFailureMs = 0;
    };

    int m_lockSeconds;
    QHash<QString, Entry> m_entries;
};

} // namespace quorvane::devserver
