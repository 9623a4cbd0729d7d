/*
 * Keeps decoded answers in a short list searched linearly and ordered by last use: find() moves a
 * hit to the front, store() adds there and evicts from the back. Insertions and removals adjust
 * the byte total together with the list.
 */
#include "quorvane/api/repeated_answers.h"

namespace quorvane {

std::optional<QJsonValue> RepeatedAnswers::find(const QString &key, const QByteArray &body)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).key != key)
            continue;
        if (m_entries.at(i).body != body)
            return std::nullopt;
        if (i > 0)
            m_entries.move(i, 0);
        return m_entries.first().value;
    }
    return std::nullopt;
}

void RepeatedAnswers::store(const QString &key, const QByteArray &body, const QJsonValue &value)
{
    // Dropped before the size check, so an oversized new body leaves no outdated value behind.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).key == key) {
            remove(i);
            break;
        }
    }
    if (body.size() > maxBytes)
        return;
    m_entries.prepend(Entry { key, body, value });
    m_bytes += body.size();
    while (m_entries.size() > maxEntries || m_bytes > maxBytes)
        remove(m_entries.size() - 1);
}

void RepeatedAnswers::clear()
{
    m_entries.clear();
    m_bytes = 0;
}

void RepeatedAnswers::remove(qsizetype at)
{
    m_bytes -= m_entries.at(at).body.size();
    m_entries.removeAt(at);
}

} // namespace quorvane
