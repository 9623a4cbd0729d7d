/*
 * Drives the conversation page and the attachment viewer as real widgets in a shown window,
 * against a fake backend whose conversation the test changes while the page polls. ChatState holds
 * what the backend will answer; PageFixture serves it through the chat routes, and open() pushes
 * the page on a Navigator and waits for its first load. The tests then poll, scroll, type or click
 * and check the widgets, the logged requests and the stored files. Route handlers read ChatState
 * on other threads, so its lists are changed under its mutex once the page is open.
 */
#include "api/api_test_support.h"
#include "media/media_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/messaging/chat_attachments.h"
#include "quorvane/messaging/chat_file_page.h"
#include "quorvane/messaging/conversation_page.h"
#include "quorvane/messaging/conversation_parts.h"
#include "support/images.h"
#include "ui/plain_text_checks.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The backend's conversation, changed by the test while the page runs (handlers run on the backend's threads).
struct ChatState
{
    QMutex mutex;
    QList<QJsonObject> messages;
    QHash<QString, QJsonObject> states; // message-state rows by id
    QList<QJsonObject> receipts;
    // Number of coming sends to answer with a 500; each failed send uses one up.
    int failSends = 0;
    // Holds back each message-state answer, so that a test can act while one is on its way.
    int stateDelayMs = 0;

    // Gives the messages that follow an id, in list order: with 1, 2 and 3 stored, after("1")
    // gives 2 and 3. An empty id gives the whole conversation, and an id that is not in the list
    // gives an empty array. It locks the mutex itself, and the mutex is not recursive, so a caller
    // already holding it would deadlock.
    QJsonArray after(const QString &after)
    {
        QMutexLocker lock(&mutex);
        QJsonArray out;
        bool found = after.isEmpty();
        for (const QJsonObject &m : messages) {
            if (found)
                out.append(m);
            else if (jsonText(m.value("id")) == after)
                found = true;
        }
        return out;
    }
};

// Sender "12" is the signed-in member, so such a message is the page's own, while "9" is somebody
// else. All messages carry the same time, so only their place in the list orders them.
QJsonObject message(const QString &id, const QString &sender, const QString &body = QStringLiteral("hola"))
{
    return QJsonObject { { "id", id }, { "sender_id", sender }, { "sender_name", "Carlos Conductor" },
        { "sender_role", "driver" }, { "body", body }, { "sent_at", "2026-12-17T09:00:00Z" } };
}

struct PageFixture : ApiFixture
{
    PageFixture()
    {
        signIn(tokenExpiringIn(3600, QStringLiteral("12")));
        backend.on("GET", "/chat/with/{id}",
            [this](const FakeRequest &r) { return FakeResponse::json(200, chat.after(r.query.value("after"))); });
        // Only ids with a row in states are answered. A message the test has not touched is absent
        // from the answer, not listed as undeleted.
        backend.on("GET", "/chat/with/{id}/message-state", [this](const FakeRequest &r) {
            QMutexLocker lock(&chat.mutex);
            QJsonArray rows;
            for (const QString &id : r.query.value("ids").split(','))
                if (chat.states.contains(id))
                    rows.append(chat.states.value(id));
            return FakeResponse::json(200, rows).withDelay(chat.stateDelayMs);
        });
        backend.on("GET", "/chat/with/{id}/receipts", [this](const FakeRequest &) {
            QMutexLocker lock(&chat.mutex);
            QJsonArray rows;
            for (const QJsonObject &row : std::as_const(chat.receipts))
                rows.append(row);
            return FakeResponse::json(200, rows);
        });
        backend.on("POST", "/chat/with/{id}/delivered",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        backend.on("POST", "/chat/with/{id}/read",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        // A send is never added to messages, whether it fails or succeeds, so it does not come
        // back in a poll. Tests look at the request itself through sent().
        backend.on("POST", "/chat/messages", [this](const FakeRequest &) {
            QMutexLocker lock(&chat.mutex);
            if (chat.failSends > 0) {
                --chat.failSends;
                return FakeResponse::json(500, QJsonObject { { "detail", "caído" } });
            }
            return FakeResponse::json(201, QJsonObject {});
        });
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        navigator->setRoot(new QWidget);
        // The window is really shown and has a starting size because the tests check visibility,
        // row geometry and scroll range, which mean little for a hidden widget.
        window.resize(600, 700);
        window.show();
    }
    ~PageFixture()
    {
        // The pages are children of the host, so this destroys them while the chat state and the
        // base class's api and backend still exist. Members and the base are only torn down after
        // this body.
        delete navigator->host();
        // The list of erased files is one per process; ids left in it would make the same
        // attachments count as deleted in later tests.
        DeletedChatFiles::instance().clearForTesting();
    }

    // Pushes a new page and waits up to 10 seconds for it to load or fail. A timeout only prints a
    // warning and the page is returned all the same, so a return is no proof that messages are
    // there; check loaded where it matters.
    ConversationPage *open(
        const QString &conversation = QStringLiteral("private-9"), const QString &title = QStringLiteral("Carlos"))
    {
        page = new ConversationPage(api.get(), conversation, QStringLiteral("12"), title);
        navigator->push(page);
        if (!QTest::qWaitFor([this]() { return page->loaded || page->error; }, 10000))
            qWarning("the conversation did not load");
        return page;
    }
    // Joins the ids of all posts to one path, in request order and with duplicates kept. A message
    // acknowledged twice therefore appears twice, which the delivery test relies on.
    QStringList postedIds(const QString &path) const
    {
        QStringList ids;
        for (const FakeRequest &r : backend.requests()) {
            if (r.method == "POST" && r.path == path) {
                for (const QJsonValue &v : r.jsonObject().value("message_ids").toArray())
                    ids << v.toString();
            }
        }
        return ids;
    }
    QList<QJsonObject> sent() const
    {
        QList<QJsonObject> out;
        for (const FakeRequest &r : backend.requests())
            if (r.method == "POST" && r.path == "/chat/messages")
                out << r.jsonObject();
        return out;
    }

    ChatState chat;
    MediaFolder media;
    QWidget window;
    Navigator *navigator = nullptr;
    ConversationPage *page = nullptr;
};

} // namespace

// Takes the links the page opens instead of the desktop.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    // The handler's slot is looked up by name at run time. Renaming open, or moving it out of the
    // slots, would still compile but no link would be caught.
    LinkCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~LinkCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

class ConversationPageTest : public QObject
{
    Q_OBJECT

private slots:
    // Language and lifecycle state belong to the whole process, so both are set before each test
    // and each data row. The checks compare Spanish texts such as "Mensaje eliminado".
    void init()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
    }

    void firstPageDecidesOlderRow_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("older");
        // 500 messages make a full first page, so there may be older ones and the row is offered.
        // With 499 the page came back short, which means the beginning has been reached.
        QTest::newRow("500") << 500 << true;
        QTest::newRow("499") << 499 << false;
    }
    void firstPageDecidesOlderRow()
    {
        QFETCH(int, count);
        PageFixture f;
        for (int i = 1; i <= count; ++i)
            f.chat.messages << message(QString::number(i), "9");
        f.open();
        QVERIFY(f.page->loaded);
        QTEST(f.page->hasOlder, "older");
        QTEST(f.page->findChild<QPushButton *>("conversationOlder")->isVisible(), "older");
        // A poll never changes it.
        run(f.page->load());
        // The poll brought an empty list, as nothing was added. Judged like a first page it would
        // be short and would wrongly hide the row.
        QTEST(f.page->hasOlder, "older");
    }

    // Polls keep the bubbles (and a selection in them) and add the new ones; a message of others arriving while
    // the view is far from the end is counted on the new-messages button.
    void pollsUpdateInPlace()
    {
        PageFixture f;
        for (int i = 1; i <= 40; ++i)
            f.chat.messages << message(QString::number(i), "9", QStringLiteral("mensaje %1").arg(i));
        f.open();
        ConversationBubble *first = f.page->bubble("1");
        QVERIFY(first);
        auto *text = first->findChild<QLabel *>("chatBubbleText");
        // The selection lives in this label, so a poll that rebuilt the bubble would lose it.
        text->setSelection(0, 7);
        QVERIFY(text->hasSelectedText());
        QScrollBar *bar = f.page->scrollArea()->verticalScrollBar();
        // Two things are awaited before scrolling up: a range long enough for the top to be far
        // from the end, and the end of the page's own scroll to the last message. If that scroll
        // were still pending, it could undo the setValue(0) below.
        QTRY_VERIFY(bar->maximum() > 300);
        QTRY_VERIFY(!f.page->followingEnd && bar->value() == bar->maximum()); // settled at the end
        bar->setValue(0);
        f.page->composer()->setFocus();
        {
            QMutexLocker lock(&f.chat.mutex);
            f.chat.messages << message("41", "9", "nuevo");
        }
        run(f.page->load());
        QCOMPARE(f.page->messages.last().value("id").toString(), QStringLiteral("41"));
        // Compared by pointer, so a new bubble with the same text would fail.
        QCOMPARE(f.page->bubble("1"), first);
        QVERIFY(text->hasSelectedText());
        QCOMPARE(bar->value(), 0);
        QCOMPARE(f.page->unseenIds, QStringList { "41" });
        QVERIFY(f.page->findChild<QPushButton *>("new-chat-messages")->isVisible());
        QCOMPARE(f.page->findChild<QPushButton *>("new-chat-messages")->text(), QStringLiteral("Nuevos mensajes (1)"));
        // The poll asked only for what came after the last loaded message.
        FakeRequest poll;
        // The opening load goes to the same path, so the loop keeps the last match, which is the
        // newest poll.
        for (const FakeRequest &r : f.backend.requests())
            if (r.method == "GET" && r.path == "/chat/with/private-9")
                poll = r;
        QCOMPARE(poll.query.value("after"), QStringLiteral("40"));
    }

    // A long conversation builds rows only near the visible part: it opens at its end, builds the rows scrolled to
    // and releases far ones; an older page and a deletion keep the visible messages in place; a built row keeps
    // its bubble (and its text selection) across polls; right-click opens the actions of the row under it.
    void longConversationBuildsRowsNearTheView()
    {
        PageFixture f;
        // Every fourth message is the member's own (4, 8 and so on up to 500), so both kinds of
        // bubble are built and released.
        for (int i = 1; i <= 500; ++i)
            f.chat.messages << message(QString::number(i), i % 4 ? "9" : "12", QStringLiteral("mensaje %1").arg(i));
        // Takes over the fixture's route. A request with "before" gets three older messages,
        // oldest first, as the page puts them above the loaded ones in that order; other requests
        // get the usual list.
        f.backend.on("GET", "/chat/with/{id}", [&f](const FakeRequest &r) {
            if (r.query.contains("before")) {
                QJsonArray older;
                for (int i = 1; i <= 3; ++i)
                    older.append(message(QStringLiteral("o%1").arg(i), "9", QStringLiteral("antiguo %1").arg(i)));
                return FakeResponse::json(200, older);
            }
            return FakeResponse::json(200, f.chat.after(r.query.value("after")));
        });
        f.open();
        QScrollBar *bar = f.page->scrollArea()->verticalScrollBar();
        // The range counts rows that are not built yet: over 10000 pixels for 500 messages is more
        // than 20 for each. If only the built rows counted, it would be far shorter.
        QTRY_VERIFY(bar->maximum() > 10000);
        QTRY_VERIFY(!f.page->followingEnd && bar->value() == bar->maximum());
        QTRY_VERIFY(f.page->visibleIds().contains("500"));
        QVERIFY(!f.page->bubble("250"));
        // A loose ceiling: a window 700 pixels high needs far fewer bubbles, so this fails only
        // when rows away from the view are built as well.
        QVERIFY(f.page->findChildren<ConversationBubble *>().size() < 150);

        // A poll at the end: the new message is built and the view stays at the end.
        {
            QMutexLocker lock(&f.chat.mutex);
            f.chat.messages << message("501", "9", "nuevo");
        }
        run(f.page->load());
        QTRY_VERIFY(f.page->visibleIds().contains("501"));
        // Read once the list has been brought to its end.
        QTRY_VERIFY(f.postedIds("/chat/with/private-9/read").contains("501"));
        QVERIFY(!f.page->followingEnd && bar->value() == bar->maximum());
        QVERIFY(f.page->unseenIds.isEmpty());

        // Scrolled to the top: the first rows are built and laid out in order; a selection survives a poll.
        bar->setValue(0);
        QTRY_VERIFY(f.page->visibleIds().contains("1"));
        // Bubbles are fetched after scrolling because far rows are released. A pointer taken while
        // the row was out of reach would be null, and one kept across a long scroll may dangle.
        ConversationBubble *first = f.page->bubble("1");
        ConversationBubble *second = f.page->bubble("2");
        QVERIFY(first && second && first->isVisible() && second->isVisible());
        QVERIFY(first->row()->geometry().bottom() < second->row()->geometry().top());
        auto *text = first->findChild<QLabel *>("chatBubbleText");
        text->setSelection(0, 7);
        {
            QMutexLocker lock(&f.chat.mutex);
            f.chat.messages << message("502", "9", "otro");
        }
        run(f.page->load());
        QCOMPARE(f.page->bubble("1"), first);
        QVERIFY(text->hasSelectedText());
        QCOMPARE(bar->value(), 0);
        // Message 501 came in while the view was at the end and was seen there, so only 502 is
        // counted.
        QCOMPARE(f.page->unseenIds, QStringList { "502" });
        QVERIFY(f.page->findChildren<ConversationBubble *>().size() < 150);

        // Deleted for all in place: the row reads the placeholder, the rows above stay where they were.
        bar->setValue(bar->maximum() / 2);
        QTRY_VERIFY(!f.page->visibleIds().isEmpty());
        // The topmost visible message is the reference and the lowest one is deleted. The
        // placeholder may change the height of the deleted row, and the position inside the
        // viewport shows whether that moved anything above it.
        const QString seen = f.page->visibleIds().first();
        const QString below = f.page->visibleIds().last();
        const int y = f.page->bubble(seen)->mapTo(f.page->scrollArea()->viewport(), QPoint()).y();
        // applyDeleted takes rows shaped like those of the message-state answer, an id with a
        // deleted flag. Called directly, it needs no request and no change to the backend's
        // conversation.
        run(f.page->applyDeleted({ QJsonObject { { "id", below }, { "deleted", true } } }));
        QTRY_COMPARE(f.page->bubble(below)->text(), QStringLiteral("Mensaje eliminado"));
        QCOMPARE(f.page->bubble(seen)->mapTo(f.page->scrollArea()->viewport(), QPoint()).y(), y);

        // An older page keeps the first visible message in place.
        bar->setValue(0);
        QTRY_VERIFY(f.page->visibleIds().contains("1"));
        const int top = f.page->bubble("1")->mapTo(f.page->scrollArea()->viewport(), QPoint()).y();
        run(f.page->older());
        QCOMPARE(f.page->messages.first().value("id").toString(), QStringLiteral("o1"));
        QTRY_COMPARE(f.page->bubble("1")->mapTo(f.page->scrollArea()->viewport(), QPoint()).y(), top);
        // Three rows went in above message 1. It can only stay at the same place on screen if the
        // bar moved down by their height, so a value of 0 would mean the view had jumped to the
        // new rows.
        QVERIFY(bar->value() > 0);

        // Right-click on a visible row opens its actions.
        ConversationBubble *target = f.page->bubble("1");
        // Local and global position both name the point (5, 5) of the bubble, so the event is
        // consistent whichever of the two is used to find the row.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(target, &menu);
        QPushButton *copy = nullptr;
        // The assignment is repeated on each try, so copy ends up holding the button that was
        // finally found. The other tests use the same form for widgets that appear later.
        QTRY_VERIFY((copy = f.navigator->host()->findChild<QPushButton *>("messageAction-copy")));
        copy->click();
        QTRY_VERIFY(!f.navigator->host()->findChild<QPushButton *>("messageAction-copy"));

        // A row whose contents grow (a tile that loaded its picture) is measured again and pushes the next one down.
        ConversationBubble *next = f.page->bubble("2");
        // The text goes from one line to five. Four more lines take over 40 pixels at ordinary
        // font sizes, so a smaller growth means the row kept its old measure and the next row
        // would overlap it.
        const int height = target->row()->height();
        target->findChild<QLabel *>("chatBubbleText")->setText(QStringLiteral("uno\ndos\ntres\ncuatro\ncinco"));
        QTRY_VERIFY(target->row()->height() > height + 40);
        QTRY_VERIFY(next->row()->geometry().top() > target->row()->geometry().bottom());
    }

    // The bar is dark: its back and refresh icons are drawn light, not in the dark text colour.
    void barIconsAreLight()
    {
        PageFixture f;
        f.open();
        for (const char *name : { "messagingBack", "conversationRefresh" }) {
            auto *button = f.page->findChild<QToolButton *>(name);
            QVERIFY2(button, name);
            const QImage image = button->icon().pixmap(24, 24).toImage();
            int light = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // Counts pixels that are more than half opaque and lighter than 200 of 255.
                    // The transparent background is left out by the first condition, and a dark
                    // icon fails the second, so its count stays near zero.
                    light += c.alpha() > 128 && c.lightness() > 200;
                }
            QVERIFY2(light > 10, name);
        }
    }

    // What members write, and the names of their files, are shown as written: a tag in them is text, and a picture
    // tag never reads a file of this computer.
    void outsideTextShowsAsWritten_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("raw");
        // Read as rich text, this tag would disappear from what the label shows, so looking for
        // the raw characters on screen reveals it.
        const QString picture = QStringLiteral("<img src=\"/nonexistent/quorvane-test.png\">");
        QJsonObject named = message("1", "9");
        named.insert("sender_name", "Ana <b>Ruiz</b> " + picture);
        QTest::newRow("sender name") << named << "Carlos" << named.value("sender_name").toString();
        QJsonObject plate = message("1", "9");
        plate.insert("sender_plate", "<b>1234</b>BCD");
        QTest::newRow("sender plate") << plate << "Carlos" << "<b>1234</b>BCD";
        QTest::newRow("message") << message("1", "9", "hola " + picture + " <b>negrita</b>") << "Carlos"
                                 << "hola " + picture + " <b>negrita</b>";
        QJsonObject file = message("1", "9", "Albarán");
        file.insert("attachment",
            QJsonObject { { "id", 44 }, { "filename", "<u>parte</u>_" + picture + ".pdf" },
                { "content_type", "application/pdf" }, { "pages", 1 } });
        QTest::newRow("file name") << file << "Carlos" << "<u>parte</u>_" + picture + ".pdf";
        // The form of the body makes the page show a card: a heading line with the place, the
        // address line, a line of notes and the closing pin line. Tags are put in each of the
        // first three, and the address line is the one searched for.
        QTest::newRow("shared address")
            << message("1", "9",
                   "📍 Dirección compartida: <b>Mercamadrid</b>\n<i>Calle Eje 6</i>, 28053 Madrid\n" + picture
                       + "\nPin Quorvane: abc")
            << "Carlos" << "<i>Calle Eje 6</i>, 28053 Madrid";
        // Here the name reaches the page as the title given to open(), not through a message, so
        // the message itself stays plain.
        QTest::newRow("other member's name")
            << message("1", "9") << "<b>Ana</b> " + picture << "<b>Ana</b> " + picture;
    }
    void outsideTextShowsAsWritten()
    {
        // This local hides the message() helper inside the function, which is why the rows are
        // built completely in the data function.
        QFETCH(QJsonObject, message);
        QFETCH(QString, title);
        QFETCH(QString, raw);
        PageFixture f;
        f.chat.messages << message;
        f.open(QStringLiteral("private-9"), title);
        QVERIFY(f.page->loaded);
        QTRY_VERIFY(f.page->bubble("1") && f.page->bubble("1")->isVisible());
        // An empty result means no problem. The search starts at the navigator's host, so the bar
        // is covered as well as the bubbles. The second call only produces the text for a failure.
        QTRY_VERIFY2(markupProblem(f.navigator->host(), raw).isEmpty(),
            qPrintable(markupProblem(f.navigator->host(), raw)));
    }

    // A shared address card is as wide and tall as its lines need: none is cut off.
    void sharedAddressCardShowsItsLines()
    {
        PageFixture f;
        f.chat.messages << message("1", "12",
            QStringLiteral("📍 Dirección compartida: Mercamadrid\nCalle Eje 6, 28053 Madrid\nMuelle 14, preguntar por "
                           "Juan en la puerta de la nave\nPin Quorvane: abc"));
        f.open();
        QPushButton *card = nullptr;
        QTRY_VERIFY((card = f.page->findChild<QPushButton *>("sharedAddress")) && card->isVisible());
        QTRY_VERIFY(card->width() >= 200);
        const QList<QLabel *> labels = card->findChildren<QLabel *>();
        // The colour checks go by position, 1 for the address and 3 for the link, so they depend
        // on the number and the order of the labels in the card.
        QCOMPARE(labels.size(), 4);
        // The address and the link are drawn blue.
        const QColor blue(0x16, 0x87, 0xD9);
        QCOMPARE(labels.at(1)->palette().color(labels.at(1)->foregroundRole()), blue);
        QCOMPARE(labels.at(3)->palette().color(labels.at(3)->foregroundRole()), blue);
        for (QLabel *label : labels) {
            // A wrapped label needs heightForWidth pixels at its present width, and anything less
            // cuts off its last line. It is retried because the layout settles over several
            // events.
            QTRY_VERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
            // A label can have its full height and still hang out of the card, so its lower edge
            // is checked too.
            QVERIFY(label->geometry().bottom() < card->height());
        }
    }

    // The card opens the address as written: a "+" or "&" in it stays itself in the link's destination.
    void sharedAddressCardOpensTheAddressAsWritten()
    {
        PageFixture f;
        LinkCatcher links;
        // Left bare in a query, the "&" would end the destination after "Nave 3+4 ", and the "+"
        // would arrive as a space.
        f.chat.messages << message("1", "12",
            QStringLiteral("📍 Dirección compartida: Almacén\nNave 3+4 & patio, 50197 Zaragoza\nPin Quorvane: abc"));
        f.open();
        QPushButton *card = nullptr;
        QTRY_VERIFY((card = f.page->findChild<QPushButton *>("sharedAddress")) && card->isVisible());
        QTest::mouseClick(card, Qt::LeftButton);
        QTRY_COMPARE(links.opened.size(), 1);
        const QUrl url = links.opened.first();
        QCOMPARE(url.host(), QStringLiteral("www.google.com"));
        // Read as the maps service reads a query: "+" is a space, then the percent escapes.
        QString destination = QUrlQuery(url.query(QUrl::FullyEncoded))
                                  .queryItemValue(QStringLiteral("destination"), QUrl::FullyEncoded);
        // The order matters. With the escapes undone first, the "%2B" of "3+4" would become a "+"
        // and then a space. FullyEncoded is asked for above so that Qt has not decoded anything
        // before this step.
        destination.replace(QLatin1Char('+'), QLatin1Char(' '));
        QCOMPARE(QUrl::fromPercentEncoding(destination.toUtf8()), QStringLiteral("Nave 3+4 & patio, 50197 Zaragoza"));
    }

    // A bubble's text takes the width of its longest line, up to the bubble's room: a short sentence stays on one
    // line, a long one wraps inside the bubble.
    void bubbleTextTakesTheWidthOfItsLine()
    {
        PageFixture f;
        const QString sentence = QStringLiteral("Llego a la nave en veinte minutos por la A-2");
        f.chat.messages << message("1", "12", sentence) << message("2", "12", sentence.repeated(6));
        f.open();
        QList<QLabel *> texts;
        QTRY_VERIFY((texts = f.page->findChildren<QLabel *>("chatBubbleText")).size() == 2
            && texts.at(0)->isVisible() && texts.at(1)->isVisible());
        const auto bubbleOf = [](QLabel *label) { return label->parentWidget(); };
        // The labels are told apart by their text, so the test does not depend on which bubble was
        // built first.
        QLabel *shortText = texts.at(0)->text() == sentence ? texts.at(0) : texts.at(1);
        QLabel *longText = shortText == texts.at(0) ? texts.at(1) : texts.at(0);
        const QFontMetrics metrics(shortText->font());
        QTRY_VERIFY(shortText->width() >= metrics.horizontalAdvance(sentence));
        // Less than two line heights means a single line. The long text is the same sentence six
        // times over, so it cannot fit on one line of the bubble and must reach two.
        QTRY_VERIFY(shortText->height() < 2 * metrics.lineSpacing());
        QTRY_VERIFY(longText->height() >= 2 * metrics.lineSpacing());
        QVERIFY(bubbleOf(longText)->width() <= bubbleOf(longText)->maximumWidth());
        QVERIFY(bubbleOf(longText)->width() > bubbleOf(shortText)->width());
    }

    // A message deleted on another device blanks within one tick even under a covering page, and its files go.
    void deletedElsewhereBlanksUnderACoveringPage()
    {
        PageFixture f;
        const QJsonObject attachment { { "id", 77 }, { "filename", "albaran.pdf" },
            { "content_type", "application/pdf" }, { "pages", 2 } };
        QJsonObject withFile = message("5", "9", "albarán");
        withFile.insert("attachment", attachment);
        f.chat.messages << message("4", "9") << withFile;
        const QString scope = f.api->localMediaScope();
        store(scope, "/chat/attachments/77/file", "pdf");
        // Page 1 is not stored, so the removal has to reach page 2 without stopping at the gap.
        store(scope, "/chat/attachments/77/pages/2", "page");
        f.open();
        // Put in by hand: the conversation opened at its end, where nothing counts as unseen. The
        // deletion has to take the id out again.
        f.page->unseenIds = { "5" };
        auto *cover = new QWidget;
        f.navigator->push(cover);
        QVERIFY(!f.page->isCurrent());
        {
            QMutexLocker lock(&f.chat.mutex);
            f.chat.states.insert("5", QJsonObject { { "id", "5" }, { "deleted", true } });
        }
        // No refresh is called here. The page's own timer has to ask for the states while another
        // page covers it, hence the long wait.
        QTRY_VERIFY_WITH_TIMEOUT(f.page->bubble("5")->text() == QStringLiteral("Mensaje eliminado"), 10000);
        QCOMPARE(f.page->unseenIds, QStringList());
        // The placeholder is not text of the message: it cannot be selected, takes no focus and shows no caret.
        auto *placeholder = f.page->bubble("5")->findChild<QLabel *>("chatBubbleText");
        QCOMPARE(placeholder->textInteractionFlags(), Qt::TextInteractionFlags(Qt::NoTextInteraction));
        QCOMPARE(placeholder->focusPolicy(), Qt::NoFocus);
        QVERIFY(placeholder->cursor().shape() != Qt::IBeamCursor);
        // Message 4 is not deleted and serves as the counterpart: its text stays selectable.
        QVERIFY(f.page->bubble("4")->findChild<QLabel *>("chatBubbleText")->textInteractionFlags()
            & Qt::TextSelectableByMouse);
        QTRY_VERIFY(!f.media.hasFile(scope, "/chat/attachments/77/file"));
        QTRY_VERIFY(!f.media.hasFile(scope, "/chat/attachments/77/pages/2"));
        // The erasure is remembered twice, in the process-wide list, which the viewer consults for
        // its attachment, and in the page's own set.
        QVERIFY(DeletedChatFiles::instance().contains(deletedChatFileKey(f.api.get(), "77")));
        QVERIFY(f.page->erasedAttachmentIds.contains("77"));
        // A later answer listing it undeleted keeps it blank.
        const ChatMessageRecord again = f.page->normalizeMessage(withFile);
        QCOMPARE(again.value("body").toString(), QString());
        QVERIFY(again.value("attachment").isNull());
    }

    // A receipt row carrying message keys cannot bring a deleted message back.
    void receiptsKeepDeletedMessagesBlank()
    {
        PageFixture f;
        f.chat.messages << message("1", "12", "mío");
        f.open();
        run(f.page->applyDeleted({ QJsonObject { { "id", "1" }, { "deleted", true } } }));
        {
            QMutexLocker lock(&f.chat.mutex);
            f.chat.receipts = { QJsonObject { { "id", "1" }, { "delivery_status", "read" }, { "deleted", false },
                { "body", "resucitado" }, { "attachment", QJsonObject { { "id", 3 } } } } };
        }
        // Set to an earlier status, so the "read" checked below can only come from the receipt
        // row.
        f.page->messages.first().insert("delivery_status", "sent");
        // The page may have a refresh of its own under way, started before the receipts changed.
        // Waiting for it keeps the next call from meeting a busy page or an old answer.
        QTRY_VERIFY(!f.page->receiptsBusy);
        run(f.page->refreshReceipts());
        const ChatMessageRecord m = f.page->messages.first();
        // Only the delivery status is taken from the row. Its body, its attachment and its
        // "deleted": false must all be ignored for a deleted message.
        QCOMPARE(m.value("delivery_status").toString(), QStringLiteral("read"));
        QCOMPARE(m.value("body").toString(), QString());
        QVERIFY(m.value("deleted").toBool());
        QVERIFY(m.value("attachment").isNull());
    }

    // A state answer that arrives after another member signed in changes nothing.
    void stateAnswerAfterAnotherSignInIsDropped()
    {
        PageFixture f;
        f.chat.messages << message("1", "9");
        f.open();
        f.chat.stateDelayMs = 600;
        {
            QMutexLocker lock(&f.chat.mutex);
            f.chat.states.insert("1", QJsonObject { { "id", "1" }, { "deleted", true } });
        }
        // Started but not waited for: the answer is held back for 600 ms, and the next line
        // changes the account in that time. Using run() here would finish the check before the
        // second sign-in.
        QCoro::Task<> check = f.page->refreshDeletedMessages();
        f.signIn(tokenExpiringIn(3600, QStringLiteral("99"), QStringLiteral("b")));
        QTRY_VERIFY_WITH_TIMEOUT(check.isReady(), 10000);
        QVERIFY(!f.page->messages.first().value("deleted").toBool());
        // The set is checked as well as the message, since an id left in it would mark the message
        // as deleted although the row still looks unchanged.
        QVERIFY(f.page->deletedIds.isEmpty());
    }

    // A failed text send keeps its client_id for the same text; an edited text gets a new one. Enter sends,
    // Shift+Enter breaks the line.
    void sendKeysAndEnter()
    {
        PageFixture f;
        f.open();
        f.chat.failSends = 1;
        f.page->composer()->setFocus();
        QTest::keyClicks(f.page->composer(), "hola");
        QTest::keyClick(f.page->composer(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(f.page->composer()->toPlainText(), QStringLiteral("hola\n"));
        QTest::keyClick(f.page->composer(), Qt::Key_Return);
        QTRY_COMPARE(f.sent().size(), 1);
        // The backend logs the request before the page has its answer, so the count above does not
        // yet mean that the failure was handled.
        QTRY_VERIFY(!f.page->sending);
        QVERIFY(f.page->error);
        QCOMPARE(f.page->composer()->toPlainText(), QStringLiteral("hola\n")); // no line break added, text kept
        const QString firstKey = f.sent().first().value("client_id").toString();
        // The text is trimmed for sending only: "hola\n" goes out as "hola", while the composer
        // keeps the line break.
        QCOMPARE(f.sent().first().value("body").toString(), QStringLiteral("hola"));
        f.chat.failSends = 1;
        // Called directly, send() finishes with the second failure already handled. The text has
        // not changed, so both tries carry one client_id and can be recognised as the same
        // message.
        run(f.page->send());
        QCOMPARE(f.sent().size(), 2);
        QCOMPARE(f.sent().at(1).value("client_id").toString(), firstKey);
        QTest::keyClicks(f.page->composer(), "!");
        // Both failures are used up, so this send succeeds. It goes out under a new client_id
        // because "!" changed the text, and success then empties the composer and drops the id.
        run(f.page->send());
        QCOMPARE(f.sent().size(), 3);
        QVERIFY(f.sent().at(2).value("client_id").toString() != firstKey);
        QCOMPARE(f.page->composer()->toPlainText(), QString());
        QVERIFY(!f.page->clientId);
        // Only spaces: Enter sends nothing and adds no line break.
        QTest::keyClicks(f.page->composer(), "   ");
        QTest::keyClick(f.page->composer(), Qt::Key_Return);
        QCOMPARE(f.page->composer()->toPlainText(), QStringLiteral("   "));
        QCOMPARE(f.sent().size(), 3);
    }

    // In the traffic group, typing "@" opens the participants and the choice replaces the "@".
    void mentions()
    {
        PageFixture f;
        f.backend.on("GET", "/chat/participants", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", "2" }, { "full_name", "Tomás Tráfico" }, { "username", "trafico" },
                    { "has_profile_photo", false } } });
        });
        f.open(QStringLiteral("company-traffic"));
        QVERIFY(f.page->findChild<QToolButton *>("conversationMention"));
        f.page->composer()->setFocus();
        QTest::keyClicks(f.page->composer(), "hola @");
        QPushButton *row = nullptr;
        QTRY_VERIFY((row = f.navigator->host()->findChild<QPushButton *>("mentionRow")) != nullptr);
        QTRY_VERIFY(row->isVisible());
        row->click();
        QTRY_COMPARE(f.page->composer()->toPlainText(), QStringLiteral("hola @trafico "));
        // The caret ends after the added space: "hola " has 5 characters, "@trafico" 8 and the
        // space 1, 14 in all. Typing goes on from there.
        QCOMPARE(f.page->composer()->textCursor().position(), 14);
        QTRY_VERIFY(!f.page->mentionBusy);
    }

    // The counterpart in a private conversation: there is no mention button, and "@" is an
    // ordinary character that asks for no participants.
    void noMentionsElsewhere()
    {
        PageFixture f;
        f.open(QStringLiteral("private-9"));
        QVERIFY(!f.page->findChild<QToolButton *>("conversationMention"));
        QTest::keyClicks(f.page->composer(), "@");
        QCOMPARE(f.count("GET", "/chat/participants"), 0);
    }

    // Delivered: the messages of others, once each.
    void acknowledgesDelivered()
    {
        PageFixture f;
        // Message 2 is the member's own, so only 1 and 3 are to be acknowledged.
        f.chat.messages << message("1", "9") << message("2", "12") << message("3", "9");
        f.open();
        QTRY_COMPARE(f.postedIds("/chat/with/private-9/delivered"), (QStringList { "1", "3" }));
        // Gives the page two more chances to acknowledge, by a poll and by a direct call. A
        // repeated id would make the list below longer.
        run(f.page->load());
        run(f.page->acknowledgeDelivered());
        QCOMPARE(f.postedIds("/chat/with/private-9/delivered"), (QStringList { "1", "3" }));
        // Visible messages of others are read; read ones count as delivered.
        QTRY_VERIFY(f.postedIds("/chat/with/private-9/read").contains("3"));
    }

    // A viewer of an attachment erased in this run shows the deleted message and sends nothing.
    void erasedAttachmentViewerSendsNothing()
    {
        PageFixture f;
        DeletedChatFiles::instance().add(deletedChatFileKey(f.api.get(), "31"));
        // Cleared after the set-up, so the count at the end covers only what the viewer does.
        f.backend.clearLog();
        // The id is a number here, while the key above was made from the text "31". Both have to
        // lead to the same key, or the viewer would not know its file as erased.
        auto *viewer = new ChatFilePage(f.api.get(), QJsonObject { { "id", 31 }, { "content_type", "image/png" } });
        f.navigator->push(viewer);
        QVERIFY(viewer->deleted());
        QCOMPARE(viewer->findChild<QLabel *>("messagingTitle")->text(), QStringLiteral("Mensaje eliminado"));
        // Lets work queued by the push run first, so a request sent a moment later would still be
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(f.backend.requestCount(), 0);
    }

    // A tile opens its viewer again and again: closed at once, after keeping the PDF for offline use, and after
    // removing the device copy. Nothing the waits held is released twice (that corrupted the heap on closing).
    void tileOpensItsViewerAgainAfterClosing()
    {
        // Qt prints this warning when an object held by a shared pointer is deleted directly.
        // Failing on it catches double ownership even when the run happens not to crash.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("shared QObject was deleted directly")));
        PageFixture f;
        QJsonObject attached = message("5", "9", "Albarán");
        attached.insert("attachment",
            QJsonObject { { "id", 44 }, { "filename", "albaran.pdf" }, { "content_type", "application/pdf" },
                { "pages", 2 } });
        f.chat.messages << attached;
        f.backend.on("GET", "/chat/attachments/{id}/file",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "application/pdf", "%PDF-1.4"); });
        f.backend.on("GET", "/chat/attachments/{id}/state",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject { { "deleted", false } }); });
        f.backend.on("POST", "/chat/attachments/{id}/downloaded",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        const QByteArray png = quorvane::test::plainPng(12, 12, Qt::green);
        f.backend.on("GET", "/chat/attachments/{id}/pages/{n}",
            [png](const FakeRequest &) { return FakeResponse::bytes(200, "image/png", png); });
        f.open();
        QTRY_VERIFY(f.page->bubble("5") && f.page->bubble("5")->attachmentView());
        ChatAttachmentView *tile = f.page->bubble("5")->attachmentView();
        const QString scope = f.api->localMediaScope();
        // The order matters: "close" comes once before anything is kept and once after, and
        // "remove" is last so that it finds the copy left by "offline".
        for (const char *step : { "close", "offline", "close", "remove" }) {
            tile->open();
            ChatFilePage *viewer = nullptr;
            QTRY_VERIFY((viewer = qobject_cast<ChatFilePage *>(f.navigator->currentPage())));
            auto *image = viewer->findChild<QLabel *>("chatFileImage");
            QTRY_VERIFY(!image->pixmap().isNull());
            if (qstrcmp(step, "offline") == 0) {
                viewer->findChild<QToolButton *>("chatFileOffline")->click();
                // The viewer is never turned to page 2 in this test, so its file shows that the
                // offline save went through all pages. The button must then be usable again before
                // the viewer is closed.
                QTRY_VERIFY(f.media.hasFile(scope, "/chat/attachments/44/pages/2"));
                QTRY_VERIFY(viewer->findChild<QToolButton *>("chatFileOffline")->isEnabled());
                f.navigator->pop();
            } else if (qstrcmp(step, "remove") == 0) {
                viewer->findChild<QToolButton *>("chatFileDelete")->click();
                // The confirmation appears some time after the click and its button is found by
                // its text, so the search is repeated. Hidden buttons are passed over because one
                // with the same text could not be clicked by the user.
                const auto confirmButton = [&f]() -> QPushButton * {
                    for (QPushButton *button : f.navigator->host()->findChildren<QPushButton *>())
                        if (button->text() == QStringLiteral("Eliminar") && button->isVisible())
                            return button;
                    return nullptr;
                };
                QTRY_VERIFY(confirmButton());
                confirmButton()->click();
                QTRY_VERIFY(!f.media.hasFile(scope, "/chat/attachments/44/file"));
                // Removing the copy closes the viewer by itself. A pop() here, as in the other
                // branches, would take away the conversation page.
                QTRY_VERIFY(f.navigator->currentPage() == f.page);
            } else {
                f.navigator->pop();
            }
            QTRY_VERIFY(!tile->busy());
            // Carries out the pending deleteLater() calls now, so the closed viewer is destroyed
            // before the next round opens another. A wrong release then shows in the round that
            // caused it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY(!f.media.hasFile(scope, "/chat/attachments/44/pages/1"));
    }

    // Pages: only the newest load is shown; pages beyond the stored bound show without being stored.
    void viewerShowsTheNewestPage()
    {
        PageFixture f;
        const QByteArray smallPng = quorvane::test::plainPng(10, 10, Qt::red);
        const QByteArray largePng = quorvane::test::plainPng(20, 20, Qt::blue);
        f.backend.on("GET", "/chat/attachments/{id}/file",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "application/pdf", "%PDF-1.4"); });
        f.backend.on("GET", "/chat/attachments/{id}/state", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "deleted", false } });
        });
        // Page 1 is slow and 10 pixels wide, all others answer at once and are 20 wide, so the
        // width on screen tells which load was shown.
        f.backend.on("GET", "/chat/attachments/{id}/pages/{n}", [smallPng, largePng](const FakeRequest &r) {
            if (r.pathParam("n") == "1")
                return FakeResponse::bytes(200, "image/png", smallPng).withDelay(800);
            return FakeResponse::bytes(200, "image/png", largePng);
        });
        auto *viewer = new ChatFilePage(
            f.api.get(), QJsonObject { { "id", 8 }, { "content_type", "application/pdf" }, { "pages", 150 } });
        f.navigator->push(viewer);
        // Asked for while page 1 is still on its way, so the answer to the older request arrives
        // after the newer page is on screen.
        viewer->showPage(2);
        auto *image = viewer->findChild<QLabel *>("chatFileImage");
        QTRY_VERIFY(!image->pixmap().isNull() && image->pixmap().width() == 20);
        QTRY_COMPARE(f.count("GET", "/chat/attachments/8/pages/1"), 1);
        // The slow first page has answered once its copy is stored; it does not replace the page on screen.
        QTRY_VERIFY_WITH_TIMEOUT(f.media.hasFile(f.api->localMediaScope(), "/chat/attachments/8/pages/1"), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(image->pixmap().width(), 20);
        QCOMPARE(viewer->findChild<QLabel *>("chatFilePageLabel")->text(), QStringLiteral("Página 2 de 150"));
        // Page 150 is shown but not kept.
        viewer->showPage(150);
        QTRY_COMPARE(f.count("GET", "/chat/attachments/8/pages/150"), 1);
        // Page 150 has the same picture as page 2, so the width alone would prove nothing. The
        // page number and the request counted above go with it.
        QTRY_VERIFY(image->pixmap().width() == 20 && viewer->page() == 150);
        QVERIFY(!f.media.hasFile(f.api->localMediaScope(), "/chat/attachments/8/pages/150"));
        // Page 2 lies within the bound and was stored when shown, so the missing file of page 150
        // is not a sign that storing failed altogether.
        QVERIFY(f.media.hasFile(f.api->localMediaScope(), "/chat/attachments/8/pages/2"));
    }

    // A PDF of several pages pages with its bar's buttons, each enabled only while there is a page that way.
    void viewerPagesWithItsButtons()
    {
        PageFixture f;
        const QByteArray png = quorvane::test::plainPng(12, 16, Qt::white);
        f.backend.on("GET", "/chat/attachments/{id}/file",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "application/pdf", "%PDF-1.4"); });
        f.backend.on("GET", "/chat/attachments/{id}/state", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "deleted", false } });
        });
        f.backend.on("GET", "/chat/attachments/{id}/pages/{n}",
            [png](const FakeRequest &) { return FakeResponse::bytes(200, "image/png", png); });
        auto *viewer = new ChatFilePage(f.api.get(),
            QJsonObject { { "id", 9 }, { "filename", "albaran.pdf" }, { "content_type", "application/pdf" },
                { "pages", 3 } });
        f.navigator->push(viewer);
        auto *previous = viewer->findChild<QToolButton *>("chatFilePrevious");
        auto *next = viewer->findChild<QToolButton *>("chatFileNext");
        auto *label = viewer->findChild<QLabel *>("chatFilePageLabel");
        auto *image = viewer->findChild<QLabel *>("chatFileImage");
        QTRY_VERIFY(!image->pixmap().isNull());
        // One press and what the bar must show after it. A null press checks the state right after
        // opening.
        struct Step
        {
            QToolButton *press;
            int page;
            bool previousOn, nextOn;
        };
        // Goes from 1 to 3 and back to 1, so each end is reached and has one button off:
        // "previous" on page 1, "next" on page 3.
        const QList<Step> steps { { nullptr, 1, false, true }, { next, 2, true, true }, { next, 3, true, false },
            { previous, 2, true, true }, { previous, 1, false, true } };
        for (const Step &step : steps) {
            if (step.press)
                step.press->click();
            // Number, label and buttons change within the click and are compared at once; only the
            // request for the picture is waited for.
            QCOMPARE(viewer->page(), step.page);
            QCOMPARE(label->text(), QStringLiteral("Página %1 de 3").arg(step.page));
            QCOMPARE(previous->isEnabled(), step.previousOn);
            QCOMPARE(next->isEnabled(), step.nextOn);
            // On the way back pages 2 and 1 are shown a second time, and their counts must still
            // be 1: a page already fetched is not requested again.
            QTRY_COMPARE(f.count("GET", QStringLiteral("/chat/attachments/9/pages/%1").arg(step.page)), 1);
        }
        QCOMPARE(previous->toolTip(), QStringLiteral("Página anterior"));
        QCOMPARE(next->toolTip(), QStringLiteral("Página siguiente"));
    }
};

// Creates the QApplication that widgets need. The include after it is required because the
// Q_OBJECT classes are defined in a source file and not in a header.
QTEST_MAIN(ConversationPageTest)
#include "test_conversation_page.moc"
