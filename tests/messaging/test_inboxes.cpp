/*
 * Tests the chat list, the notification history and the urgent staff dialogs with real widgets
 * against a fake backend, along with rule functions that need no window. A widget test builds a
 * WindowFixture, registers the backend's answers, puts the page or dialog into the fixture's
 * window, then waits with the QTRY macros until widgets or recorded requests reach the expected
 * state. Answers have to be registered first, because the pages begin loading without being told
 * to. Where a test changes answer data that a handler may be reading, a mutex guards it. Language
 * and application state are shared by the whole process and are set again before each test.
 */
#include "api/api_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/messaging/chat_inbox_page.h"
#include "quorvane/messaging/notification_inbox.h"
#include "quorvane/messaging/urgent_staff_messages.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/ui/activity_badge.h"
#include "support/held_answer.h"
#include "ui/plain_text_checks.h"

#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Malformed JSON, or JSON whose top level is an array, gives an empty object here rather than a
// failure, so a typing slip in a test row shows up as missing fields.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Builds an unread notification whose title is derived from its id, so id 5 is titled "Aviso 5".
// Callers choose ids and dates themselves, since both decide how rows merge and sort.
QJsonObject note(int id, const QString &createdAt, const QString &kind = QStringLiteral("trip_updated"))
{
    return QJsonObject { { "id", id }, { "kind", kind }, { "title", QStringLiteral("Aviso %1").arg(id) },
        { "created_at", createdAt }, { "read", false } };
}

// A shown window with a navigator and a client signed in as member 12.
struct WindowFixture : ApiFixture
{
    WindowFixture()
    {
        signIn(tokenExpiringIn(3600, QStringLiteral("12")));
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(&window);
        // Without margins the pages get the full 600 by 500 window, which the scrolling tests rely
        // on for the list being taller than its viewport.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        root = new QWidget;
        auto *rootLayout = new QVBoxLayout(root);
        rootLayout->setContentsMargins(0, 0, 0, 0);
        navigator->setRoot(root);
        window.resize(600, 500);
        // The window has to be really shown: isVisible() is false for a widget with a hidden
        // ancestor, and many checks below test it.
        window.show();
    }
    // Deletes the pages and overlays first. The destructor body runs before the members and the
    // ApiFixture base go, so widgets holding the API client are gone while that client still
    // exists.
    ~WindowFixture() { delete navigator->host(); }

    QWidget *overlay(const QString &name) const
    {
        for (QWidget *w : navigator->host()->findChildren<QWidget *>(name)) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    // Matches the exact visible text, so the result depends on the language set in init(). Returns
    // null when nothing matches yet, which lets callers poll it inside QTRY_VERIFY until a dialog
    // has opened.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : navigator->host()->findChildren<QPushButton *>()) {
            if (b->isVisible() && b->text() == text)
                return b;
        }
        return nullptr;
    }

    QWidget window;
    Navigator *navigator = nullptr;
    QWidget *root = nullptr;
};

} // namespace

// Qt Test runs the private slots as tests in the order of declaration. A slot whose name ends in
// _data fills the table for the slot of the same name, which then runs once per row.
class InboxesTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The tests compare Spanish texts such as "Hoy · " and "Nuevas notificaciones (2)". The
        // state is put back to Resumed because a background test that fails halfway would
        // otherwise leave the next one paused, with its polling stopped.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
    }

    // ---- Chat inbox rules

    void driverChatsAndVisibility_data()
    {
        // The two answers are independent: a private row can belong to the driver chats and still
        // not be listed, as "hidden private" shows.
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("driverChats");
        QTest::addColumn<bool>("listed");
        QTest::newRow("traffic without role") << QByteArray(R"({"id":"traffic"})") << true << true;
        QTest::newRow("company group") << QByteArray(R"({"id":"company-traffic","role":"company_group"})") << false
                                       << true;
        QTest::newRow("staff") << QByteArray(R"({"id":"traffic-staff"})") << false << true;
        QTest::newRow("dispatcher") << QByteArray(R"({"id":"private-2","role":"dispatcher","last_at":"x"})") << false
                                    << true;
        // A private chat needs either unread messages or a last_at to be listed. With unread_count
        // 0 and no last_at it is hidden; the next two rows each add one of the two and become
        // listed.
        QTest::newRow("hidden private") << QByteArray(R"({"id":"private-9","unread_count":0})") << true << false;
        QTest::newRow("unread without last_at") << QByteArray(R"({"id":"private-9","unread_count":3})") << true << true;
        QTest::newRow("private with message")
            << QByteArray(R"({"id":"private-9","last_at":"2026-01-01"})") << true << true;
    }
    void driverChatsAndVisibility()
    {
        QFETCH(QByteArray, row);
        const QJsonObject r = QJsonDocument::fromJson(row).object();
        // QTEST compares the result with the column of that name in the current row.
        QTEST(ChatInboxRules::keptInDriverChats(r), "driverChats");
        QTEST(ChatInboxRules::listed(r), "listed");
    }

    void inboxRowsAndPicker()
    {
        WindowFixture f;
        f.backend.on("GET", "/chat/conversations", [](const FakeRequest &) {
            // The three rows cover three outcomes. private-9 has neither unread messages nor
            // last_at, so it stays hidden; private-8 is listed for its 3 unread; team-2 has
            // neither as well but is a shared group, and is listed.
            return FakeResponse::json(200,
                QJsonDocument::fromJson(R"([
                {"id":"private-9","member_id":"9","full_name":"Oculto","role":"driver"},
                {"id":"private-8","member_id":"8","full_name":"Ana","role":"owner","unread_count":3},
                {"id":"team-2","member_id":"3","full_name":"Equipo norte","shared":true}])")
                    .array());
        });
        QList<QString> opened;
        auto *page = new ChatInboxPage(
            f.api.get(),
            [&opened](ConversationRecord row) -> QCoro::Task<> {
                opened << jsonText(row.value("id"));
                co_return;
            },
            {}, false);
        f.root->layout()->addWidget(page);
        QTRY_VERIFY(page->loaded());
        QVERIFY(!page->row("private-9"));
        QVERIFY(page->row("private-8"));
        QCOMPARE(page->row("private-8")->findChild<QLabel *>("chatInboxUnread")->text(), QStringLiteral("3"));
        QVERIFY(!page->findChild<QLabel *>("chatInboxEmpty")->isVisible());
        // A group shows the chat bubble in place of a member's avatar.
        QWidget *group = page->row("team-2");
        QVERIFY(group);
        auto *bubble = group->findChild<QLabel *>("sharedConversationIcon");
        QVERIFY(bubble && !bubble->pixmap().isNull());
        QVERIFY(!group->findChild<MemberAvatar *>());
        QVERIFY(page->row("private-8")->findChild<MemberAvatar *>());
        QVERIFY(!page->row("private-8")->findChild<QLabel *>("sharedConversationIcon"));
        // The hidden row is offered in the picker; choosing it opens it and reloads.
        const int loads = f.count("GET", "/chat/conversations");
        page->chooseContact();
        QPushButton *contact = nullptr;
        // The lookup is repeated inside the macro because the button does not exist until the
        // picker has been built. The pointer keeps the result of the last attempt.
        QTRY_VERIFY((contact = f.navigator->host()->findChild<QPushButton *>("chatContact")) != nullptr);
        QTRY_VERIFY(contact->isVisible());
        contact->click();
        QTRY_COMPARE(opened, QStringList { "private-9" });
        QTRY_VERIFY(f.count("GET", "/chat/conversations") > loads);
    }

    void allRowsHidden()
    {
        WindowFixture f;
        f.backend.on("GET", "/chat/conversations", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonDocument::fromJson(R"([{"id":"private-9"}])").array());
        });
        auto *page = new ChatInboxPage(f.api.get(), {}, {}, false);
        f.root->layout()->addWidget(page);
        QTRY_VERIFY(page->loaded());
        // The backend did return a conversation, so the text for an empty inbox must stay hidden
        // even though there is no row to show.
        QVERIFY(!page->findChild<QLabel *>("chatInboxEmpty")->isVisible());
        QVERIFY(!page->findChild<QPushButton *>("chatInboxRow"));
    }

    // ---- Notification rules

    void mergeHead_data()
    {
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QStringList>("ids");
        // The head ends with id 3 at 09:00, and that last row is the border. A shown row that
        // sorts after it lies beyond what the head covers and is kept; one that sorts before it
        // should have been in the head, so its absence means it is gone. The ids mix a number and
        // a text on purpose of comparison: both forms must merge alike.
        const QByteArray head
            = R"([{"id":5,"created_at":"2026-03-02T10:00:00Z"},{"id":"3","created_at":"2026-03-02T09:00:00Z"}])";
        QTest::newRow("older kept") << QByteArray(R"([{"id":1,"created_at":"2026-03-01T09:00:00Z"}])") << head << false
                                    << QStringList { "5", "3", "1" };
        // A complete head is the whole history, so the older row 1, kept in the case above, is
        // dropped here.
        QTest::newRow("complete head") << QByteArray(R"([{"id":1,"created_at":"2026-03-01T09:00:00Z"}])") << head
                                       << true << QStringList { "5", "3" };
        // 09:30 lies between the head's 10:00 and 09:00. The head covers that stretch and does not
        // contain id 4, so the row goes.
        QTest::newRow("newer dropped") << QByteArray(R"([{"id":4,"created_at":"2026-03-02T09:30:00Z"}])") << head
                                       << false << QStringList { "5", "3" };
        // At the same time as the border row the id decides: 4 comes after 3 and is kept, while 2
        // in the next case comes before 3 and is dropped.
        QTest::newRow("equal time, id after") << QByteArray(R"([{"id":"4","created_at":"2026-03-02T09:00:00Z"}])")
                                              << head << false << QStringList { "5", "3", "4" };
        QTest::newRow("equal time, id before") << QByteArray(R"([{"id":"2","created_at":"2026-03-02T09:00:00Z"}])")
                                               << head << false << QStringList { "5", "3" };
        // A date that cannot be read gives no position relative to the border, so the row is kept
        // at the end instead of being lost.
        QTest::newRow("unparsable kept") << QByteArray(R"([{"id":9,"created_at":"ayer"}])") << head << false
                                         << QStringList { "5", "3", "9" };
        // The shown row is older than the border and would be kept by its date. It is dropped
        // because its id "5" is the same notification as the head's number 5.
        QTest::newRow("same id as number and text") << QByteArray(R"([{"id":"5","created_at":"2026-03-01T09:00:00Z"}])")
                                                    << head << false << QStringList { "5", "3" };
    }
    void mergeHead()
    {
        QFETCH(QByteArray, shown);
        QFETCH(QByteArray, head);
        QFETCH(bool, complete);
        const auto list = [](const QByteArray &json) {
            QList<NotificationRecord> out;
            for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
                out << v.toObject();
            return out;
        };
        // Ids are compared as text through idOf(), which turns the number 5 and the text "5" into
        // the same value. The order matters too, since the lists are compared element by element.
        QStringList ids;
        for (const auto &row : NotificationRules::mergeHead(list(shown), list(head), complete, false))
            ids << NotificationRules::idOf(row);
        QTEST(ids, "ids");
        // A manual reset keeps only the head.
        QCOMPARE(NotificationRules::mergeHead(list(shown), list(head), false, true).size(), 2);
    }

    void dayTitles()
    {
        // A fixed date is passed in as today, so the result does not depend on the day the test
        // runs.
        const QDate today(2026, 12, 17);
        QVERIFY(NotificationRules::dayTitle(today, today).startsWith(QStringLiteral("Hoy · ")));
        QVERIFY(NotificationRules::dayTitle(today.addDays(-1), today).startsWith(QStringLiteral("Ayer · ")));
        QVERIFY(!NotificationRules::dayTitle(today.addDays(-2), today).contains(QStringLiteral(" · ")));
        // 23:30 UTC on 16 December is already the 17th in Madrid.
        const auto at = NotificationRules::moment(QJsonObject { { "created_at", "2026-12-16T23:30:00Z" } });
        // Madrid is one hour ahead of UTC in December, so the moment is 00:30 on the 17th.
        // Grouping by the UTC date would put it under the wrong day title.
        QCOMPARE(at->date(), today);
        // JSON numbers are doubles, so a count written as 3.0 must still be read as 3.
        QCOMPARE(NotificationRules::unreadCount(object(R"({"unread_count":3.0})")), 3);
    }

    void badges_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accessible");
        QTest::newRow("0") << 0 << ""
                           << "Chats";
        QTest::newRow("99") << 99 << "99"
                            << "99 sin leer";
        // Only the visible text is capped. The accessible name keeps the exact count, so 100 shows
        // as "99+" and is read out as "100 sin leer".
        QTest::newRow("100") << 100 << "99+"
                             << "100 sin leer";
        // A negative count behaves like zero: no text, a hidden badge and the icon's plain name.
        QTest::newRow("-1") << -1 << ""
                            << "Chats";
    }
    void badges()
    {
        QFETCH(int, count);
        QWidget icon;
        icon.setAccessibleName("Chats");
        icon.resize(40, 40);
        // The badge must be declared after the icon it sits on. Locals are destroyed in reverse
        // order, so the badge leaves its parent before the icon would try to delete it as a child.
        ActivityBadge badge(count, &icon, "sin leer");
        QTEST(badge.text(), "text");
        // The icon is never shown, so isVisible() would be false for any count. isVisibleTo() asks
        // whether the badge would appear if the icon did.
        QCOMPARE(badge.isVisibleTo(&icon), count > 0);
        QTEST(icon.accessibleName(), "accessible");
        QCOMPARE(ActivityBadge::colour().name(), QStringLiteral("#d83250"));
        // Going back to zero must restore the name the icon had before the badge, not leave the
        // last count or an empty name.
        badge.setCount(0);
        QCOMPARE(icon.accessibleName(), QStringLiteral("Chats"));
    }

    // ---- Notification history

    void kinds_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("expected"); // callback and argument, or the dialog title
        QTest::newRow("trip") << QByteArray(R"({"id":1,"kind":"trip_assigned","target_id":44})") << "trip 44";
        // A kind whose target is missing has nowhere to lead, so it falls back to a dialog instead
        // of calling the callback with an empty id.
        QTest::newRow("trip without target")
            << QByteArray(R"({"id":1,"kind":"trip_assigned"})") << "dialog Notificaciones";
        // With both a conversation and a message the chat opens at that message. The next row has
        // just a sender and opens the chat by the sender's id, and with neither of them the dialog
        // is used.
        QTest::newRow("chat at message") << QByteArray(
            R"({"id":1,"kind":"chat","conversation_id":"company-traffic","message_id":7})")
                                         << "chatAt company-traffic 7";
        QTest::newRow("chat by sender") << QByteArray(R"({"id":1,"kind":"chat","sender_id":9})") << "chat 9";
        QTest::newRow("chat without party") << QByteArray(R"({"id":1,"kind":"chat"})") << "dialog Notificaciones";
        QTest::newRow("incident") << QByteArray(R"({"id":1,"kind":"unpaid_urgent","target_id":"3"})") << "incident 3";
        QTest::newRow("contractor") << QByteArray(R"({"id":1,"kind":"contractor_review","target_id":6})")
                                    << "documents 6";
        QTest::newRow("vacation") << QByteArray(R"({"id":1,"kind":"vacation_approved"})") << "vacation";
        // The dialog title is the part of the notification's title before " · ", so "Camión
        // asignado · X" gives "Camión asignado".
        QTest::newRow("truck") << QByteArray(R"({"id":1,"kind":"truck_assigned","title":"Camión asignado · X"})")
                               << "dialog Camión asignado";
        QTest::newRow("other") << QByteArray(R"({"id":1,"kind":"otra"})") << "dialog Notificaciones";
    }
    void kinds()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, expected);
        WindowFixture f;
        // The page's own list is empty: the row under test is handed straight to open(), so it
        // does not need to be loaded first.
        f.backend.on("GET", "/notifications", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "items", QJsonArray {} }, { "unread_count", 0 } });
        });
        f.backend.on("POST", "/notifications/{id}/read",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        // Each callback writes its name and arguments as one string, in the same form as the
        // expected column, so one comparison checks both which callback ran and what it received.
        QStringList calls;
        NotificationCallbacks callbacks;
        callbacks.openTrip = [&calls](QString id) -> QCoro::Task<> {
            calls << "trip " + id;
            co_return;
        };
        callbacks.openConversation = [&calls](QString id) -> QCoro::Task<> {
            calls << "chat " + id;
            co_return;
        };
        callbacks.openConversationAt = [&calls](QString id, QString message) -> QCoro::Task<> {
            calls << "chatAt " + id + " " + message;
            co_return;
        };
        callbacks.openIncident = [&calls](QString id) -> QCoro::Task<> {
            calls << "incident " + id;
            co_return;
        };
        callbacks.openCarrierDocuments = [&calls](QString id, QString) -> QCoro::Task<> {
            calls << "documents " + id;
            co_return;
        };
        callbacks.openVacation = [&calls](NotificationRecord) -> QCoro::Task<> {
            calls << "vacation";
            co_return;
        };
        auto *page = new NotificationInbox(f.api.get(), callbacks);
        f.root->layout()->addWidget(page);
        QCoro::Task<> opening = page->open(QJsonDocument::fromJson(row).object());
        if (expected.startsWith("dialog ")) {
            QLabel *title = nullptr;
            // The truck dialog is closed with "De acuerdo" and the others with "Cerrar". Waiting
            // for the button also ensures the dialog is up before its title is looked for.
            QTRY_VERIFY(f.button(expected == "dialog Camión asignado" ? "De acuerdo" : "Cerrar"));
            // mid(7) cuts off the 7 characters of "dialog ", leaving the title itself.
            for (QLabel *label : f.navigator->host()->findChildren<QLabel *>())
                if (label->isVisible() && label->text() == expected.mid(7))
                    title = label;
            QVERIFY(title);
            f.button(expected == "dialog Camión asignado" ? "De acuerdo" : "Cerrar")->click();
        } else {
            QTRY_COMPARE(calls, QStringList { expected });
        }
        // open() does not finish while its dialog is showing, so in the dialog cases the task
        // becomes ready only after the click above.
        QTRY_VERIFY(opening.isReady());
        // Whatever the kind leads to, even the fallback dialog, the notification is marked as read
        // exactly once.
        QTRY_COMPARE(f.count("POST", "/notifications/1/read"), 1);
    }

    // Scrolled down, a poll with two new notifications leaves the list still and offers them behind a button.
    void pollWhileScrolledDown()
    {
        WindowFixture f;
        QMutex mutex;
        QJsonArray items;
        // Ids run down from 40 to 1. The day is 1 + i % 15, padded to two digits, so it stays
        // between 01 and 15: id 40 falls on the 11th and id 35 on the 6th. The two added later are
        // dated the 17th, after all of these.
        for (int i = 40; i >= 1; --i)
            items.append(note(i, QStringLiteral("2026-12-%1T10:00:00Z").arg(1 + i % 15, 2, 10, QLatin1Char('0'))));
        f.backend.on("GET", "/notifications", [&mutex, &items](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, QJsonObject { { "items", items }, { "unread_count", 40 } });
        });
        auto *page = new NotificationInbox(f.api.get(), {});
        f.root->layout()->addWidget(page);
        QTRY_COMPARE(page->shown().size(), 40);
        QScrollBar *bar = page->scrollArea()->verticalScrollBar();
        // A scroll bar clamps its value to its maximum, so the list must first be long enough for
        // 200 to be a real position well away from both ends.
        QTRY_VERIFY(bar->maximum() > 400);
        bar->setValue(200);
        {
            // Index 5 holds id 35. It is marked as read before the two new rows go in front, which
            // moves it to index 7 in the answer.
            QMutexLocker lock(&mutex);
            QJsonObject readOne = items.at(5).toObject();
            readOne.insert("read", true);
            items.replace(5, readOne);
            items.prepend(note(41, "2026-12-17T10:00:00Z"));
            items.prepend(note(42, "2026-12-17T11:00:00Z"));
        }
        run(page->load());
        QCOMPARE(bar->value(), 200);
        QCOMPARE(page->heldNew(), 2);
        // The new rows are held back, so the page still has its 40 and id 35 is still at index 5
        // there, although it is at 7 in the backend's answer.
        QCOMPARE(page->shown().size(), 40);
        QVERIFY(page->shown().at(5).value("read").toBool()); // read marks refresh in place
        auto *button = page->findChild<QPushButton *>("new-notifications");
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Nuevas notificaciones (2)"));
        // Clicking puts the held rows into the list and returns to the top, which is the one
        // moment the list may move under the user.
        button->click();
        QCOMPARE(page->shown().first().value("id").toInt(), 42);
        QTRY_COMPARE(bar->value(), 0);
    }

    // A long history makes its cards as the list scrolls down to them, and only when every loaded row has its card
    // does the bottom of the list ask for older notifications; a poll with the same answer remakes no card.
    void longHistoryBuiltAsScrolled()
    {
        WindowFixture f;
        QJsonArray items;
        // The day is 1 + i / 10, so id 150 falls on the 16th and id 1 on the 1st, and the rows run
        // from newest to oldest.
        for (int i = 150; i >= 1; --i)
            items.append(note(i, QStringLiteral("2026-12-%1T10:00:00Z").arg(1 + i / 10, 2, 10, QLatin1Char('0'))));
        // The handler captures its own copy of the items, so no lock is needed. The first page
        // carries a cursor, meaning there is more to ask for; a request with "before" gets an
        // empty page without a cursor, which ends the history.
        f.backend.on("GET", "/notifications", [items](const FakeRequest &r) {
            if (r.query.contains("before"))
                return FakeResponse::json(200, QJsonObject { { "items", QJsonArray {} }, { "unread_count", 150 } });
            return FakeResponse::json(
                200, QJsonObject { { "items", items }, { "unread_count", 150 }, { "next_cursor", "c1" } });
        });
        const auto olderAsked = [&f]() {
            for (const FakeRequest &r : f.backend.requests())
                if (r.query.contains("before"))
                    return true;
            return false;
        };
        auto *page = new NotificationInbox(f.api.get(), {});
        f.root->layout()->addWidget(page);
        QTRY_COMPARE(page->shown().size(), 150);
        QVERIFY(page->rowWidget(QStringLiteral("150")));
        // All 150 rows are loaded, but the last one has no card yet. Neither the button for older
        // rows nor the closing text may show while cards are still to come.
        QVERIFY(!page->rowWidget(QStringLiteral("1")));
        QVERIFY(!page->findChild<QPushButton *>("older-notifications")->isVisible());
        QVERIFY(!page->findChild<QLabel *>("notificationsClosing")->isVisible());
        QWidget *newest = page->rowWidget(QStringLiteral("150"));
        run(page->load());
        // Comparing the pointers proves that the card is the same widget and not an equal one
        // built again, which would cost time and could disturb the scrolling.
        QCOMPARE(page->rowWidget(QStringLiteral("150")), newest);

        QScrollBar *bar = page->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        // This is the bottom of the cards made so far, not of the loaded rows, so reaching it must
        // build more cards instead of asking the backend.
        QVERIFY(!olderAsked());
        // The comma expression scrolls to the bottom again at each attempt, because the maximum
        // grows as cards are added. A single scroll would soon no longer be at the end. Building
        // the full list takes many steps, hence the long limit.
        QTRY_VERIFY_WITH_TIMEOUT(
            (bar->setValue(bar->maximum()), page->rowWidget(QStringLiteral("1")) != nullptr), 20000);
        QTRY_VERIFY((bar->setValue(bar->maximum()), olderAsked()));
        QCOMPARE(page->rowWidget(QStringLiteral("150")), newest);
    }

    // A manual refresh waits for the running poll; an older page overtaken by a new cursor is dropped.
    void manualRefreshAndOvertakenOlderPage()
    {
        WindowFixture f;
        QMutex mutex;
        int firstPages = 0;
        AnswerGate gate; // the older page answers once the newer cursor is in
        f.backend.on("GET", "/notifications", [&mutex, &firstPages, hold = gate.holder()](const FakeRequest &r) {
            if (r.query.contains("before")) {
                // The older page is held before the mutex is taken. Holding it with the lock would
                // block the first-page answers too, and the newer cursor this test waits for would
                // never arrive.
                hold(r);
                return FakeResponse::json(200,
                    QJsonObject { { "items", QJsonArray { note(1, "2026-12-01T10:00:00Z") } }, { "unread_count", 1 } });
            }
            QMutexLocker lock(&mutex);
            // The counter numbers both the note and the cursor: the first load gives id 11 and c1,
            // the poll 12 and c2, the manual refresh 13 and c3. The delay keeps the poll running
            // while the manual refresh is requested.
            ++firstPages;
            return FakeResponse::json(200,
                QJsonObject { { "items", QJsonArray { note(10 + firstPages, "2026-12-10T10:00:00Z") } },
                    { "unread_count", 1 }, { "next_cursor", QStringLiteral("c%1").arg(firstPages) } })
                .withDelay(300);
        });
        auto *page = new NotificationInbox(f.api.get(), {});
        f.root->layout()->addWidget(page);
        // The older page has to be requested while c1 is the current cursor, so the first load
        // must have finished.
        QTRY_VERIFY(page->nextCursor().has_value());
        QCoro::Task<> older = page->loadOlder();
        QCoro::Task<> poll = page->load();
        QCoro::Task<> manual = page->load(true);
        QVERIFY(gate.waitUntilHeld());
        QTRY_VERIFY(poll.isReady());
        QTRY_VERIFY(manual.isReady());
        QVERIFY(!older.isReady());
        // By now two loads have replaced the cursor. The held answer belongs to c1, so its note 1
        // and its lack of a cursor must both be ignored.
        gate.release(networkOf(f.api.get()));
        QTRY_VERIFY(older.isReady());
        {
            QMutexLocker lock(&mutex);
            // Had the manual refresh joined the running poll instead of waiting and then loading,
            // the count would be 2.
            QCOMPARE(firstPages, 3); // first load, poll, then the manual one after it
        }
        QCOMPARE(page->nextCursor(), std::optional<QString>("c3"));
        for (const auto &row : page->shown())
            QVERIFY(NotificationRules::idOf(row) != "1");
    }

    // ---- Polling gates

    // The inboxes' ticks send nothing while their page is covered (or the shell hidden) or the application is in
    // the background; uncovering waits for the next tick, returning to the foreground loads at once.
    void ticksWhenCoveredOrInTheBackground_data()
    {
        QTest::addColumn<QString>("poller");
        QTest::addColumn<bool>("background");
        for (const char *poller : { "chats", "notifications", "urgent" }) {
            QTest::addRow("%s covered", poller) << QString::fromLatin1(poller) << false;
            QTest::addRow("%s in the background", poller) << QString::fromLatin1(poller) << true;
        }
    }
    void ticksWhenCoveredOrInTheBackground()
    {
        QFETCH(QString, poller);
        QFETCH(bool, background);
        WindowFixture f;
        f.backend.on("GET", "/chat/conversations",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        f.backend.on("GET", "/notifications", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "items", QJsonArray {} }, { "unread_count", 0 } });
        });
        f.backend.on("GET", "/staff/urgent-messages/pending",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        // Declared before the inbox that reads it through a reference, so it outlives that inbox.
        // The inbox in turn is declared after the fixture and is destroyed before the fixture's
        // API client.
        bool shellShown = true;
        std::unique_ptr<UrgentStaffInbox> urgent;
        QObject *owner = nullptr;
        std::function<bool()> idle;
        if (poller == "chats") {
            auto *page = new ChatInboxPage(f.api.get(), {}, {}, false);
            f.root->layout()->addWidget(page);
            owner = page;
            idle = [page]() { return page->loaded() && !page->loading(); };
        } else if (poller == "notifications") {
            auto *page = new NotificationInbox(f.api.get(), {});
            f.root->layout()->addWidget(page);
            owner = page;
            // A page that has not sent its first request is not loading either, so the request
            // count is needed to tell "finished" from "not started". The urgent inbox below is
            // judged the same way.
            idle = [page, &f]() { return f.count("GET", "/notifications") > 0 && !page->loading(); };
        } else {
            QWidget *context = f.root;
            urgent = std::make_unique<UrgentStaffInbox>(
                f.api.get(), [context]() { return context; }, [&shellShown]() { return shellShown; },
                []() { return true; });
            urgent->start();
            owner = urgent.get();
            UrgentStaffInbox *inbox = urgent.get();
            idle = [inbox, &f]() { return f.count("GET", "/staff/urgent-messages/pending") > 0 && !inbox->busy(); };
        }
        QTRY_VERIFY(idle());
        auto *ticker = owner->findChild<ForegroundPoller *>();
        QVERIFY(ticker && ticker->armed());

        if (background) {
            AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
            QVERIFY(!ticker->armed());
            ticker->arm(); // a timer left running in the background must still do nothing
        } else if (urgent) {
            // The urgent inbox has no page of its own to cover; it asks this callback whether the
            // shell is showing.
            shellShown = false;
        } else {
            f.navigator->push(new QWidget);
        }
        QTimer *timer = ticker->findChild<QTimer *>();
        QVERIFY(timer);
        int fired = 0;
        connect(timer, &QTimer::timeout, owner, [&fired]() { ++fired; });
        // The short interval makes real ticks come quickly. They are counted because an unchanged
        // request count proves nothing unless the timer did fire.
        timer->setInterval(5);
        const int before = f.backend.requestCount();
        QTRY_VERIFY(fired >= 5);
        QCoreApplication::processEvents();
        QCOMPARE(f.backend.requestCount(), before);

        if (background) {
            AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
            // Checked without waiting. The request may not have reached the backend yet, so a load
            // in progress counts as well.
            QCOMPARE(f.backend.requestCount() > before || !idle(), true); // the load on return starts at once
        } else {
            if (urgent)
                shellShown = true;
            else
                f.navigator->pop();
        }
        QTRY_VERIFY(f.backend.requestCount() > before);
        // At 5 ms the ticks would keep starting new loads, so the poller is stopped before waiting
        // for the last one to end.
        ticker->dispose();
        QTRY_VERIFY(idle());
        if (urgent)
            urgent->dispose();
    }

    // ---- Urgent staff messages

    // Two pending messages show one after the other; a pending entry without id is skipped.
    void urgentMessagesOneAfterTheOther()
    {
        WindowFixture f;
        QMutex mutex;
        QStringList acknowledged;
        f.backend.on("GET", "/staff/urgent-messages/pending", [&mutex, &acknowledged](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            // The entry without id comes first, so the inbox has to pass over it to reach message
            // 1. Acknowledged ids are kept as text, as they come from the path, which is why the
            // loop compares them with QString::number.
            QJsonArray list { QJsonObject { { "sender_name", "Sin id" }, { "body", "x" } } };
            for (int id : { 1, 2 })
                if (!acknowledged.contains(QString::number(id)))
                    list.append(QJsonObject {
                        { "id", id }, { "sender_name", "Tomás" }, { "body", QStringLiteral("Mensaje %1").arg(id) } });
            return FakeResponse::json(200, list);
        });
        f.backend.on("POST", "/staff/urgent-messages/{id}/acknowledge", [&mutex, &acknowledged](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            acknowledged << r.pathParam("id");
            return FakeResponse::json(200, QJsonObject {});
        });
        QWidget *context = f.root;
        UrgentStaffInbox inbox(
            f.api.get(), [context]() { return context; }, []() { return true; }, []() { return true; });
        inbox.start();
        QLabel *body = nullptr;
        QTRY_VERIFY((body = f.navigator->host()->findChild<QLabel *>("urgentBody")) && body->isVisible());
        QCOMPARE(body->text(), QStringLiteral("Mensaje 1"));
        run(inbox.check()); // a check while the dialog shows does nothing
        QCOMPARE(f.navigator->host()->findChildren<QLabel *>("urgentBody").size(), 1);
        f.navigator->host()->findChild<QPushButton *>("urgentAcknowledge")->click();
        // A check made while the inbox is busy does nothing, so the next one has to wait until the
        // acknowledgement is done.
        QTRY_VERIFY(!inbox.busy());
        QCoro::Task<> next = inbox.check(); // ends when the second dialog closes
        // The text is part of the condition because the first dialog's label may still be found
        // for a moment while that dialog is going away.
        QTRY_VERIFY((body = f.navigator->host()->findChild<QLabel *>("urgentBody")) && body->isVisible()
            && body->text() == QStringLiteral("Mensaje 2"));
        // Disposing (sign-out) closes the dialog: nothing outlives the shell.
        inbox.dispose();
        QTRY_VERIFY(!inbox.dialog());
        QTRY_VERIFY(!f.navigator->host()->findChild<QLabel *>("urgentBody"));
    }

    // An urgent message's sender and text are shown as written.
    void urgentMessageShowsAsWritten_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("raw");
        const QString picture = QStringLiteral("<img src=\"/nonexistent/quorvane-test.png\">");
        QTest::newRow("sender") << "sender_name" << "<b>Tomás</b> " + picture;
        QTest::newRow("message") << "body" << "Llama <b>ya</b> " + picture;
    }
    void urgentMessageShowsAsWritten()
    {
        QFETCH(QString, field);
        QFETCH(QString, raw);
        WindowFixture f;
        QJsonObject message { { "id", 1 }, { "sender_name", "Tomás" }, { "body", "Mensaje" } };
        // Replaces one of the two default fields, so a failure points to the field named in the
        // row.
        message.insert(field, raw);
        f.backend.on("GET", "/staff/urgent-messages/pending",
            [message](const FakeRequest &) { return FakeResponse::json(200, QJsonArray { message }); });
        QWidget *context = f.root;
        UrgentStaffInbox inbox(
            f.api.get(), [context]() { return context; }, []() { return true; }, []() { return true; });
        inbox.start();
        QLabel *body = nullptr;
        QTRY_VERIFY((body = f.navigator->host()->findChild<QLabel *>("urgentBody")) && body->isVisible());
        // markupProblem() returns an empty string when the raw text appears as written, and
        // otherwise a description, which becomes the failure message.
        QTRY_VERIFY2(markupProblem(f.navigator->host(), raw).isEmpty(),
            qPrintable(markupProblem(f.navigator->host(), raw)));
        inbox.dispose();
        QTRY_VERIFY(!inbox.dialog());
    }

    // The person picker shows the members' names as written.
    void pickerShowsNamesAsWritten()
    {
        WindowFixture f;
        const QString name = QStringLiteral("<b>Ana</b> <img src=\"/nonexistent/quorvane-test.png\">");
        f.backend.on("GET", "/chat/conversations", [name](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject {
                    { "id", "private-9" }, { "member_id", "9" }, { "full_name", name }, { "role", "driver" } } });
        });
        auto *page = new ChatInboxPage(
            f.api.get(), [](ConversationRecord) -> QCoro::Task<> { co_return; }, {}, false);
        f.root->layout()->addWidget(page);
        QTRY_VERIFY(page->loaded());
        page->chooseContact();
        QPushButton *contact = nullptr;
        QTRY_VERIFY((contact = f.navigator->host()->findChild<QPushButton *>("chatContact")) && contact->isVisible());
        Overlay *sheet = nullptr;
        // Walks up from the button to the overlay that contains it, so the check covers the picker
        // alone and not the page behind it.
        for (QWidget *w = contact; w && !sheet; w = w->parentWidget())
            sheet = qobject_cast<Overlay *>(w);
        QVERIFY(sheet);
        QTRY_VERIFY2(markupProblem(sheet, name).isEmpty(), qPrintable(markupProblem(sheet, name)));
        sheet->finish(QVariant());
    }

    // A put-off recovery request is skipped by this poller and returns with a new one.
    void putOffRecoveryRequest()
    {
        WindowFixture f;
        f.backend.on("GET", "/staff/urgent-messages/pending", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 5 }, { "action", "setup_recovery_email" }, { "body", "Añade" } } });
        });
        QWidget *context = f.root;
        {
            UrgentStaffInbox inbox(
                f.api.get(), [context]() { return context; }, []() { return true; }, []() { return true; });
            // The task is kept so the test can see that the check ends once "later" is clicked,
            // and not before the notice has been answered.
            QCoro::Task<> check = inbox.check();
            QPushButton *later = nullptr;
            QTRY_VERIFY((later = f.navigator->host()->findChild<QPushButton *>("recovery-email-later")) != nullptr);
            QTRY_VERIFY(later->isVisible());
            later->click();
            QTRY_VERIFY(check.isReady());
            // The backend sends the id as the number 5; the set holds it as text. The backend
            // keeps returning the request, so the next check shows nothing only because of this
            // set.
            QCOMPARE(inbox.putOff(), QSet<QString> { "5" });
            run(inbox.check());
            QTRY_VERIFY(!f.navigator->host()->findChild<QWidget *>("recovery-email-notice"));
        }
        // A new inbox starts with an empty set, so the same request is shown again. Putting off
        // lasts as long as the object that remembers it.
        UrgentStaffInbox fresh(
            f.api.get(), [context]() { return context; }, []() { return true; }, []() { return true; });
        QCoro::Task<> check = fresh.check();
        QTRY_VERIFY(f.navigator->host()->findChild<QWidget *>("recovery-email-notice"));
        fresh.dispose();
    }

    // A failed send keeps the dialog, the text and the client_id.
    void composeKeepsItsClientId()
    {
        WindowFixture f;
        QMutex mutex;
        QList<QJsonObject> bodies;
        int failures = 1;
        f.backend.on("POST", "/staff/urgent-messages", [&](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            bodies << r.jsonObject();
            // The counter starts at 1, so the first request sees 1 > 0 and fails with 500, and the
            // second sees 0 and gets 201.
            if (failures-- > 0)
                return FakeResponse::json(500, QJsonObject { { "detail", "caído" } });
            return FakeResponse::json(201, QJsonObject {});
        });
        QCoro::Task<> dialog
            = composeUrgentStaffMessage(f.root, f.api.get(), QJsonObject { { "id", 7 }, { "full_name", "Carlos" } });
        QPlainTextEdit *text = nullptr;
        QTRY_VERIFY((text = f.navigator->host()->findChild<QPlainTextEdit *>("urgentText")) != nullptr);
        auto *send = f.navigator->host()->findChild<QPushButton *>("urgentSend");
        // The dialog card holds the whole composer: the send button is not cut off.
        auto *composer = f.navigator->host()->findChild<QWidget *>("urgentStaffMessageDialog");
        QTRY_VERIFY(composer->isVisible());
        QTRY_VERIFY(composer->width() >= std::max(composer->minimumWidth(), composer->minimumSizeHint().width()));
        QVERIFY(send->geometry().right() < composer->width());
        // An empty message is refused in the dialog itself, so the error shows and no request is
        // sent.
        send->click();
        QTRY_COMPARE(f.navigator->host()->findChild<QLabel *>("urgentComposeError")->text(),
            QStringLiteral("Escribe el mensaje urgente."));
        QCOMPARE(f.count("POST", "/staff/urgent-messages"), 0);
        text->setPlainText("  Llama a tráfico  ");
        send->click();
        // The button is disabled during sending, and click() on a disabled button does nothing.
        // Waiting for it to be enabled again makes sure the second click counts.
        QTRY_VERIFY(send->isEnabled() && f.count("POST", "/staff/urgent-messages") == 1);
        QVERIFY(!dialog.isReady());
        send->click();
        QTRY_VERIFY(dialog.isReady());
        QMutexLocker lock(&mutex);
        QCOMPARE(bodies.size(), 2);
        // Both attempts must carry the same client_id: a new one for the retry would make it look
        // like a different message.
        QCOMPARE(bodies.at(0).value("client_id"), bodies.at(1).value("client_id"));
        QCOMPARE(bodies.at(0).value("client_id").toString().size(), 48);
        QCOMPARE(bodies.at(1).value("body").toString(), QStringLiteral("Llama a tráfico"));
        QCOMPARE(bodies.at(1).value("receiver_id").toInt(), 7);
    }
};

// QTEST_MAIN provides the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp and not in a header.
QTEST_MAIN(InboxesTest)
#include "test_inboxes.moc"
