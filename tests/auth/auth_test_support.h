#pragma once

// A client against the fake backend and a window with a navigator, for the account screens' tests.

#include "api/api_test_support.h"
#include "platform/navigator.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/i18n/ui_strings.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace quorvane::test {

struct ScreenFixture
{
    ScreenFixture() : window(std::make_unique<QWidget>())
    {
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        window->resize(800, 900);
    }
    ~ScreenFixture()
    {
        window.reset();
        api.api.reset();
    }

    void show(QWidget *first)
    {
        navigator->setRoot(first);
        window->show();
    }

    template<typename T> T *find(const QString &name) const { return window->findChild<T *>(name); }
    QWidget *top() const { return navigator->currentPage(); }

    // The requests to a path, in arrival order.
    QList<FakeRequest> requestsTo(const QString &method, const QString &path) const
    {
        QList<FakeRequest> found;
        for (const FakeRequest &r : api.backend.requests()) {
            if (r.method == method && r.path == path)
                found << r;
        }
        return found;
    }

    ApiFixture api;
    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;
};

inline FakeResponse detailError(int status, const QString &message)
{
    return FakeResponse::json(status, QJsonObject { { "detail", message } });
}

// The text a label shows while it is visible; empty otherwise.
inline QString shown(const QLabel *label)
{
    return label && label->isVisibleTo(label->window()) ? label->text() : QString();
}

// Types into a line edit as a member would (textEdited is emitted).
inline void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

} // namespace quorvane::test
