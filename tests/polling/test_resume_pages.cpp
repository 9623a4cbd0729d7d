// The pages that reload at once when the application returns to the foreground do so also while another page covers
// them, against the in-process fake backend.

#include "api/api_test_support.h"

#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/messaging/chat_inbox_page.h"
#include "quorvane/messaging/notification_inbox.h"
#include "quorvane/staff/staff_directory.h"
#include "quorvane/office/staff_profile_page.h"
#include "quorvane/staff/vehicle_directory_page.h"

#include <QJsonArray>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

using State = AppLifecycle::State;

// The callback that ChatInboxPage asks for. It finishes at once, as the test opens no
// conversation.
QCoro::Task<> nothing(ConversationRecord)
{
    co_return;
}

} // namespace

class TestResumePages : public QObject
{
    Q_OBJECT

private slots:
    // The state is process-wide, and the test goes through Paused, so each row starts and ends as
    // resumed.
    void init() { AppLifecycle::instance().setStateForTesting(State::Resumed); }
    void cleanup() { AppLifecycle::instance().setStateForTesting(State::Resumed); }

    void aCoveredPageReloadsOnReturn_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("path"); // the page's own read
        // The first column selects the branch that builds the page. A name not handled there falls
        // through to the staff profile, so a new row needs a branch of its own.
        QTest::newRow("chat inbox") << "chat"
                                    << "/chat/conversations";
        QTest::newRow("notification history") << "notifications"
                                              << "/notifications";
        QTest::newRow("staff directory") << "staff"
                                         << "/staff";
        QTest::newRow("truck directory") << "trucks"
                                         << "/fleet/catalog";
        // The 7 is the id of the member below. The backend answers this path through its "{id}"
        // route, while the count uses the full path.
        QTest::newRow("staff profile") << "profile"
                                       << "/staff/members/7/profile";
    }
    void aCoveredPageReloadsOnReturn()
    {
        QFETCH(QString, page);
        QFETCH(QString, path);
        ApiFixture f;
        f.signIn(QStringLiteral("access-1"));
        // Served by both the staff list and the profile, and passed to the profile page, so all
        // three agree on the id.
        const QJsonObject member { { "id", 7 }, { "role", "dispatcher" }, { "full_name", "Ana Ruiz" } };
        f.backend.on(
            "GET", "/chat/conversations", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        f.backend.on("GET", "/notifications", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "items", QJsonArray {} } });
        });
        f.backend.on(
            "GET", "/staff", [member](const FakeRequest &) { return FakeResponse::json(200, QJsonArray { member }); });
        f.backend.on(
            "GET", "/fleet/catalog", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        f.backend.on("GET", "/staff/members/{id}/profile", [member](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "member", member } });
        });

        // Declared after the fixture and therefore destroyed before it, while the api that the
        // pages were given still exists.
        Navigator navigator;
        navigator.host()->resize(800, 800);
        navigator.host()->show();
        // Tells when the chosen page has finished loading. "Not loading" alone is also true before
        // the first request starts, so each branch adds a sign that data has arrived or a request
        // was made.
        std::function<bool()> idle;
        if (page == "chat") {
            auto *inbox = new ChatInboxPage(f.api.get(), nothing, {}, false);
            navigator.setRoot(inbox);
            idle = [inbox]() { return inbox->loaded() && !inbox->loading(); };
        } else if (page == "notifications") {
            auto *inbox = new NotificationInbox(f.api.get(), {});
            navigator.setRoot(inbox);
            idle = [inbox, &f, path]() { return f.count("GET", path) > 0 && !inbox->loading(); };
        } else if (page == "staff") {
            auto *directory = new StaffDirectory(f.api.get(), QStringLiteral("owner"), {});
            navigator.setRoot(directory);
            idle = [directory]() {
                // The one member served must be in the list, which cannot be true before the
                // answer has been taken in.
                return directory->members().size() == 1 && !directory->firstLoad() && !directory->busy();
            };
        } else if (page == "trucks") {
            auto *directory = new VehicleDirectoryPage(f.api.get());
            navigator.setRoot(directory);
            idle = [directory]() { return directory->loadedOnce() && !directory->loading(); };
        } else {
            auto *profile = new StaffProfilePage(f.api.get(), member, {});
            navigator.setRoot(profile);
            idle = [profile, &f, path]() { return f.count("GET", path) > 0 && !profile->loadInFlight(); };
        }
        // The first load has to be over before the page is covered, or a late first request could
        // pass for the reload.
        QTRY_VERIFY(idle());

        // Another page covers it while the application goes to the background and comes back.
        navigator.push(new QWidget);
        AppLifecycle::instance().setStateForTesting(State::Paused);
        // Counted after the pause and just before the return, so only reads caused by coming back
        // can raise it.
        const int reads = f.count("GET", path);
        AppLifecycle::instance().setStateForTesting(State::Resumed);
        // Asks for more reads, not for exactly one more: what matters is that the covered page
        // reloads at all.
        QTRY_VERIFY(f.count("GET", path) > reads);
        // Lets the reload finish, so that no request is open when the page and the backend go
        // away.
        QTRY_VERIFY(idle());
    }
};

QTEST_MAIN(TestResumePages)
#include "test_resume_pages.moc"
