/*
 * Checks the rules behind the chat screen by calling them directly with small hand-written
 * messages, most of them with no backend and no window. Most tests are table-driven: a data
 * function fills the rows and the test of the same name runs once per row. Messages are written as
 * JSON, turned into records by the helpers below, passed to a rule, and compared by id. The user
 * whose view is tested has id "12" throughout, and "9" is somebody else. The erasure test is the
 * exception to the plain calls: it signs in to a fake backend and works on stored files, a local
 * library and the shared registry of deleted files.
 */
#include "api/api_test_support.h"
#include "media/media_test_support.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/messaging/chat_attachments.h"
#include "quorvane/messaging/chat_records.h"
#include "quorvane/messaging/conversation_parts.h"
#include "quorvane/messaging/message_delivery_indicator.h"

#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Text that is not a JSON array gives an empty list instead of an error, so a typo in a row looks
// like "no messages". An element that is not an object becomes an empty record.
QList<ChatMessageRecord> parse(const char *json)
{
    QList<ChatMessageRecord> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        out.append(v.toObject());
    return out;
}

// Reduces a list to its ids in order, so one compare checks both which messages are there and
// where they stand. Ids go through jsonText, which lets a numeric 5 be compared with "5".
QStringList ids(const QList<ChatMessageRecord> &messages)
{
    QStringList out;
    for (const auto &m : messages)
        out << jsonText(m.value("id"));
    return out;
}

// Builds messages with consecutive ids, all from one sender: count 3 and from 1 give "1", "2",
// "3". They carry no body or status; a test that needs one adds it afterwards.
QList<ChatMessageRecord> numbered(int count, const QString &sender, int from = 1)
{
    QList<ChatMessageRecord> out;
    for (int i = 0; i < count; ++i)
        out.append(QJsonObject { { "id", QString::number(from + i) }, { "sender_id", sender } });
    return out;
}

} // namespace

// Qt Test pairs a slot with the slot of the same name plus _data. QFETCH reads a column of the
// current row, and QTEST compares a result with the column it names, so column names and types
// must agree in both functions.
class MessagingRulesTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and again before every data row. The language must be fixed because
    // expected texts are Spanish, and the registry is one instance for the whole process, so keys
    // left by an earlier row would change its size and contents.
    void init()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        DeletedChatFiles::instance().clearForTesting();
    }

    void merges_data()
    {
        // The JSON columns are QByteArray, so their rows need an explicit QByteArray: a bare
        // literal streamed into a row is stored as a QString, which would not match the column
        // type.
        QTest::addColumn<QByteArray>("loaded");
        QTest::addColumn<QByteArray>("incoming");
        QTest::addColumn<QStringList>("poll");
        QTest::addColumn<QStringList>("older");
        QTest::newRow("new at the end") << QByteArray(R"([{"id":"1"},{"id":"2"}])") << QByteArray(R"([{"id":"3"}])")
                                        << QStringList { "1", "2", "3" } << QStringList { "3", "1", "2" };
        // A poll moves a repeated message to the end: 1, 2, 3 with an incoming 2 gives 1, 3, 2. An
        // older page puts unknown messages in front and drops known ones, so the same input stays
        // 1, 2, 3.
        QTest::newRow("repeated message")
            << QByteArray(R"([{"id":"1"},{"id":"2"},{"id":"3"}])") << QByteArray(R"([{"id":"2","body":"new"}])")
            << QStringList { "1", "3", "2" } << QStringList { "1", "2", "3" };
        // The number 5 and the text "5" are one message, so only 6 is new: behind 5 for a poll, in
        // front of it for an older page.
        QTest::newRow("numbers and texts") << QByteArray(R"([{"id":5}])") << QByteArray(R"([{"id":"5"},{"id":6}])")
                                           << QStringList { "5", "6" } << QStringList { "6", "5" };
        QTest::newRow("empty answer") << QByteArray(R"([{"id":"1"}])") << QByteArray("[]") << QStringList { "1" }
                                      << QStringList { "1" };
    }
    void merges()
    {
        QFETCH(QByteArray, loaded);
        QFETCH(QByteArray, incoming);
        const auto l = parse(loaded.constData());
        const auto in = parse(incoming.constData());
        QTEST(ids(ChatRules::mergeIncoming(l, in)), "poll");
        QTEST(ids(ChatRules::mergeOlder(l, in)), "older");
        // The poll's copy replaces the loaded one; the older page keeps the loaded one.
        if (QTest::currentDataTag() == QByteArray("repeated message")) {
            // Message 2 is last after the poll merge (1, 3, 2) and still at index 1 after the
            // older merge (1, 2, 3), so both checks look at the same message.
            QCOMPARE(ChatRules::mergeIncoming(l, in).last().value("body").toString(), QStringLiteral("new"));
            QVERIFY(!ChatRules::mergeOlder(l, in).at(1).contains("body"));
        }
    }

    void unseenAndFollowing_data()
    {
        // The limit is exclusive: 99 px from the end still follows, 100 px does not. An unknown
        // position follows too. Opening on a given message stops following even at distance 0, and
        // force overrides both that and the distance.
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("onMessage");
        QTest::addColumn<double>("distance"); // negative: no scroll position
        QTest::addColumn<bool>("follows");
        QTest::newRow("at the end") << false << false << 0.0 << true;
        QTest::newRow("99 px above") << false << false << 99.0 << true;
        QTest::newRow("100 px above") << false << false << 100.0 << false;
        QTest::newRow("no position yet") << false << false << -1.0 << true;
        QTest::newRow("forced") << true << false << 900.0 << true;
        QTest::newRow("opened on a message") << false << true << 0.0 << false;
        QTest::newRow("forced, opened on a message") << true << true << 900.0 << true;
    }
    void unseenAndFollowing()
    {
        QFETCH(bool, force);
        QFETCH(bool, onMessage);
        QFETCH(double, distance);
        // A negative distance in the row stands for "no position" and becomes nullopt here,
        // because a table column holds a plain double.
        QTEST(ChatRules::followsEnd(force, onMessage, distance < 0 ? std::nullopt : std::optional<double>(distance)),
            "follows");
        // New messages of others not read yet are unseen; own ones, known ones and read ones are not.
        const auto loaded = parse(R"([{"id":"1","sender_id":"9"}])");
        const auto incoming = parse(
            R"([{"id":"1","sender_id":"9"},{"id":"2","sender_id":"9"},{"id":"3","sender_id":"12"},{"id":"4","sender_id":"9"}])");
        // Message 1 is already loaded, 3 is the user's own and 4 is in the read set, which leaves
        // "2". This part does not depend on the row and gives the same result each time.
        QCOMPARE(ChatRules::newUnseen(loaded, incoming, "12", { "4" }), QStringList { "2" });
    }

    void queries()
    {
        // "?around=" until a load brought a message, then "?after=" the last id; ids are query-encoded.
        QCOMPARE(ChatRules::loadQuery(false, {}, "m 9"), QStringLiteral("?around=m%209"));
        // A finished load that brought nothing leaves no last id to ask after, so the query stays
        // on the target message even though the flag is now true.
        QCOMPARE(ChatRules::loadQuery(true, {}, "m 9"), QStringLiteral("?around=m%209"));
        // Without the encoding, the "&" in the id would end the value and start a second query
        // parameter.
        QCOMPARE(ChatRules::loadQuery(true, parse(R"([{"id":"a&b"}])"), "m 9"), QStringLiteral("?after=a%26b"));
        // With neither a message nor a target the query is empty, without even a "?".
        QCOMPARE(ChatRules::loadQuery(false, {}, QString()), QString());
        // Attachment endpoints encode the id, so one id never reaches another resource.
        QCOMPARE(ChatAttachmentPaths::file("../7"), QStringLiteral("/chat/attachments/..%2F7/file"));
        QCOMPARE(ChatAttachmentPaths::page("7", 3), QStringLiteral("/chat/attachments/7/pages/3"));
    }

    void sendKeys()
    {
        const QString a = ChatRules::newSendKey();
        // Compared apart from the pattern below so that a failure prints the actual length.
        QCOMPARE(a.size(), 48);
        QVERIFY(QRegularExpression("^[0-9a-f]{48}$").match(a).hasMatch());
        QVERIFY(a != ChatRules::newSendKey());
    }

    void mimeTypes_data()
    {
        // The extension is matched without regard to case, and a name without one falls back to
        // JPEG. The pdf flag wins over the name: "scan.png" chosen as a PDF is sent as
        // application/pdf.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("type");
        QTest::newRow("PNG in capitals") << "FOTO.PNG" << false << "image/png";
        QTest::newRow("webp") << "a.webp" << false << "image/webp";
        QTest::newRow("jpg") << "a.jpg" << false << "image/jpeg";
        QTest::newRow("jpeg") << "a.jpeg" << false << "image/jpeg";
        QTest::newRow("no name") << "" << false << "image/jpeg";
        QTest::newRow("pdf choice") << "scan.png" << true << "application/pdf";
    }
    void mimeTypes()
    {
        QFETCH(QString, name);
        QFETCH(bool, pdf);
        QTEST(ChatRules::attachmentMimeType(name, pdf), "type");
    }

    void enterKey_data()
    {
        // Sending needs the main Enter key, no modifier and no input method composition in
        // progress. While composing, Enter belongs to the input method, so sending then would cut
        // off an unfinished word. Keypad Enter does not send.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << false << true;
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << false;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << false;
        QTest::newRow("while composing") << int(Qt::Key_Return) << int(Qt::NoModifier) << true << false;
        QTest::newRow("a letter") << int(Qt::Key_A) << int(Qt::NoModifier) << false << false;
    }
    void enterKey()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, composing);
        QTEST(ChatComposerEdit::sendsOn(key, Qt::KeyboardModifiers(modifiers), composing), "sends");
    }

    void actions_data()
    {
        // Copying needs text other than blanks, deleting for everyone needs an own message, and
        // deleting locally needs an attachment. A deleted message offers none of the three, even
        // if its body is still there.
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("expected"); // copy, deleteForAll, deleteLocal as letters
        QTest::newRow("other, text") << QByteArray(R"({"sender_id":"9","body":"hola"})") << "c";
        QTest::newRow("other, only attachment")
            << QByteArray(R"({"sender_id":"9","body":" ","attachment":{"id":1}})") << "l";
        QTest::newRow("other, nothing") << QByteArray(R"({"sender_id":"9","body":"  "})") << "";
        QTest::newRow("own, text and file")
            << QByteArray(R"({"sender_id":"12","body":"x","attachment":{"id":1}})") << "cdl";
        QTest::newRow("own, empty") << QByteArray(R"({"sender_id":"12","body":""})") << "d";
        QTest::newRow("own, deleted") << QByteArray(R"({"sender_id":"12","body":"x","deleted":true})") << "";
    }
    void actions()
    {
        QFETCH(QByteArray, message);
        const auto a = ChatRules::messageActions(QJsonDocument::fromJson(message).object(), "12");
        // The letters are appended in a fixed order, c then d then l, so one string shows all
        // three flags and a failure prints the whole set.
        QString letters;
        if (a.copy)
            letters += 'c';
        if (a.deleteForAll)
            letters += 'd';
        if (a.deleteLocal)
            letters += 'l';
        QTEST(letters, "expected");
    }

    void sharedAddresses_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("details");
        QTest::addColumn<bool>("card");
        // The shared text has the place after the prefix, then the address, then optional detail
        // lines, then the pin line. With two detail lines, "Muelle 14" and "Preguntar por Rosa",
        // they come back joined by a line break; with none, details is empty.
        const QString head = QStringLiteral("📍 Dirección compartida: Mercamadrid\nCalle Eje 6, Madrid\n");
        QTest::newRow("three lines") << head + "Pin Quorvane: 12" << false << "Mercamadrid"
                                     << "" << true;
        QTest::newRow("five lines") << head + "Muelle 14\nPreguntar por Rosa\nPin Quorvane: 12" << false
                                    << "Mercamadrid"
                                    << "Muelle 14\nPreguntar por Rosa" << true;
        QTest::newRow("deleted") << head + "Pin Quorvane: 12" << true << ""
                                 << "" << false;
        // The prefix and the pin line are both right here, but no line is left for the address, so
        // there is no card.
        QTest::newRow("two lines") << QStringLiteral("📍 Dirección compartida: X\nPin Quorvane: 1") << false << ""
                                   << "" << false;
        QTest::newRow("wrong last line") << head + "Pin: 12" << false << ""
                                         << "" << false;
        QTest::newRow("no prefix") << QStringLiteral("Dirección: X\nY\nPin Quorvane: 1") << false << ""
                                   << "" << false;
    }
    void sharedAddresses()
    {
        QFETCH(QString, body);
        QFETCH(bool, deleted);
        QFETCH(bool, card);
        const auto shared = ChatRules::sharedAddress(QJsonObject { { "body", body }, { "deleted", deleted } });
        // Must come before the fields are read: a failed QCOMPARE leaves the function, so an empty
        // optional is never dereferenced below. Rows without a card do not compare their place and
        // details columns.
        QCOMPARE(shared.has_value(), card);
        if (card) {
            QTEST(shared->place, "place");
            QCOMPARE(shared->address, QStringLiteral("Calle Eje 6, Madrid"));
            QTEST(shared->details, "details");
        }
    }

    void stamps_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stamp");
        // Madrid is one hour ahead of UTC in winter, so 23:05 on 31 December becomes 00:05 on 1
        // January and the date must move with the time. In summer it is two hours ahead: 08:00
        // becomes 10:00.
        QTest::newRow("new year in Madrid") << "2026-12-31T23:05:00Z"
                                            << "01/01 00:05";
        QTest::newRow("summer time") << "2026-07-01T08:00:00Z"
                                     << "01/07 10:00";
        QTest::newRow("missing") << ""
                                 << "";
        QTest::newRow("unparsable") << "ayer"
                                    << "";
    }
    void stamps()
    {
        QFETCH(QString, value);
        QTEST(ChatRules::stamp(value), "stamp");
    }

    void deliveredBatches()
    {
        // 600 messages of others: the oldest 500 first, the other 100 next; own messages never.
        QList<ChatMessageRecord> messages = numbered(600, "9");
        // The own message stands between "10" and "11", inside the range of the first batch, so it
        // has to be skipped rather than merely lie beyond the limit. It must not use up one of the
        // 500 places either.
        messages.insert(10, QJsonObject { { "id", "own" }, { "sender_id", "12" } });
        QSet<QString> delivered;
        const QStringList first = ChatRules::deliveredBatch(messages, "12", delivered);
        QCOMPARE(first.size(), 500);
        QCOMPARE(first.first(), QStringLiteral("1"));
        QVERIFY(!first.contains("own"));
        // The caller keeps the record of what was reported. The messages are the same in both
        // calls, so this set is what moves the second batch on to "501".
        delivered.unite(QSet<QString>(first.begin(), first.end()));
        const QStringList second = ChatRules::deliveredBatch(messages, "12", delivered);
        QCOMPARE(second.size(), 100);
        QCOMPARE(second.first(), QStringLiteral("501"));
    }

    void receiptsAndStateWindows()
    {
        // 30 own read messages, none visible: nothing to ask; one visible: only it.
        QList<ChatMessageRecord> own = numbered(30, "12");
        // Taken by reference so that the status is written into the list itself and not into a
        // copy.
        for (auto &m : own)
            m.insert("delivery_status", "read");
        QVERIFY(ChatRules::receiptIds(own, "12", {}).isEmpty());
        QCOMPARE(ChatRules::receiptIds(own, "12", { "7" }), QStringList { "7" });

        // The rotating window over 250 messages, none visible.
        const QList<ChatMessageRecord> messages = numbered(250, "9", 0);
        // Each call covers up to 100 messages and returns where the next one starts. Over ids 0 to
        // 249 the calls give 0–99, 100–199, then 200–249 followed by 0–49, then 50–149. The third
        // wraps around to stay at 100, so the next offset is 50 and not 0.
        int offset = 0;
        QList<QStringList> asked;
        for (int i = 0; i < 4; ++i) {
            int next = 0;
            asked << ChatRules::stateIds(messages, {}, offset, &next);
            offset = next;
        }
        QCOMPARE(asked.at(0).first(), QStringLiteral("0"));
        QCOMPARE(asked.at(0).last(), QStringLiteral("99"));
        QCOMPARE(asked.at(1).first(), QStringLiteral("100"));
        QCOMPARE(asked.at(2).size(), 100);
        QCOMPARE(asked.at(2).at(49), QStringLiteral("249"));
        QCOMPARE(asked.at(2).at(50), QStringLiteral("0"));
        QCOMPARE(asked.at(2).last(), QStringLiteral("49"));
        QCOMPARE(asked.at(3).first(), QStringLiteral("50"));
        QCOMPARE(asked.at(3).last(), QStringLiteral("149"));
        // Visible messages come first, also when the window holds them.
        QCOMPARE(ChatRules::stateIds(messages, { "200" }, 0, nullptr).first(), QStringLiteral("200"));
    }

    void pageCounts_data()
    {
        // Both counts are at least 1, and a fraction is cut down, so 2.7 gives 2. They differ at
        // the top: 150 pages are all shown, but the stored count stops at 100.
        QTest::addColumn<QJsonValue>("pages");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("stored");
        QTest::newRow("250") << QJsonValue(250) << 250 << 100;
        QTest::newRow("150") << QJsonValue(150) << 150 << 100;
        QTest::newRow("0") << QJsonValue(0) << 1 << 1;
        QTest::newRow("negative") << QJsonValue(-3) << 1 << 1;
        QTest::newRow("fraction") << QJsonValue(2.7) << 2 << 2;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 1 << 1;
    }
    void pageCounts()
    {
        QFETCH(QJsonValue, pages);
        QJsonObject attachment { { "id", 1 }, { "content_type", "application/pdf" } };
        // The "missing" row leaves the key out altogether, as in an attachment that has no page
        // count.
        if (!pages.isUndefined())
            attachment.insert("pages", pages);
        QTEST(ChatRules::attachmentPages(attachment), "shown");
        QTEST(ChatRules::storedPages(attachment), "stored");
    }

    void registryDropsTheOldestKey()
    {
        DeletedChatFiles &registry = DeletedChatFiles::instance();
        QSignalSpy changed(&registry, &DeletedChatFiles::changed);
        // The registry holds 2000 keys, so the last add pushes out "1", the first one in. The
        // signal count equals the number of adds: dropping a key does not send a second signal.
        for (int i = 1; i <= 2001; ++i)
            registry.add(QString::number(i));
        QCOMPARE(registry.value().size(), 2000);
        QVERIFY(!registry.contains("1"));
        QVERIFY(registry.contains("2"));
        QVERIFY(registry.contains("2001"));
        QCOMPARE(changed.size(), 2001);
    }

    void erasureStopsAtTheStoredBound_data()
    {
        // Expected last page to be marked as erased: 250 pages stop at the stored bound of 100,
        // and 0 pages still cover page 1.
        QTest::addColumn<QJsonValue>("pages");
        QTest::addColumn<int>("last");
        QTest::newRow("250 pages") << QJsonValue(250) << 100;
        QTest::newRow("0 pages") << QJsonValue(0) << 1;
    }
    void erasureStopsAtTheStoredBound()
    {
        QFETCH(QJsonValue, pages);
        QFETCH(int, last);
        ApiFixture f;
        f.signIn(tokenExpiringIn(3600, "12"));
        MediaFolder media;
        // The scope comes from the signed-in api that is later passed to the erasure, so the files
        // stored here are the ones it has to find.
        const QString scope = f.api->localMediaScope();
        store(scope, "/chat/attachments/7/file", "pdf");
        store(scope, "/chat/attachments/7/pages/1", "p1");
        run(updateLocalLibrary(scope, "/chat/attachments/7/file", QJsonObject { { "kind", "chat" } }));
        run(eraseDeletedChatFile(
            f.api.get(), QJsonObject { { "id", 7 }, { "content_type", "application/pdf" }, { "pages", pages } }));
        QVERIFY(!media.hasFile(scope, "/chat/attachments/7/file"));
        QVERIFY(!media.hasFile(scope, "/chat/attachments/7/pages/1"));
        // Only page 1 was stored, yet the marker is expected on page 100 in the first row: pages
        // without a local copy are marked too. The next check shows that marking ends there, with
        // nothing on page 101.
        QVERIFY(media.hasMarker(scope, QStringLiteral("/chat/attachments/7/pages/%1").arg(last)));
        QVERIFY(!media.hasMarker(scope, QStringLiteral("/chat/attachments/7/pages/%1").arg(last + 1)));
        QVERIFY(run(readLocalLibrary(scope)).isEmpty());
        QVERIFY(DeletedChatFiles::instance().contains(deletedChatFileKey(f.api.get(), "7")));
        // Erased copies are never fetched again.
        QVERIFY_THROWS_EXCEPTION(LocalMediaMissing,
            run(downloadLocalMedia(scope, "/chat/attachments/7/file", fetchOf(new int(0), "again"))));
    }

    void deliveryIndicator_data()
    {
        // Read and delivered both have two ticks, so the colour tells them apart. An empty or
        // unknown status such as "queued" is shown as sent. Colours are in lower case because
        // QColor::name() returns them that way.
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("text");
        QTest::newRow("read") << "read" << 2 << "#1687d9"
                              << "Leído";
        QTest::newRow("delivered") << "delivered" << 2 << "#87939d"
                                   << "Entregado";
        QTest::newRow("sent") << "sent" << 1 << "#87939d"
                              << "Enviado";
        QTest::newRow("empty") << "" << 1 << "#87939d"
                               << "Enviado";
        QTest::newRow("other") << "queued" << 1 << "#87939d"
                               << "Enviado";
    }
    void deliveryIndicator()
    {
        QFETCH(QString, status);
        QTEST(MessageDeliveryIndicator::tickCount(status), "ticks");
        QTEST(MessageDeliveryIndicator::statusColor(status).name(), "colour");
        int taps = 0;
        MessageDeliveryIndicator indicator(status, [&taps]() { ++taps; });
        QTEST(indicator.toolTip(), "text");
        QTEST(indicator.accessibleName(), "text");
        // click() runs the callback before it returns, so the count can be compared at once
        // without waiting for events.
        indicator.click();
        QCOMPARE(taps, 1);
    }
};

// The indicator is a widget and needs the application object that this macro creates. The moc
// include below is needed because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(MessagingRulesTest)
#include "test_messaging_rules.moc"
