#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace quorvane {

// The last decoded answer of a few reads, by read key, so that a poll whose answer arrives byte for byte as before
// gets the value decoded then instead of decoding it again. The value is shared with the earlier caller, so a page
// that compares it with what it shows finds every row unchanged at once. Bounded by entries and by bytes held; the
// read used longest ago goes first.
class RepeatedAnswers
{
public:
    static constexpr int maxEntries = 16;
    static constexpr qsizetype maxBytes = 8'000'000; // bodies held, all entries together

    // The value stored under `key` when `body` is exactly the body it was decoded from.
    std::optional<QJsonValue> find(const QString &key, const QByteArray &body);
    // Keeps `value` decoded from `body` under `key`, replacing what the key held. A body over maxBytes is not kept.
    void store(const QString &key, const QByteArray &body, const QJsonValue &value);
    void clear();

    int size() const { return int(m_entries.size()); }
    qsizetype bytes() const { return m_bytes; }

private:
    struct Entry
    {
        QString key;
        QByteArray body;
        QJsonValue value;
    };
    void remove(qsizetype at);

    QList<Entry> m_entries; // the read used last first
    qsizetype m_bytes = 0;
};

} // namespace quorvane
