// The development backend's chat rules through the application's client: who may read and delete, the files of a
// deleted message, the body's limits, one message per client id or request key; the conversation list after a
// deletion, and the demo's notification of approved holidays.

#include "devserver/devserver_process.h"
#include "support/task_runner.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The HTTP status a call fails with; 200 when it succeeds.
template<typename T> int statusOf(QCoro::Task<T> task)
{
    // Runs the call to completion and throws its result away, so the template accepts tasks of
    // differing result types. Only the API exception is turned into a number; another exception
    // type passes through to the caller.
    try {
        run(std::move(task));
        return 200;
    } catch (const QuorvaneApiException &e) {
        // An API exception that carries no status becomes -1, which matches none of the expected
        // codes.
        return e.status.value_or(-1);
    }
}

QByteArray pngBytes()
{
    // QImage leaves its pixels uninitialised, hence the fill before encoding. The buffer writes
    // straight into bytes and must be open for writing when save is called.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString idOf(const QJsonObject &record)
{
    // Accepts an id sent as a JSON string or as a number: "12" and 12 both give "12". A missing id
    // falls to toInteger's default and gives "0".
    const QJsonValue id = record.value("id");
    return id.isString() ? id.toString() : QString::number(id.toInteger());
}

QJsonObject textMessage(const QString &receiver, const QString &body, const QString &clientId)
{
    return QJsonObject { { "receiver_id", receiver }, { "body", body }, { "client_id", clientId } };
}

} // namespace

// The tests share one server, so messages sent by one remain for the next. They therefore use
// distinct client ids and request keys and compare counts with a starting value.
class MessagingDevserverTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the tests and skips them if it fails; the server's output then
    // becomes the failure text.
    void initTestCase() { QVERIFY2(m_server.started(), qPrintable(m_server.output())); }

    // Outside a conversation everything is 404; in it, another member's message cannot be deleted (403).
    void theChatKeepsToItsMembers_data()
    {
        // The action column is a small command that the test interprets: "read " plus a
        // conversation id, or one of the fixed delete and file phrases. An unknown phrase would
        // end up in the colleague's message branch.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        QTest::newRow("the office's staff conversation") << "read traffic-staff" << 404;
        QTest::newRow("a member of another company") << "read private-10" << 404;
        QTest::newRow("a message of another conversation") << "delete office" << 404;
        QTest::newRow("a file of another conversation") << "file office" << 404;
        QTest::newRow("a colleague's message") << "delete colleague" << 403;
    }

    void theChatKeepsToItsMembers()
    {
        QFETCH(QString, action);
        QFETCH(int, status);
        ClientHandle driver = signedIn("conductor");
        ClientHandle colleague = signedIn("conductora");
        int got = 0;
        if (action.startsWith("read ")) {
            // Drops the five characters of "read ", so "read private-10" requests
            // /chat/with/private-10.
            got = statusOf(driver->get("/chat/with/" + action.mid(5)));
        } else if (action == "delete office") {
            // The colleague's conversation with the office.
            const QJsonObject sent = run(colleague->post("/chat/messages", textMessage("traffic", "Llego tarde", "c-1")));
            got = statusOf(driver->post("/chat/messages/" + idOf(sent) + "/delete", QJsonObject {}));
        } else if (action == "file office") {
            const QJsonObject sent = run(colleague->upload(pngBytes(), "/chat/attachments", "foto.png", "image/png",
                { { "receiver_id", "traffic" }, { "request_key", "k-office" } }));
            const QString file = QString::number(sent.value("attachment").toObject().value("id").toInteger());
            // A reply without an attachment id gives "0". Stopping here keeps a 404 for a file
            // that never existed from passing as a refusal.
            QVERIFY(!file.isEmpty() && file != "0");
            got = statusOf(driver->getProtectedBytes("/chat/attachments/" + file + "/file"));
        } else {
            // Here private-3 is the driver, so the driver belongs to the conversation but did not
            // write the message. That separates the expected 403 from the 404 of the office case.
            const QJsonObject sent = run(colleague->post("/chat/messages", textMessage("private-3", "Hola", "c-2")));
            got = statusOf(driver->post("/chat/messages/" + idOf(sent) + "/delete", QJsonObject {}));
        }
        QCOMPARE(got, status);
    }

    // A deleted message's file is gone (410) and its text leaves the conversation list.
    void aDeletedMessageTakesItsFileAndText()
    {
        ClientHandle driver = signedIn("conductor");
        ClientHandle colleague = signedIn("conductora");
        // Text and file travel in one message, so the single deletion below has to affect both.
        const QJsonObject sent = run(driver->upload(pngBytes(), "/chat/attachments", "muelle.png", "image/png",
            { { "receiver_id", "private-4" }, { "body", "El muelle 7" }, { "request_key", "k-gone" } }));
        const QString file = QString::number(sent.value("attachment").toObject().value("id").toInteger());
        // Shows that the other member could read the file beforehand, so the later 410 comes from
        // the deletion.
        QCOMPARE(statusOf(colleague->getProtectedBytes("/chat/attachments/" + file + "/file")), 200);
        // Fetches the colleague's list afresh on each call and picks the conversation with the
        // driver, private-3. Without such a row it returns an empty object.
        const auto row = [&]() {
            for (const QJsonValue &value : run(colleague->getList("/chat/conversations")))
                if (value.toObject().value("id").toString() == "private-3")
                    return value.toObject();
            return QJsonObject();
        };
        QCOMPARE(row().value("last_message").toString(), QStringLiteral("El muelle 7"));

        run(driver->post("/chat/messages/" + idOf(sent) + "/delete", QJsonObject {}));
        QCOMPARE(statusOf(colleague->getProtectedBytes("/chat/attachments/" + file + "/file")), 410);
        QCOMPARE(statusOf(driver->getProtectedBytes("/chat/attachments/" + file + "/file")), 410);
        // The flag is checked as well as the text because an absent row would also yield an empty
        // last_message, but its flag would read false and fail.
        const QJsonObject listed = row();
        QVERIFY(listed.value("last_message_deleted").toBool());
        QCOMPARE(listed.value("last_message").toString(), QString());
    }

    // The body is trimmed and between 1 and 2,000 characters (a character outside the basic plane counts once).
    void theBodyHasItsLimits_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("empty") << QString() << 422;
        QTest::newRow("blank") << QStringLiteral("   \n ") << 422;
        QTest::newRow("2,001 characters") << QString(2001, QLatin1Char('a')) << 422;
        QTest::newRow("2,000 characters") << QString(2000, QLatin1Char('a')) << 200;
        // This character takes two UTF-16 units, so the QString's size is 4,000. Acceptance
        // requires counting code points, not units.
        QTest::newRow("2,000 characters outside the basic plane")
            << QString::fromUcs4(std::u32string(2000, U'\U0001F69A').c_str()) << 200;
        // The raw body has 2,004 characters and fits only if trimming comes before the length
        // check.
        QTest::newRow("2,000 characters between blanks") << "  " + QString(2000, QLatin1Char('b')) + "  " << 200;
    }

    void theBodyHasItsLimits()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        ClientHandle driver = signedIn("conductor");
        // The row's name makes each client id distinct, such as "limit-blank"; with a shared id, a
        // later send could be answered with an earlier row's message.
        const QString clientId = QStringLiteral("limit-%1").arg(QTest::currentDataTag());
        QCOMPARE(statusOf(driver->post("/chat/messages", textMessage("private-4", body, clientId))), status);
    }

    // A send repeated with its client id (a text) or its request key (a file) answers the message it made.
    void oneMessagePerSend()
    {
        ClientHandle driver = signedIn("conductor");
        const auto count = [&]() { return run(driver->getList("/chat/with/private-4")).size(); };
        const qsizetype before = count();
        const QJsonObject first = run(driver->post("/chat/messages", textMessage("private-4", "Uno", "same-1")));
        const QJsonObject again = run(driver->post("/chat/messages", textMessage("private-4", "Uno", "same-1")));
        QCOMPARE(idOf(again), idOf(first));
        const QMap<QString, QString> fields { { "receiver_id", "private-4" }, { "request_key", "same-key" } };
        const QJsonObject file = run(driver->upload(pngBytes(), "/chat/attachments", "a.png", "image/png", fields));
        const QJsonObject fileAgain = run(driver->upload(pngBytes(), "/chat/attachments", "a.png", "image/png", fields));
        QCOMPARE(idOf(fileAgain), idOf(file));
        // Four sends add two messages, one text and one file. Comparing ids alone would not reveal
        // an extra stored copy.
        QCOMPARE(count(), before + 2);
    }

    // The demo's "Vacaciones aceptadas" opens the driver's approved holidays.
    void theApprovedHolidaysNotificationOpensHolidays()
    {
        ClientHandle driver = signedIn("conductora");
        QJsonObject notification;
        // There is no break, so if several notifications match, the last one is used.
        for (const QJsonValue &value : run(driver->get("/notifications")).value("items").toArray())
            if (value.toObject().value("kind").toString() == "vacation_approved")
                notification = value.toObject();
        QVERIFY(!notification.isEmpty());
        const QJsonValue id = notification.value("vacation_id");
        const QJsonObject leave = run(driver->get("/vacations/" + (id.isString() ? id.toString() : QString::number(id.toInteger()))));
        QCOMPARE(leave.value("kind").toString(), QStringLiteral("vacation"));
        QCOMPARE(leave.value("status").toString(), QStringLiteral("approved"));
    }

private:
    // Asks the server for a client and logs it in before returning it. Tests with two users call
    // this twice and keep both handles, so each request is made as the intended user.
    ClientHandle signedIn(const QString &username)
    {
        ClientHandle client = m_server.client();
        run(client->login(QStringLiteral("DEMO01"), kDemoPassword, username));
        return client;
    }

    DevserverProcess m_server;
};

// Generates main, which runs the private slots. The moc output is included after it because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(MessagingDevserverTest)
#include "test_messaging_devserver.moc"
