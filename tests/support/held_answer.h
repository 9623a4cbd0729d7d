#pragma once

// An answer held back at the fake backend until the test lets it go, so that a test can take away the page that
// waits for it and see what the page's continuation does once the answer arrives:
//
//     HeldAnswer held(backend, "POST", "/trips/{id}/deposit/store", FakeResponse::json(200, QJsonObject {}));
//     card->action("store");
//     QVERIFY(deleteWhileHeld(held, window, network));   // held, window deleted, answer released and received
//
// Every request the route matches waits until release(); later ones pass at once. A request still held when the
// HeldAnswer goes is let go, so it is declared after the backend it holds requests at.

#include "support/fake_backend.h"

#include <QPointer>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QObject;

namespace quorvane::test {

class HeldAnswer
{
public:
    HeldAnswer(FakeBackend &backend, const QString &method, const QString &pathPattern, FakeResponse answer);
    ~HeldAnswer();
    HeldAnswer(const HeldAnswer &) = delete;
    HeldAnswer &operator=(const HeldAnswer &) = delete;

    // Processes events until a request waits at the route.
    bool waitUntilHeld(int timeoutMs = 10000) const;
    int heldCount() const;
    // Lets the waiting requests go and counts, from now on, the answers `network` finishes.
    void release(QNetworkAccessManager *network);
    // Processes events until `network` has finished n answers since release(), and what waited for them ran.
    bool waitUntilReceived(int n = 1, int timeoutMs = 10000) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A gate a handler holds chosen answers at, so that a test can order answers itself instead of by delays:
//
//     AnswerGate gate;
//     backend.on("GET", "/members", [&calls, hold = gate.holder()](const FakeRequest &r) {
//         if (++calls == 1)
//             hold(r); // the first answer waits; later ones pass at once
//         return FakeResponse::json(200, QJsonArray {});
//     });
//     QVERIFY(gate.waitUntilHeld());
//     ... the newer answer is applied ...
//     gate.release(networkOf(api));
//     QVERIFY(gate.waitUntilReceived()); // the held answer reached the client and what waited for it ran
//
// Everything still held is let go when the gate goes, so it is declared after the backend.
class AnswerGate
{
public:
    AnswerGate();
    ~AnswerGate();
    AnswerGate(const AnswerGate &) = delete;
    AnswerGate &operator=(const AnswerGate &) = delete;

    // For a handler, on the backend's thread: returns once the gate is released. Holds a share of the gate's state.
    std::function<void(const FakeRequest &)> holder() const;
    // Processes events until n requests wait at the gate.
    bool waitUntilHeld(int n = 1, int timeoutMs = 10000) const;
    int heldCount() const;
    // Lets the held requests go and counts, from now on, the answers to them that `network` finishes.
    void release(QNetworkAccessManager *network);
    // Processes events until `network` has finished n of the held answers since release(), and what waited ran.
    bool waitUntilReceived(int n = 1, int timeoutMs = 10000) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The client's connection manager: the one QNetworkAccessManager below `client` (a QuorvaneApi).
QNetworkAccessManager *networkOf(QObject *client);

// Waits until `held` holds a request, deletes `page` (a page, a window, a whole navigator host), releases the
// answer and waits until `answers` answers reached the client. False when a step timed out.
bool deleteWhileHeld(HeldAnswer &held, QObject *page, QNetworkAccessManager *network, int answers = 1);

} // namespace quorvane::test
