// The traffic office's reading rules: the stops a trip card shows, the day's new order, who may complete a trip,
// the day board's stages and texts, the invoice buttons and file names, the assignment texts and the archive list.

#include "platform/clock.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/office_rules.h"
#include "quorvane/trips/traffic_complete_button.h"

#include <QJsonArray>
#include <QTest>

#include <limits>

using namespace quorvane;
namespace R = quorvane::OfficeRules;
namespace C = quorvane::TrafficCompletion;

namespace {

// Extra fields go in after id and status, and insert replaces an existing key, so an extra
// "status" would win over the argument.
QJsonObject trip(const QString &id, const QString &status, const QJsonObject &extra = {})
{
    QJsonObject t { { "id", id }, { "status", status } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        t.insert(it.key(), it.value());
    return t;
}

// Goes through QVariant because QJsonValue::toString() returns an empty string for a number. This
// way the numeric ids in boardTexts and the text ids in archiveList both compare as text, 1
// becoming "1".
QStringList ids(const QList<QJsonObject> &list)
{
    QStringList out;
    for (const QJsonObject &o : list)
        out << o.value("id").toVariant().toString();
    return out;
}

} // namespace

// Qt Test runs the private slots, and each slot ending in _data fills the rows its namesake
// fetches with QFETCH. Column names and types must therefore match in both. The tests build their
// own JSON input and share only the language set in initTestCase, so they can be run singly.
class TestOfficeDeskRules : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test. The expected texts below are the Spanish
    // ones, so they hold only with the language fixed here.
    void initTestCase()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }

    // Without loaded stops the card makes a load and an unload stop from the trip; a deposited segment shows its
    // finished stops and the deposit.
    void profileStops()
    {
        // Has no loading_at on purpose: the load stop then takes its time from scheduled_at
        // (08:00), while the unload stop takes unloading_at (12:00).
        const QJsonObject plain { { "id", "7" }, { "status", "scheduled" }, { "origin", "Zaragoza" },
            { "destination", "Huesca" }, { "scheduled_at", "2026-03-07T08:00:00Z" },
            { "unloading_at", "2026-03-07T12:00:00Z" } };
        QList<QJsonObject> made = R::profileStops(plain, {});
        QCOMPARE(made.size(), 2);
        QCOMPARE(made[0].value("kind").toString(), QStringLiteral("load"));
        QCOMPARE(made[0].value("place").toString(), QStringLiteral("Zaragoza"));
        QCOMPARE(made[0].value("appointment_at").toString(), QStringLiteral("2026-03-07T08:00:00Z"));
        QCOMPARE(made[1].value("appointment_at").toString(), QStringLiteral("2026-03-07T12:00:00Z"));
        // A loading_at of its own beats scheduled_at: the load stop moves from 08:00 to 09:00.
        QJsonObject withLoading = plain;
        withLoading.insert("loading_at", "2026-03-07T09:00:00Z");
        QCOMPARE(R::profileStops(withLoading, {})[0].value("appointment_at").toString(),
            QStringLiteral("2026-03-07T09:00:00Z"));
        // The key joins the trip id and the stop's index in the list, so the second stop made for
        // trip 7 is "7-1".
        QCOMPARE(R::stopKey(made[1], "7", 1), QStringLiteral("7-1"));
        // A time that can't be read shows as a dash, not as an empty text.
        QCOMPARE(R::hour(QJsonValue("nonsense")), QStringLiteral("—"));

        QJsonObject deposited = plain;
        deposited.insert("status", "transferred");
        deposited.insert("deposit", QJsonObject { { "trip_id", "7" }, { "stored_at", "2026-03-07T10:00:00Z" },
                                        { "parking_name", "Parking Norte" } });
        // Only stop 1 has finished_at. Stop 2 must disappear and the deposit take its place, so
        // the size is 2 both before and after; the checks on id and business_name are what tell
        // the two lists apart.
        const QList<QJsonObject> loaded { QJsonObject { { "id", 1 }, { "finished_at", "2026-03-07T09:30:00Z" } },
            QJsonObject { { "id", 2 } } };
        const QList<QJsonObject> shown = R::profileStops(deposited, loaded);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].value("id").toInt(), 1);
        QCOMPARE(shown[1].value("business_name").toString(), QStringLiteral("Remolque en depósito"));
        // The deposit gives only a parking name, so the text ends in the separator and its space.
        // The comparison is exact and includes that ending.
        QCOMPARE(shown[1].value("place").toString(), QStringLiteral("Parking Norte · "));
        QCOMPARE(R::profileChip(deposited), QStringLiteral("Tramo finalizado"));
        // The chip says assigned although this trip names no assignee; archiveChip, tested further
        // down, answers a scheduled trip without one differently.
        QCOMPARE(R::profileChip(plain), QStringLiteral("Asignado"));
        // A stop without an address still gets a full line, with a placeholder after the
        // separator.
        QCOMPARE(R::stopText(QJsonObject { { "reference", "RECOGIDA_REMOLQUE" }, { "kind", "load" } }),
            QStringLiteral("Recogida · Sin dirección"));
    }

    // Moving trips of the day: the first to 1 changes nothing, empty-trailer movements keep their places, and a
    // position out of range or an unknown trip is refused.
    void moveInWorkList_data()
    {
        QTest::addColumn<QString>("tripId");
        QTest::addColumn<int>("position");
        QTest::addColumn<QStringList>("expected"); // empty: refused
        // Staying in place is an accepted change whose new order equals the old one, which is
        // different from a refusal.
        QTest::newRow("first to 1") << "a" << 1 << QStringList { "a", "m", "b", "c" };
        // Positions count from 1 over the movable trips only. Those are a, b, c; moving c to 1
        // gives c, a, b, which fill list places 1, 3 and 4 while m stays in place 2: c, m, a, b.
        QTest::newRow("last to first") << "c" << 1 << QStringList { "c", "m", "a", "b" };
        QTest::newRow("first to last") << "a" << 3 << QStringList { "b", "m", "c", "a" };
        QTest::newRow("movement not movable") << "m" << 1 << QStringList {};
        // The list has four entries but only three movable trips, so position 4 is already out of
        // range.
        QTest::newRow("past the end") << "a" << 4 << QStringList {};
        QTest::newRow("zero") << "a" << 0 << QStringList {};
    }
    void moveInWorkList()
    {
        QFETCH(QString, tripId);
        QFETCH(int, position);
        QFETCH(QStringList, expected);
        // Running and paused trips can be moved like scheduled ones; the activity_kind is what
        // pins m to its place.
        const QList<QJsonObject> work { trip("a", "in_progress"),
            trip("m", "scheduled", { { "activity_kind", "empty_trailer_movement" } }), trip("b", "scheduled"),
            trip("c", "paused") };
        const auto change = R::moveInWorkList(work, {}, tripId, position);
        // An empty expected list stands for a refusal, so this one comparison covers both
        // outcomes. The lists are read only after it, when there is a change to read.
        QCOMPARE(bool(change), !expected.isEmpty());
        if (change) {
            // Both id lists cover the whole day, including the movement that can't be moved.
            QCOMPARE(change->oldIds, (QStringList { "a", "m", "b", "c" }));
            QCOMPARE(change->newIds, expected);
        }
    }

    void completion_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("traffic");
        QTest::addColumn<bool>("offered");
        // Cancelled does not rule out completion; among these rows the statuses that do are closed
        // and transferred.
        QTest::newRow("cancelled driver trip") << "cancelled" << "driver" << true << true;
        QTest::newRow("open driver trip") << "open" << "driver" << true << true;
        QTest::newRow("closed driver trip") << "closed" << "driver" << true << false;
        QTest::newRow("transferred") << "transferred" << "driver" << true << false;
        QTest::newRow("contractor trip") << "in_progress" << "contractor" << true << false;
        QTest::newRow("no assignee role") << "scheduled" << "" << true << false;
        QTest::newRow("not traffic") << "scheduled" << "driver" << false << false;
    }
    void completion()
    {
        QFETCH(QString, status);
        QFETCH(QString, role);
        QFETCH(bool, traffic);
        QFETCH(bool, offered);
        QJsonObject t = trip("1", status);
        // An empty role leaves the field out instead of storing an empty text, so that row tests a
        // trip with no assigned_member_role at all.
        if (!role.isEmpty())
            t.insert("assigned_member_role", role);
        QCOMPARE(C::completionOffered(t, traffic), offered);
    }

    void completionReason()
    {
        // Length is judged after trimming: this text has six characters but only two remain, one
        // short of the accepted "abc" below.
        QVERIFY(!C::completionReason(QStringLiteral("  ab  ")));
        QVERIFY(!C::completionReason(QStringLiteral("      ")));
        QCOMPARE(*C::completionReason(QStringLiteral("abc")), QStringLiteral("abc"));
        // The returned reason is the trimmed one: outer spaces and the line break go, the space
        // between the words stays.
        QCOMPARE(*C::completionReason(QStringLiteral("  otro conductor \n")), QStringLiteral("otro conductor"));
        // A reason that is too long is refused, not cut to fit.
        QVERIFY(!C::completionReason(QString(2001, QLatin1Char('x'))));
    }

    void boardStages_data()
    {
        QTest::addColumn<QJsonObject>("member");
        QTest::addColumn<int>("stage"); // -1: not started
        // Stages count from 0, and 2 is the last: two completed trips give 1, three give 2, and
        // the huge count below also stops at 2.
        QTest::newRow("3 with one running") << QJsonObject { { "completed", 3 }, { "in_progress", 1 } } << 2;
        QTest::newRow("2") << QJsonObject { { "completed", 2 } } << 1;
        QTest::newRow("fraction below 1") << QJsonObject { { "completed", 0.9 }, { "pending", 1 } } << 0;
        // An active shift is enough to be at stage 0 with nothing completed, whereas a finished
        // shift with no counts is not started.
        QTest::newRow("shift only") << QJsonObject { { "completed", 0 }, { "shift_state", "active" } } << 0;
        QTest::newRow("finished shift, nothing") << QJsonObject { { "shift_state", "finished" } } << -1;
        QTest::newRow("huge count clamps") << QJsonObject { { "completed", 1e300 } } << 2;
        // A number stored as text is not read as a count, so this member counts as not started.
        QTest::newRow("text count") << QJsonObject { { "completed", "5" } } << -1;
    }
    void boardStages()
    {
        QFETCH(QJsonObject, member);
        QFETCH(int, stage);
        // An empty result becomes -1, which no real stage uses, so one int column can hold both
        // cases.
        QCOMPARE(R::boardStage(member).value_or(-1), stage);
    }

    void boardTexts()
    {
        // Converting a double outside the int range is undefined behaviour in C++, so the count
        // has to be clamped before the cast, at both ends.
        QCOMPARE(R::boardCount(QJsonValue(1e300)), std::numeric_limits<int>::max());
        QCOMPARE(R::boardCount(QJsonValue(-1e300)), std::numeric_limits<int>::min());
        // Fractions are cut off, not rounded.
        QCOMPARE(R::boardCount(QJsonValue(2.9)), 2);
        // Repeated and leading spaces make no empty words, and only the first two of the three
        // words give a letter.
        QCOMPARE(R::initials(QStringLiteral("  ana   maría  lópez")), QStringLiteral("AM"));
        QCOMPARE(R::initials(QStringLiteral("Conductor")), QStringLiteral("C"));
        const QJsonObject member { { "id", 5 }, { "completed", 2 }, { "pending", 1 } };
        // Member 5 has three of these four trips, yet they must come down to a single journey. One
        // of the three is marked as not counting as freight, and the last trip belongs to member
        // 6.
        const QList<QJsonObject> trips { QJsonObject { { "assigned_member_id", 5 }, { "status", "in_progress" } },
            QJsonObject { { "assigned_member_id", 5 }, { "status", "paused" } },
            QJsonObject { { "assigned_member_id", 5 }, { "status", "scheduled" }, { "counts_as_freight", false } },
            QJsonObject { { "assigned_member_id", 6 }, { "status", "scheduled" } } };
        const QList<QJsonObject> journeys = R::boardJourneys(trips, member);
        QCOMPARE(journeys.size(), 1);
        // The same from the member's own trips, as the board answer nests them.
        QJsonArray own;
        // Takes only the first three trips, since a member's nested list holds no one else's.
        for (const QJsonObject &trip : trips.mid(0, 3))
            own.append(trip);
        QCOMPARE(R::memberJourneys(QJsonObject { { "id", 5 }, { "trips", own } }), journeys);
        // The number is the completed count plus the journey under way: 2 + 1 = 3.
        QCOMPARE(R::boardStatusLine(member, journeys), QStringLiteral("Viaje 3 en curso"));
        QCOMPARE(R::boardStatusLine(QJsonObject { { "completed", 2 } }, {}), QStringLiteral("Viajes del día completados"));
        QCOMPARE(R::boardStatusLine(QJsonObject { { "pending", 1 } }, {}),
            QStringLiteral("Pendiente de iniciar el siguiente"));

        // Mixes valid entries with ones to be skipped: the dispatcher, the text "x" among the
        // drivers and the 7 among Zoe's trips. Ana must come out before Zoe although the answer
        // lists Zoe first.
        const R::BoardData data = R::readBoard(QJsonObject { { "drivers",
            QJsonArray { QJsonObject { { "id", 2 }, { "full_name", "Zoe" }, { "role", "driver" },
                             { "trips", QJsonArray { QJsonObject { { "status", "scheduled" } }, 7 } } },
                QJsonObject { { "id", 1 }, { "full_name", "Ana" }, { "role", "contractor" } },
                QJsonObject { { "id", 3 }, { "full_name", "Luis" }, { "role", "dispatcher" } }, "x" } } });
        QCOMPARE(ids(data.drivers), (QStringList { "1", "2" }));
        QCOMPARE(data.trips.size(), 1);
        // The nested trip carries no assignee; reading the board fills in the id of the member it
        // was nested under.
        QCOMPARE(data.trips[0].value("assigned_member_id").toInt(), 2);
        QCOMPARE(R::boardDay(QDate(2025, 3, 7)), QStringLiteral("2025-03-07"));
    }

    // A dock that already says "Muelle" is not prefixed again.
    void dockLines()
    {
        // The check ignores case and keeps the original spelling, and outer spaces are trimmed. It
        // looks at the opening letters, not at a whole word, so "Muellería 3" also stays without a
        // prefix.
        const QList<std::pair<QString, QString>> cases { { "12", "Muelle 12" }, { " Muelle 12 ", "Muelle 12" },
            { "muelle norte", "muelle norte" }, { "Muellería 3", "Muellería 3" } };
        for (const auto &[dock, line] : cases)
            QCOMPARE(R::dockLine(dock), line);
    }

    void invoiceButtons_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("issued, dispatcher") << "issued" << "dispatcher" << QStringList { "mark-paid" };
        QTest::newRow("issued, contractor") << "issued" << "contractor" << QStringList {};
        // The order of the buttons is part of the result, because QStringList compares element by
        // element.
        QTest::newRow("pending, contractor") << "pending_confirmation" << "contractor"
                                             << QStringList { "not-received", "received" };
        QTest::newRow("pending, owner") << "pending_confirmation" << "owner" << QStringList {};
        // A disputed payment can be marked as paid again, while one still awaiting confirmation
        // gives the owner no button.
        QTest::newRow("disputed, owner") << "payment_disputed" << "owner" << QStringList { "mark-paid" };
        QTest::newRow("paid, driver") << "paid_confirmed" << "driver" << QStringList { "download" };
        QTest::newRow("issued, driver") << "issued" << "driver" << QStringList {};
    }
    void invoiceButtons()
    {
        QFETCH(QString, state);
        QFETCH(QString, role);
        QFETCH(QStringList, buttons);
        QCOMPARE(R::invoiceButtons(state, role), buttons);
    }

    void invoiceFileNames()
    {
        // The extension is recognised in either case, so no second ".pdf" is added.
        QCOMPARE(R::invoiceFileName(QJsonValue("FACTURA.PDF")), QStringLiteral("FACTURA.PDF"));
        QCOMPARE(R::invoiceFileName(QJsonValue("F-2026-12")), QStringLiteral("F-2026-12.pdf"));
        QCOMPARE(R::invoiceFileName(QJsonValue()), QStringLiteral("factura.pdf"));
        // Null and undefined are separate QJsonValue states, and both must lead to the default
        // name.
        QCOMPARE(R::invoiceFileName(QJsonValue(QJsonValue::Undefined)), QStringLiteral("factura.pdf"));
        // An unknown status is passed through as it is, unlike archiveStatusLabel, which falls
        // back to a fixed text.
        QCOMPARE(R::invoiceStatusText(QStringLiteral("other")), QStringLiteral("other"));
    }

    void assignmentTexts_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("subtitle");
        // A pending parking takes precedence over the status: this record is closed but still
        // reads as awaiting unloading.
        QTest::newRow("parking over closed")
            << QJsonObject { { "status", "closed" }, { "assigned_driver_name", "Ana" }, { "pending_parking", "Norte" } }
            << "Ana · Pendiente de descarga en Norte";
        // A null parking counts as none, so the text falls back to the status, and open reads as
        // completed here.
        QTest::newRow("null parking") << QJsonObject { { "status", "open" }, { "pending_parking", QJsonValue() },
            { "assigned_driver_name", "Ana" } } << "Ana · Completado";
        // A missing name leaves its place empty, hence the two spaces before the separator.
        QTest::newRow("returned without name") << QJsonObject { { "status", "cancelled" },
            { "assignment_source", "offer_returned" } } << "Oferta devuelta por  · Cancelado";
        QTest::newRow("accepted, running") << QJsonObject { { "status", "in_progress" },
            { "assignment_source", "offer_accepted" }, { "assigned_driver_name", "Luis" } }
                                           << "Oferta aceptada por Luis · Pendiente";
        // With neither a name nor an offer source the first half is empty, but the separator
        // stays.
        QTest::newRow("transferred") << QJsonObject { { "status", "transferred" } } << " · Pendiente";
        QTest::newRow("paused") << QJsonObject { { "status", "paused" } } << " · En pausa";
    }
    void assignmentTexts()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, subtitle);
        QCOMPARE(R::assignmentSubtitle(record), subtitle);
    }

    // Newest first by time, not by text: offsets and fractions order by the moment; unparsable and missing dates
    // last; a date filter uses the local calendar date and drops the undated.
    void archiveList()
    {
        // The offset entry is 10:30 UTC and so the newest. As text, "10:00:00.5Z" sorts below
        // "10:00:00Z" because a dot comes before Z, though it is half a second later. The two
        // entries without a usable date keep their input order, "none" before "bad".
        const QList<QJsonObject> items { QJsonObject { { "id", "none" } },
            QJsonObject { { "id", "frac" }, { "scheduled_at", "2026-03-07T10:00:00.5Z" } },
            QJsonObject { { "id", "whole" }, { "scheduled_at", "2026-03-07T10:00:00Z" } },
            QJsonObject { { "id", "offset" }, { "scheduled_at", "2026-03-07T12:30:00+02:00" } },
            QJsonObject { { "id", "bad" }, { "scheduled_at", "mañana" } },
            QJsonObject { { "id", "late" }, { "scheduled_at", "2026-03-06T23:30:00Z" } } };
        QCOMPARE(ids(R::archiveList(items, std::nullopt)),
            (QStringList { "offset", "frac", "whole", "late", "none", "bad" }));
        // 23:30 UTC on the 6th is the 7th in Madrid.
        QCOMPARE(ids(R::archiveList(items, QDate(2026, 3, 7))), (QStringList { "offset", "frac", "whole", "late" }));
        // The "late" entry's text starts with the 6th, yet filtering by that day finds nothing.
        // This depends on Madrid time; read in UTC, the entry would match.
        QVERIFY(R::archiveList(items, QDate(2026, 3, 6)).isEmpty());
    }

    void archiveCard()
    {
        const QJsonObject member { { "id", 4 }, { "full_name", "Ana" }, { "plate", "1111 AAA" } };
        // The assignee id is text here and a number in the member, and the two must still match.
        const QJsonObject withAssignee { { "assigned_member_id", "4" }, { "status", "closed" } };
        // The third argument overrides the member field by field: its plate replaces the member's,
        // while its null driver_name leaves "Ana" standing.
        QCOMPARE(R::archiveAssignee(withAssignee, member, QJsonObject { { "driver_name", QJsonValue() },
                                                             { "plate", "2222 BBB" } }),
            (QJsonObject { { "id", 4 }, { "full_name", "Ana" }, { "plate", "2222 BBB" } }));
        // Without an assigned member on the trip the result is empty, even though a member and a
        // driver name are passed in.
        QCOMPARE(R::archiveAssignee(QJsonObject { { "status", "closed" } }, member,
                     QJsonObject { { "driver_name", "Otro" } }),
            QJsonObject());
        // For a scheduled trip without an assignee the chip reports the missing driver instead of
        // the status.
        QCOMPARE(R::archiveChip(QJsonObject { { "status", "scheduled" } }), QStringLiteral("Sin conductor asignado"));
        QCOMPARE(R::archiveChip(withAssignee), QStringLiteral("Cerrado"));
        QCOMPARE(R::archiveStatusLabel(QStringLiteral("x")), QStringLiteral("Pendiente"));
    }
};

QTEST_MAIN(TestOfficeDeskRules)
#include "test_office_desk_rules.moc"
