#pragma once

// The office pages' test fixture: a signed-in fake backend, a shown navigator host of the given width, the clock
// set to noon of the given day; the lifecycle is put back and the clock reset at the end.

#include "api/api_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"

#include <QDate>
#include <QLabel>
#include <QPushButton>

namespace quorvane::test {

struct OfficeFixture
{
    explicit OfficeFixture(QDate day = QDate(2026, 3, 7), int width = 900)
    {
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        Clock::setNowForTesting(QDateTime(day, QTime(12, 0)));
        f.signIn(tokenExpiringIn(3600));
        navigator->host()->resize(width, 900);
        navigator->host()->show();
    }
    ~OfficeFixture()
    {
        delete navigator->host();
        Clock::resetForTesting();
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }
    QList<FakeRequest> requests(const QString &method, const QString &prefix) const
    {
        QList<FakeRequest> out;
        for (const FakeRequest &r : f.backend.requests())
            if (r.method == method && r.path.startsWith(prefix))
                out << r;
        return out;
    }
    // The first visible widget of that name.
    template<typename T = QWidget> T *visible(const QString &name) const
    {
        for (T *w : navigator->host()->findChildren<T *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QPushButton *buttonWithText(const QString &text) const
    {
        for (QPushButton *b : navigator->host()->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }
    ApiFixture f;
    Navigator *navigator = new Navigator;
};

} // namespace quorvane::test
