// Pages taken away while their request runs: each page's request is held at the fake backend, the page (or the whole
// window, as a sign-out does) is deleted, then the answer is let go. What the continuation needs was copied before
// its first wait; a read of the deleted page is an address-sanitizer report in the sanitized run (scripts/sanitize).

#include "api/api_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/auth/account_security_page.h"
#include "quorvane/documents/deca_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trailers/trailer_deposit.h"
#include "quorvane/trailers/trailer_handover_actions.h"
#include "support/held_answer.h"

#include <QJsonArray>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// A signed-in client and a shown window holding a navigator; the window is what a test deletes.
struct WindowFixture
{
    WindowFixture()
    {
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        f.signIn(tokenExpiringIn(3600));
        window = new QWidget;
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        navigator->setRoot(new QWidget);
        window->resize(900, 760);
        window->show();
    }
    ~WindowFixture()
    {
        delete window;
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }
    // Pushes `content` in a page of its own.
    void push(QWidget *content)
    {
        auto *holder = new QWidget;
        (new QVBoxLayout(holder))->addWidget(content);
        navigator->push(holder);
    }
    void click(const QString &text)
    {
        QPushButton *button = nullptr;
        const auto find = [&]() {
            for (QPushButton *b : window->findChildren<QPushButton *>())
                if (b->isVisible() && b->isEnabled() && b->text() == text)
                    return (button = b) != nullptr;
            return false;
        };
        QTRY_VERIFY2(find(), qPrintable(text));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Deletes the window (and every page in it) while `held` holds its request.
    bool closeWhileHeld(HeldAnswer &held, int answers = 1)
    {
        QWidget *gone = std::exchange(window, nullptr);
        return deleteWhileHeld(held, gone, networkOf(f.api.get()), answers);
    }

    ApiFixture f;
    Navigator *navigator = new Navigator;
    QWidget *window = nullptr;
};

QJsonObject trailerSituation(const QJsonObject &extra)
{
    QJsonObject record { { "shift_active", true }, { "current", QJsonObject { { "trailer_plate", "R9000AAA" } } },
        { "items", QJsonArray {} } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

} // namespace

class TestPageTeardown : public QObject
{
    Q_OBJECT

private slots:
    // "Confirmar en depósito" and back while the action posts: the trip still reloads, from the kept callback.
    void theDepositCardGoesWhileItsActionPosts()
    {
        WindowFixture fx;
        int changes = 0;
        const QJsonObject trip { { "id", 7 }, { "status", "in_progress" }, { "trailer_plate", "R1234BCD" },
            { "deposit", QJsonObject { { "id", 3 }, { "state", "en_route" }, { "trailer_plate", "R1" } } } };
        auto *card = new TrailerDepositCard(fx.f.api.get(), trip, [&changes]() -> QCoro::Task<> {
            ++changes;
            co_return;
        }, true);
        fx.push(card);
        HeldAnswer held(fx.f.backend, "POST", "/trips/{id}/deposit/store",
            FakeResponse::json(200, QJsonObject { { "id", 3 }, { "state", "stored" } }));
        card->action(QStringLiteral("store"));
        fx.click(QStringLiteral("Confirmar"));
        QVERIFY(fx.closeWhileHeld(held));
        QTRY_COMPARE(changes, 1);
    }

    // A drop at a parking, and a held drop sent again, while the window goes (a sign-out during the drop).
    void theDropActionsGoWhileTheDropPosts_data()
    {
        QTest::addColumn<bool>("resend");
        QTest::newRow("a drop at a parking") << false;
        QTest::newRow("a held roadside drop sent again") << true;
    }

    void theDropActionsGoWhileTheDropPosts()
    {
        QFETCH(bool, resend);
        WindowFixture fx;
        const QJsonObject parking { { "parking_name", "Plaza" }, { "parking_pin_id", 9002 },
            { "location_type", "parking" } };
        const QJsonObject roadside { { "position_id", "p-7" }, { "lat", 41.65 }, { "lng", -0.88 },
            { "accuracy_m", 8 }, { "recorded_at", "2026-03-02T08:00:00Z" } };
        fx.f.backend.on("GET", "/me/trailers", [=](const FakeRequest &) {
            return FakeResponse::json(200,
                resend ? trailerSituation({ { "parking", QJsonValue() }, { "roadside_drop", roadside } })
                       : trailerSituation({ { "parking", parking } }));
        });
        int reloads = 0;
        auto *actions = new TrailerHandoverActions(fx.f.api.get(), [&reloads]() -> QCoro::Task<> {
            ++reloads;
            co_return;
        });
        fx.push(actions);
        if (resend) {
            // A first roadside drop whose answer is lost is held for sending again.
            fx.f.backend.on("POST", "/me/trailers/drop", [](const FakeRequest &) { return FakeResponse::closeConnection(); });
            actions->drop();
            fx.click(QStringLiteral("Sí"));
            QTRY_VERIFY(!actions->busy());
            QVERIFY(actions->pendingDrop());
        }
        HeldAnswer held(fx.f.backend, "POST", "/me/trailers/drop",
            FakeResponse::json(200, QJsonObject { { "location_type", "parking" }, { "parking_name", "Plaza" } }));
        actions->drop();
        if (!resend)
            fx.click(QStringLiteral("Soltar remolque"));
        QVERIFY(fx.closeWhileHeld(held));
        QTRY_COMPARE(reloads, 1);
    }

    // The issue form's data arrives for a page already gone: nothing is read from it, no form opens.
    void theDocumentPageGoesWhileTheFormLoads_data()
    {
        QTest::addColumn<bool>("manual");
        QTest::newRow("a trip's document") << false;
        QTest::newRow("a manual document") << true;
    }

    void theDocumentPageGoesWhileTheFormLoads()
    {
        QFETCH(bool, manual);
        WindowFixture fx;
        fx.f.backend.on("GET", "/trips/{id}/deca", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        auto *page = new DeCAPage(fx.f.api.get(), manual ? QJsonObject {} : QJsonObject { { "id", 7 } }, manual,
            std::nullopt, QStringLiteral("33"));
        fx.navigator->push(page);
        QTRY_VERIFY(!page->loading());
        const QJsonObject draft { { "fields", QJsonObject { { "origin", "Zaragoza" } } }, { "driver_locked", true } };
        HeldAnswer held(fx.f.backend, "GET", manual ? QStringLiteral("/manual-deca/draft") : QStringLiteral("/trips/{id}/deca/draft"),
            FakeResponse::json(200, draft));
        page->showIssueForm();
        // Both reads of the form's data (the draft as the first read, then again) reach the gone page's continuation.
        QVERIFY(fx.closeWhileHeld(held, 2));
    }

    // The security page's second read comes after its first answer; the page is gone by then.
    void theSecurityPageGoesWhileItLoads()
    {
        WindowFixture fx;
        fx.f.backend.on("GET", "/auth/email/status", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "email", "a@example.com" }, { "verified", true } });
        });
        HeldAnswer held(fx.f.backend, "GET", "/auth/recovery/status",
            FakeResponse::json(200, QJsonObject { { "remaining", 4 } }));
        fx.navigator->push(new AccountSecurityPage(fx.f.api.get()));
        QVERIFY(fx.closeWhileHeld(held));
    }
};

QTEST_MAIN(TestPageTeardown)
#include "test_page_teardown.moc"
