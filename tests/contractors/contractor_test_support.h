#pragma once

// A fake backend, a client that trusts it and a shown window whose navigator holds a first page: the setting every
// contractor page test starts from. Buttons are found by their visible text, as a member finds them.

#include "platform/memory_secure_storage.h"
#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "support/fake_backend.h"
#include "support/task_runner.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace quorvane::test {

struct ContractorFixture
{
    ContractorFixture()
    {
        QuorvaneApiOptions options;
        options.baseUrl = backend.baseUrl().toString();
        options.extraCaPem = FakeBackend::caCertificatePem();
        options.storage = &storage;
        api = std::make_unique<QuorvaneApi>(options);

        window = std::make_unique<QWidget>();
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        root = new QWidget;
        root->setObjectName(QStringLiteral("firstPage"));
        navigator->setRoot(root);
        window->resize(700, 900);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            qWarning("test window did not become active");
    }

    ~ContractorFixture()
    {
        // Pages first, then the client, then (as the last member) the backend.
        window.reset();
        api.reset();
    }

    // A session as a previous run left it.
    void signIn(const QString &access = QStringLiteral("access-1"))
    {
        run(storage.write(QStringLiteral("quorvane_access_token"), access));
        run(storage.write(QStringLiteral("quorvane_refresh_token"), QStringLiteral("refresh-1")));
        run(api->restore());
    }

    // Pushes the page over the first page and lets it settle.
    template<typename Page> Page *push(Page *page)
    {
        pushed = navigator->push(page);
        QCoreApplication::processEvents();
        return page;
    }

    QList<FakeRequest> requestsTo(const QString &method, const QString &path) const
    {
        QList<FakeRequest> found;
        for (const FakeRequest &request : backend.requests()) {
            if (request.method == method && request.path == path)
                found.append(request);
        }
        return found;
    }

    FakeBackend backend;
    MemorySecureStorage storage;
    std::unique_ptr<QuorvaneApi> api;
    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;
    QWidget *root = nullptr;
    QCoro::Task<QVariant> pushed;
};

// The visible button (push button, check box, tool button) with this text anywhere in the window.
inline QAbstractButton *buttonWithText(QWidget *scope, const QString &text)
{
    for (QAbstractButton *button : scope->window()->findChildren<QAbstractButton *>()) {
        if (button->text() == text && button->isVisible())
            return button;
    }
    return nullptr;
}

inline bool labelShown(QWidget *scope, const QString &text)
{
    for (QLabel *label : scope->window()->findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisible())
            return true;
    }
    return false;
}

inline QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace quorvane::test
