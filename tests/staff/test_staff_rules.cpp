// The rules of staff administration without widgets: management, menus, names, search, request bodies, the
// access lines, the guide's search and filters, and the absence badge.

#include "platform/clock.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/staff/driver_absence_badge.h"
#include "quorvane/staff/staff_rules.h"
#include "quorvane/staff/user_guide_page.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace quorvane;

namespace {

// Malformed JSON gives a null document, whose object is empty, so a typo in a fixture shows up as
// a record without keys and not as a parse error.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Flattens each item to "action:textKey", so that one list comparison checks the order, the action
// and the label together and a failing row prints readable text.
QStringList actions(const QList<StaffRules::MenuItem> &items)
{
    QStringList out;
    for (const StaffRules::MenuItem &item : items)
        out << item.action + QLatin1Char(':') + item.textKey;
    return out;
}

// A fixed instant, handed to the rules as the current time, so muting never depends on the wall
// clock. The muted_until values in the tables are laid out around it: 12:10Z is still ahead,
// 11:59Z is over.
const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

} // namespace

// QtTest runs every private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. A column is fetched by the exact name
// and type it was added with, so both slots must be changed together.
class TestStaffRules : public QObject
{
    Q_OBJECT

private slots:
    // The language is shared by the whole process and accessText() changes it. QtTest calls init()
    // before each row, so the Spanish expectations hold whatever ran earlier.
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // Builds the full cross product, 5 viewers by 5 members, so a new role added to either list is
    // tested against all the others at once.
    void manageable_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("member"); // "-" for no role
        QTest::addColumn<bool>("expected");
        const QStringList viewers { "owner", "dispatcher", "driver", "contractor", "" };
        const QStringList members { "owner", "dispatcher", "driver", "contractor", "-" };
        // Lists only the permitted pairs. A viewer without an entry, such as "driver" or "", gets
        // an empty set from value(), so all its rows expect false. Only the owner may manage a
        // member without a role.
        const QHash<QString, QSet<QString>> allowed { { "owner", { "dispatcher", "driver", "contractor", "-" } },
            { "dispatcher", { "driver", "contractor" } } };
        for (const QString &v : viewers)
            for (const QString &m : members)
                QTest::addRow("%s manages %s", qPrintable(v.isEmpty() ? "none" : v), qPrintable(m))
                    << v << m << allowed.value(v).contains(m);
    }
    void manageable()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, member);
        // The role key is added only when there is a role, so the "-" rows test an absent key and
        // not an empty string.
        QJsonObject record { { "id", 4 } };
        if (member != QLatin1String("-"))
            record.insert("role", member);
        QFETCH(bool, expected);
        QCOMPARE(StaffRules::manageable(viewer, record), expected);
    }

    // The rows fix the order of the items as well as their presence. Blocking and unblocking
    // replace each other by state, a paused account is still offered blocking, and a contractor
    // gets the same wording as a driver.
    void menu_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QStringList>("items");
        // 600 seconds after now is 2026-03-10T12:10:00Z, so the member in the second row is still
        // muted and the "unmute" item must appear, between the mute items and the removal.
        const QString muted = now.addSecs(600).toString(Qt::ISODate);
        QTest::newRow("owner, dispatcher active")
            << "owner"
            << R"({"role":"dispatcher","state":"active"})"
            << QStringList { "edit:Editar jefe de tráfico", "urgent:Mensaje urgente", "block:Bloquear cuenta",
                   "mute15:Silenciar mensajes 15 minutos", "mute20:Silenciar mensajes 20 minutos",
                   "remove:Eliminar jefe de tráfico" };
        QTest::newRow("dispatcher, driver blocked and muted")
            << "dispatcher" << QStringLiteral(R"({"role":"driver","state":"blocked","muted_until":"%1"})").arg(muted)
            << QStringList { "edit:Editar conductor", "unblock:Desbloquear cuenta",
                   "mute15:Silenciar mensajes 15 minutos", "mute20:Silenciar mensajes 20 minutos",
                   "unmute:Permitir mensajes", "remove:Eliminar conductor" };
        QTest::newRow("owner, contractor paused")
            << "owner"
            << R"({"role":"contractor","state":"paused"})"
            << QStringList { "edit:Editar conductor", "block:Bloquear cuenta", "mute15:Silenciar mensajes 15 minutos",
                   "mute20:Silenciar mensajes 20 minutos", "remove:Eliminar conductor" };
        // This row and the next two expect no items at all: nobody here gets a menu for a member
        // of their own role.
        QTest::newRow("dispatcher, dispatcher") << "dispatcher"
                                                << R"({"role":"dispatcher","state":"active"})" << QStringList {};
        QTest::newRow("owner, owner") << "owner"
                                      << R"({"role":"owner","state":"active"})" << QStringList {};
        QTest::newRow("driver, driver") << "driver"
                                        << R"({"role":"driver","state":"active"})" << QStringList {};
    }
    void menu()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, member);
        QFETCH(QStringList, items);
        // The temporary byte array lives until the end of the full expression, so the pointer from
        // constData() stays valid while object() parses it.
        QCOMPARE(actions(StaffRules::menu(viewer, object(member.toUtf8().constData()), now)), items);
    }

    void nameAndMuted_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("muted");
        QTest::newRow("full name") << R"({"full_name":"Ana Ruiz","username":"ana"})"
                                   << "Ana Ruiz" << false;
        // A null full name gives way to the user name.
        QTest::newRow("null name") << R"({"full_name":null,"username":"ana"})"
                                   << "ana" << false;
        // An empty full name is still a string and is returned as it is. The fallback must
        // therefore test for null and not for emptiness.
        QTest::newRow("empty name stays") << R"({"full_name":"","username":"ana"})"
                                          << "" << false;
        QTest::newRow("nothing") << R"({})"
                                 << "" << false;
        QTest::newRow("muted later") << R"({"muted_until":"2026-03-10T12:10:00Z"})"
                                     << "" << true;
        // 13:05 at +01:00 is 12:05 UTC, five minutes after now. The offset has to be applied
        // before the two times are compared.
        QTest::newRow("muted with offset") << R"({"muted_until":"2026-03-10T13:05:00+01:00"})"
                                           << "" << true;
        QTest::newRow("muted in the past") << R"({"muted_until":"2026-03-10T11:59:00Z"})"
                                           << "" << false;
        // Text that is no date, and the number in the next row, count as not muted, so a bad value
        // from the server does not silence a member.
        QTest::newRow("not a time") << R"({"muted_until":"pronto"})"
                                    << "" << false;
        QTest::newRow("a number") << R"({"muted_until":5})"
                                  << "" << false;
    }
    void nameAndMuted()
    {
        QFETCH(QString, member);
        QFETCH(QString, name);
        QFETCH(bool, muted);
        const QJsonObject record = object(member.toUtf8().constData());
        QCOMPARE(StaffRules::name(record), name);
        QCOMPARE(StaffRules::muted(record, now), muted);
    }

    // An empty query matches every member. Any other query may be found in the full name, the
    // plate or the user name, and a part of the field is enough: "34bc" lies inside "1234BCD".
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        QTest::newRow("empty") << "" << true;
        // The outer spaces are ignored and so is case: what remains, "ANA r", is the start of "Ana
        // Ruiz".
        QTest::newRow("name with spaces and capitals") << "  ANA r " << true;
        QTest::newRow("part of a plate") << "34bc" << true;
        QTest::newRow("part of a user name") << "aruiz" << true;
        QTest::newRow("other") << "pedro" << false;
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(bool, found);
        const QJsonObject member { { "full_name", "Ana Ruiz" }, { "plate", "1234BCD" }, { "username", "aruiz7" } };
        QCOMPARE(StaffRules::matchesSearch(member, query), found);
        // A member without a role is listed among the drivers.
        QVERIFY(!StaffRules::coordinator(member));
    }

    // The identity number goes into the body only when the trimmed field differs from the stored
    // one. The name and the telephone are sent in every row.
    void editBody_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("body");
        QTest::newRow("untouched DNI not sent") << R"({"identity_number":"12345678Z"})"
                                                << "12345678Z"
                                                << R"({"full_name":"Ana","telephone":"600"})";
        // Two spaces trim to an empty string, which differs from the stored number, so the key is
        // sent with "" to clear it.
        QTest::newRow("cleared sends empty") << R"({"identity_number":"12345678Z"})"
                                             << "  "
                                             << R"({"full_name":"Ana","identity_number":"","telephone":"600"})";
        // The case stays as typed here, unlike in profileBody(), where " x1234a " becomes
        // "X1234A".
        QTest::newRow("new one as typed, trimmed")
            << R"({})"
            << " x123a "
            << R"({"full_name":"Ana","identity_number":"x123a","telephone":"600"})";
        // A stored null and an empty field count as equal, so nothing is sent.
        QTest::newRow("none and none") << R"({"identity_number":null})"
                                       << ""
                                       << R"({"full_name":"Ana","telephone":"600"})";
    }
    void editBody()
    {
        QFETCH(QString, member);
        QFETCH(QString, identity);
        QFETCH(QString, body);
        // Comparing whole objects ignores the order of the keys but fails on any extra one, which
        // is how the rows prove that an unchanged identity number is left out.
        QCOMPARE(StaffRules::editBody(object(member.toUtf8().constData()), "  Ana ", " 600 ", identity),
            object(body.toUtf8().constData()));
    }

    void creationBody()
    {
        // All the text fields carry outer spaces to show which ones are trimmed. The password must
        // keep its own, since a space may be part of it, and the plate is upper-cased as well.
        StaffRules::WorkerInput input { " luis ", " Luis Pardo ", " luis@demo.invalid ", " Secreto1 ", " ab12cd ",
            "contractor", "ro" };
        QCOMPARE(StaffRules::creationBody(input),
            object(R"({"username":"luis","full_name":"Luis Pardo","email":"luis@demo.invalid","password":" Secreto1 ",)"
                   R"("plate":"AB12CD","role":"contractor","preferred_language":"ro"})"));
        input.plate = "   ";
        // value() gives Undefined for an absent key, and isNull() is false for that. The check
        // therefore demands an explicit null for a blank plate, not a missing key.
        QVERIFY(StaffRules::creationBody(input).value("plate").isNull());
    }

    void accessText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<QString>("text");
        // Two spaces follow the colon: one belongs to the label and the other is the first
        // character of the password, which is copied untrimmed at both ends.
        QTest::newRow("temporary, es") << "es" << true
                                       << "Quorvane · https://web\nCódigo de empresa: SUR\nUsuario: luis\n"
                                          "Contraseña temporal:  Secreto1 ";
        // Without a password the text ends after the user name, with no further line and no
        // trailing line break.
        QTest::newRow("link, es") << "es" << false << "Quorvane · https://web\nCódigo de empresa: SUR\nUsuario: luis";
        QTest::newRow("temporary, en") << "en" << true
                                       << "Quorvane · https://web\nCompany code: SUR\nUser name: luis\n"
                                          "Temporary password:  Secreto1 ";
        QTest::newRow("link, de") << "de" << false
                                  << "Quorvane · https://web\nUnternehmenscode: SUR\nBenutzername: luis";
    }
    void accessText()
    {
        QFETCH(QString, language);
        QFETCH(bool, temporary);
        QFETCH(QString, text);
        // Replaces the Spanish set by init() for this row only, because init() runs again before
        // the next one.
        UiStrings::setCurrentLanguage(language);
        // The user name is trimmed, the password is not. An empty optional, and not an empty
        // string, selects the text without a password line.
        const QString copied = StaffRules::accessText(
            "https://web", "SUR", " luis ", temporary ? std::optional<QString>(" Secreto1 ") : std::nullopt);
        QCOMPARE(copied, text); // labels follow the language
    }

    // The body depends on whose profile is edited. The full name is left out while it equals the
    // stored one, and the two permission flags appear only for another person's profile.
    void profileBody_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QString>("body");
        // In one's own profile an emptied telephone and an emptied plate are sent as null, while
        // an emptied identity number is sent as "".
        QTest::newRow("own, telephone emptied, plate emptied")
            << true << R"({"full_name":"Ana","plate":"1234BCD","identity_number":"x1"})"
            << " "
            << " "
            << R"({"telephone":null,"identity_number":"","plate":null})";
        // " 1234BCD " trimmed equals "1234bcd" when case is ignored, so it counts as unchanged and
        // no plate is sent.
        QTest::newRow("own, case-only plate change") << true << R"({"full_name":"Ana","plate":"1234bcd"})"
                                                     << "600"
                                                     << " 1234BCD "
                                                     << R"({"telephone":"600","identity_number":""})";
        // For another person an emptied plate is sent as "" and not as null, in contrast to the
        // first row.
        QTest::newRow("another, plate emptied")
            << false << R"({"full_name":"Ana","plate":"1234BCD"})"
            << "600"
            << ""
            << R"({"telephone":"600","identity_number":"","plate":"","extras_allowed":true,"assignments_allowed":false})";
    }
    void profileBody()
    {
        QFETCH(bool, own);
        QFETCH(QString, profile);
        QFETCH(QString, phone);
        QFETCH(QString, plate);
        QFETCH(QString, body);
        // The values are positional: true and false become extras_allowed and assignments_allowed
        // in the last row, so reordering the fields of the struct would silently change what is
        // tested.
        StaffRules::ProfileInput input { "Ana", "", phone, plate, true, false, "active" };
        QCOMPARE(StaffRules::profileBody(object(profile.toUtf8().constData()), own, input),
            object(body.toUtf8().constData()));
        // An identity number is sent upper-cased; a new name is sent trimmed.
        input.identityNumber = " x1234a ";
        input.name = " Ana Gil ";
        // Built a second time from the same row, now with a new name and identity number. Only
        // those two keys are checked, as the rest was compared above.
        const QJsonObject changed = StaffRules::profileBody(object(profile.toUtf8().constData()), own, input);
        QCOMPARE(changed.value("identity_number").toString(), QStringLiteral("X1234A"));
        QCOMPARE(changed.value("full_name").toString(), QStringLiteral("Ana Gil"));
    }

    // Only the form is tested: the length after trimming and the characters used. A hyphen is
    // accepted, a dot is not.
    void identityNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("dni") << "12345678Z" << true;
        QTest::newRow("trimmed nie") << " X-1234567 " << true;
        QTest::newRow("4 characters") << "1234" << false;
        QTest::newRow("a dot") << "1234.567" << false;
        QTest::newRow("25 characters") << QString(25, 'A') << false;
    }
    void identityNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(StaffRules::validIdentityNumber(text), valid);
    }

    // Fractions are cut off, so 2.7 gives 2, and whatever is not a positive number gives 0,
    // including the text "5". Converting 1e300 straight to int is undefined behaviour in C++, so
    // the limit has to be applied while the value is still a double.
    void clampedNumbers_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("days");
        QTest::newRow("2.7") << QJsonValue(2.7) << 2;
        QTest::newRow("missing") << QJsonValue() << 0;
        QTest::newRow("negative") << QJsonValue(-3) << 0;
        QTest::newRow("text") << QJsonValue("5") << 0;
        QTest::newRow("huge") << QJsonValue(1e300) << 100000;
    }
    void clampedNumbers()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, days);
        QJsonObject absence { { "kind", "medical" } };
        // The null value only marks the "missing" row. The key is then left out, so that row tests
        // an absent count and not a null one.
        if (!value.isNull())
            absence.insert("days_remaining", value);
        QCOMPARE(DriverAbsenceBadge::daysRemaining(absence), days);
        // The extras count never overflows either.
        QCOMPARE(StaffRules::extrasMonthCount(QJsonObject { { "extras_month_count", 1e300 } }), 1000000);
    }

    void absenceKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::newRow("medical") << "medical"
                                 << "Baja médica"
                                 << "add_box";
        QTest::newRow("day off") << "day_off"
                                 << "Día libre"
                                 << "event_available";
        QTest::newRow("vacation") << "vacation"
                                  << "De vacaciones"
                                  << "flight";
        // A kind that is not known, or is empty as in the next row, is shown as a vacation, so a
        // new kind from the server still gets a label and an icon.
        QTest::newRow("unknown") << "sabbatical"
                                 << "De vacaciones"
                                 << "flight";
        QTest::newRow("none") << ""
                              << "De vacaciones"
                              << "flight";
    }
    void absenceKinds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        const DriverAbsenceBadge::Kind k = DriverAbsenceBadge::kind(QJsonObject { { "kind", kind } });
        QCOMPARE(k.labelKey, label);
        QCOMPARE(k.icon, icon);
        DriverAbsenceBadge badge(QJsonObject { { "kind", kind }, { "days_remaining", 3 } });
        QCOMPARE(badge.daysText(), QStringLiteral("Días restantes: 3"));
        // The accessible name joins the label and the days in a wording of its own, "3 días
        // restantes", and not the visible "Días restantes: 3".
        QCOMPARE(badge.accessibleName(), label + QStringLiteral(", 3 días restantes"));
    }

    void guideSearchForm()
    {
        // Ł needs a mapping of its own: Unicode gives it no decomposition, so dropping combining
        // marks would turn Ñ into n but leave ł as it is.
        QCOMPARE(guideSearch(QStringLiteral("CAMIÓN Ñandú ȘȚ Łódź")), QStringLiteral("camion nandu st lodź"));
        QCOMPARE(guideSearch(QStringLiteral("camion")), guideSearch(QStringLiteral("camión")));
    }

    // The role is tested against the entry's own list unless the filter is "all". The words of the
    // query are then looked for across the title, the body, the buttons and the aliases.
    void guideFilter_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("visible");
        QTest::newRow("all roles") << "all"
                                   << "" << true;
        QTest::newRow("driver entry for a driver") << "driver"
                                                   << "" << true;
        QTest::newRow("not for the owner") << "owner"
                                           << "" << false;
        QTest::newRow("camion finds camión") << "all"
                                             << "camion" << true;
        QTest::newRow("CAMIÓN in capitals") << "all"
                                            << "CAMIÓN" << true;
        // "crear" stands in the title and "conductor" in the body, so each word is matched on its
        // own, not the phrase as a whole.
        QTest::newRow("two words, any order") << "all"
                                              << "conductor crear" << true;
        // Every word must be found: "crear" is there but "factura" is not, and that hides the
        // entry.
        QTest::newRow("two words, one missing") << "all"
                                                << "crear factura" << false;
        QTest::newRow("an alias") << "all"
                                  << "alta" << true;
        QTest::newRow("a button") << "all"
                                  << "guardar" << true;
    }
    void guideFilter()
    {
        QFETCH(QString, role);
        QFETCH(QString, query);
        QFETCH(bool, visible);
        const QJsonObject entry
            = object(R"({"id":"e","title":"Crear el camión","body":"Un conductor nuevo.",)"
                     R"("buttons":["Guardar"],"aliases":["alta"],"roles":["driver","contractor"]})");
        QCOMPARE(guideEntryVisible(entry, role, query), visible);
        // An entry for every role passes any role filter.
        QVERIFY(guideEntryVisible(object(R"({"roles":["all"],"buttons":[]})"), QStringLiteral("owner"), {}));
    }

    void guideShapes()
    {
        const QJsonObject asset = object(R"({"version":3,"guide_hash":"h","languages":{)"
                                         R"("es":{"sections":[{"title":"Uno","entries":[]}]},)"
                                         R"("ro":{"sections":[{"title":"Unu","entries":[]}]}}})");
        QCOMPARE(shownAssetGuide(asset, "ro")->value("sections")[0]["title"].toString(), QStringLiteral("Unu"));
        // The asset has no Polish, so the Spanish sections are used, yet the guide reports "pl",
        // the language asked for. The version comes from the top level of the asset.
        const std::optional<QJsonObject> missing = shownAssetGuide(asset, "pl");
        QCOMPARE(missing->value("sections")[0]["title"].toString(), QStringLiteral("Uno"));
        QCOMPARE(missing->value("language").toString(), QStringLiteral("pl"));
        QCOMPARE(missing->value("version").toInt(), 3);
        // A "languages" value that is a list and not an object gives no guide at all, not an empty
        // one.
        QVERIFY(!shownAssetGuide(object(R"({"languages":[]})"), "es"));
        // A guide is valid only with a textual hash and a list of sections. The list itself may be
        // empty.
        QVERIFY(validGuide(object(R"({"guide_hash":"h","sections":[]})")));
        QVERIFY(!validGuide(object(R"({"guide_hash":5,"sections":[]})")));
        QVERIFY(!validGuide(object(R"({"guide_hash":"h"})")));
        // Fractional seconds and an offset: that instant in local time (Madrid), in the language's words.
        QCOMPARE(guideReadAt(QJsonValue("2026-03-01T08:30:15.789+00:00")), QStringLiteral("1 mar 2026 09:30"));
        QCOMPARE(guideReadAt(QJsonValue()), QStringLiteral("—"));
    }

    // The bundled guide holds real sections for every role in all eight languages, with the same entries.
    void bundledGuide()
    {
        // Loading is a coroutine. waitFor() runs an event loop until it has finished, so the
        // application object must already exist.
        const QJsonObject asset = QCoro::waitFor(loadBundledUserGuide());
        QVERIFY(asset.value("guide_hash").isString());
        const QJsonObject languages = asset.value("languages").toObject();
        // QJsonObject returns its keys sorted, so the expected codes have to stay in alphabetical
        // order.
        QCOMPARE(languages.keys(), QStringList({ "bg", "de", "en", "es", "fr", "it", "pl", "ro" }));
        QStringList spanishIds;
        for (const QString &code : languages.keys()) {
            QSet<QString> roles;
            QStringList ids;
            // A missing section list reads as an empty array and skips the loop. The role check
            // below then fails, so a language without content cannot pass unnoticed.
            for (const QJsonValue &section : languages[code]["sections"].toArray()) {
                QVERIFY(!section["title"].toString().isEmpty());
                for (const QJsonValue &entry : section["entries"].toArray()) {
                    ids << entry["id"].toString();
                    QVERIFY(entry["buttons"].isArray() && entry["roles"].isArray());
                    QVERIFY(!entry["body"].toString().isEmpty());
                    for (const QJsonValue &role : entry["roles"].toArray())
                        roles.insert(role.toString());
                }
            }
            QVERIFY2(roles.contains("driver") && roles.contains("dispatcher") && roles.contains("owner")
                    && roles.contains("contractor") && roles.contains("all"),
                qPrintable(code));
            // The reference is taken from the first language visited, which is "bg" because the
            // keys are sorted. The role check above has already proved that there is at least one
            // entry, so ids is not empty here.
            if (spanishIds.isEmpty())
                spanishIds = ids;
            // The lists are compared in order, so an entry that was moved in one language fails
            // just like a missing one.
            QCOMPARE(ids, spanishIds);
        }
    }
};

// Creates the application object before the tests run. The .moc file has to be included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestStaffRules)
#include "test_staff_rules.moc"
