#include "support/held_answer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <QList>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvane::test {

struct HeldAnswer::State
{
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    int held = 0;
    int received = 0;
    QMetaObject::Connection counting;
};

HeldAnswer::HeldAnswer(FakeBackend &backend, const QString &method, const QString &pathPattern, FakeResponse answer)
    : m_state(std::make_shared<State>())
{
    const std::shared_ptr<State> state = m_state;
    backend.on(method, pathPattern, [state, answer](const FakeRequest &) {
        std::unique_lock lock(state->mutex);
        ++state->held;
        // A test that never releases does not keep the backend's thread forever.
        state->released.wait_for(lock, std::chrono::seconds(60), [&state]() { return state->open; });
        return answer;
    });
}

HeldAnswer::~HeldAnswer()
{
    QObject::disconnect(m_state->counting);
    std::lock_guard lock(m_state->mutex);
    m_state->open = true;
    m_state->released.notify_all();
}

bool HeldAnswer::waitUntilHeld(int timeoutMs) const
{
    return QTest::qWaitFor([this]() { return heldCount() > 0; }, timeoutMs);
}

int HeldAnswer::heldCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->held;
}

void HeldAnswer::release(QNetworkAccessManager *network)
{
    if (network) {
        const std::shared_ptr<State> state = m_state;
        // Connected before the answer can arrive; the manager's signal comes before the reply's own, so the count
        // is read once control is back in the event loop, after the awaiting code ran.
        m_state->counting = QObject::connect(network, &QNetworkAccessManager::finished, network,
            [state](QNetworkReply *) { ++state->received; });
    }
    std::lock_guard lock(m_state->mutex);
    m_state->open = true;
    m_state->released.notify_all();
}

bool HeldAnswer::waitUntilReceived(int n, int timeoutMs) const
{
    const std::shared_ptr<State> state = m_state;
    return QTest::qWaitFor([state, n]() { return state->received >= n; }, timeoutMs);
}

struct AnswerGate::State
{
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    QList<QByteArray> heldTargets; // the request targets of the held requests as sent: path and query
    int received = 0;
    QMetaObject::Connection counting;
};

AnswerGate::AnswerGate()
    : m_state(std::make_shared<State>())
{
}

AnswerGate::~AnswerGate()
{
    QObject::disconnect(m_state->counting);
    std::lock_guard lock(m_state->mutex);
    m_state->open = true;
    m_state->released.notify_all();
}

std::function<void(const FakeRequest &)> AnswerGate::holder() const
{
    return [state = m_state](const FakeRequest &request) {
        std::unique_lock lock(state->mutex);
        state->heldTargets.append(request.target);
        // A test that never releases does not keep the backend's thread forever.
        state->released.wait_for(lock, std::chrono::seconds(60), [&state]() { return state->open; });
    };
}

bool AnswerGate::waitUntilHeld(int n, int timeoutMs) const
{
    return QTest::qWaitFor([this, n]() { return heldCount() >= n; }, timeoutMs);
}

int AnswerGate::heldCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->heldTargets.size());
}

void AnswerGate::release(QNetworkAccessManager *network)
{
    if (network) {
        const std::shared_ptr<State> state = m_state;
        // As for HeldAnswer: connected before the answers can arrive, read once control is back in the event loop.
        m_state->counting = QObject::connect(network, &QNetworkAccessManager::finished, network,
            [state](QNetworkReply *reply) {
                const QByteArray target
                    = reply->url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
                std::lock_guard lock(state->mutex);
                if (state->heldTargets.contains(target))
                    ++state->received;
            });
    }
    std::lock_guard lock(m_state->mutex);
    m_state->open = true;
    m_state->released.notify_all();
}

bool AnswerGate::waitUntilReceived(int n, int timeoutMs) const
{
    const std::shared_ptr<State> state = m_state;
    return QTest::qWaitFor(
        [state, n]() {
            std::lock_guard lock(state->mutex);
            return state->received >= n;
        },
        timeoutMs);
}

QNetworkAccessManager *networkOf(QObject *client)
{
    return client ? client->findChild<QNetworkAccessManager *>() : nullptr;
}

bool deleteWhileHeld(HeldAnswer &held, QObject *page, QNetworkAccessManager *network, int answers)
{
    if (!held.waitUntilHeld())
        return false;
    delete page;
    held.release(network);
    return held.waitUntilReceived(answers);
}

} // namespace quorvane::test
