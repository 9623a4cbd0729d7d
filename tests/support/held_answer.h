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

// The client's connection manager: the one QNetworkAccessManager below `client` (a QuorvaneApi).
QNetworkAccessManager *networkOf(QObject *client);

// Waits until `held` holds a request, deletes `page` (a page, a window, a whole navigator host), releases the
// answer and waits until `answers` answers reached the client. False when a step timed out.
bool deleteWhileHeld(HeldAnswer &held, QObject *page, QNetworkAccessManager *network, int answers = 1);

} // namespace quorvane::test
