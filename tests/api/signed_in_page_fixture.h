#pragma once

// The set-up of page tests against the fake backend: the lifecycle resumed, the interface in Spanish, a signed-in
// client and a navigator whose host is shown at the given size; the host goes and the lifecycle is put back at the
// end.

#include "api/api_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"

#include <QList>
#include <QSize>
#include <QString>

namespace quorvane::test {

struct SignedInPageFixture
{
    explicit SignedInPageFixture(QSize hostSize)
    {
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        f.signIn(tokenExpiringIn(3600));
        navigator->host()->resize(hostSize);
        navigator->host()->show();
    }
    ~SignedInPageFixture()
    {
        delete navigator->host();
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }
    // The requests of `method` to `path` the backend received, in arrival order.
    QList<FakeRequest> requests(const QString &method, const QString &path) const
    {
        QList<FakeRequest> out;
        for (const FakeRequest &r : f.backend.requests())
            if (r.method == method && r.path == path)
                out << r;
        return out;
    }
    ApiFixture f;
    Navigator *navigator = new Navigator;
};

} // namespace quorvane::test
