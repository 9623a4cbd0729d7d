// The run-time translation engine: tr/format, plural rule, placeholders, reverse lookup, error texts,
// notification titles, parking presence and dates.

#include "quorvane/i18n/quorvane_i18n.h"
#include "quorvane/i18n/quorvane_language.h"
#include "quorvane/i18n/translation_table.h"
#include "quorvane/i18n/ui_strings.h"

#include <QtCore/QDate>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace quorvane;

// Checks the translation engine through its static entry points, mostly as tables of inputs with
// the exact text expected for each. Spanish wordings double as the lookup keys, so a text without
// a translation still reads as Spanish, and a text already translated can be traced back to its
// key. The tests go from plain lookup to plurals and placeholders, then to recognising finished
// texts, and last to notices, parking states and dates built on top of those. They share one piece
// of state, the current language of UiStrings: it is put back to Spanish before each run, and a
// test that needs another language sets it first.
class TstUiStrings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row. The current
    // language outlives a test, so without the reset a test that begins by expecting Spanish would
    // depend on which one ran before it.
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void unknownTextsStayAsWrittenInEveryLanguage();
    void knownKeysFollowTheLanguage();
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs the data slot once,
    // before init() of the first row. The current language is then whatever the previous test
    // left, so rows that compute an expected text must pass the language explicitly.
    void tripsPlural_data();
    void tripsPlural();
    void countsTakeTheLanguagesPluralForms_data();
    void countsTakeTheLanguagesPluralForms();
    void shortKeysNeverSwallowAText_data();
    void shortKeysNeverSwallowAText();
    void englishIsBritishEnglish();
    void placeholders_data();
    void placeholders();
    void normalize_data();
    void normalize();
    void ownedBringsAnyFormIntoTheCurrentLanguage_data();
    void ownedBringsAnyFormIntoTheCurrentLanguage();
    void serverError_data();
    void serverError();
    void patternMatchesWholeTextLiterally();
    void notice_data();
    void notice();
    void noticeTitleOfEveryKnownKindIsTranslated();
    void parkingPresence_data();
    void parkingPresence();
    void fullDate_data();
    void fullDate();
    void weekdaysStartOnMonday_data();
    void weekdaysStartOnMonday();
    void monthYear();
    void languageChangeIsAnnouncedOnce();
    void languagesAndShortKeys();
};

// A text missing from the table serves as its own translation, and its placeholders are still
// filled. The loop covers the full language list because the fallback must not depend on which
// language is current.
void TstUiStrings::unknownTextsStayAsWrittenInEveryLanguage()
{
    for (const QuorvaneLanguage &language : QuorvaneLanguage::all()) {
        UiStrings::setCurrentLanguage(language.code);
        // The arguments may be of mixed types: the string goes in as it is and the integer 7
        // becomes "7".
        QCOMPARE(quorvane::tr(QStringLiteral("Texto sin fila {0} y {1}"), QStringLiteral("A"), 7),
            QStringLiteral("Texto sin fila A y 7"));
        QCOMPARE(UiStrings::lookup(language.code, QStringLiteral("Texto sin fila")), QStringLiteral("Texto sin fila"));
    }
}

// Runs the same key first in Spanish, where key and result are equal, and then after a switch, to
// show that tr reads the current language at the moment of the call.
void TstUiStrings::knownKeysFollowTheLanguage()
{
    QCOMPARE(quorvane::tr(QStringLiteral("Nuevo mensaje")), QStringLiteral("Nuevo mensaje"));
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    QCOMPARE(quorvane::tr(QStringLiteral("Nuevo mensaje")), QStringLiteral("Neue Nachricht"));
    // Only the message around the placeholder is translated. The argument is a name and comes out
    // unchanged: "En {0}" gives "In", followed by "Parking Norte" as passed.
    QCOMPARE(
        quorvane::tr(QStringLiteral("En {0}"), QStringLiteral("Parking Norte")), QStringLiteral("In Parking Norte"));
    // An explicit locale wins over the current language, and is normalised.
    QCOMPARE(UiStrings::format(QStringLiteral("Nuevo mensaje"), {}, QStringLiteral("pl_PL")),
        QStringLiteral("Nowa wiadomość"));
    // German is still current here, yet the Bulgarian text comes back: lookup goes by the language
    // it is given.
    QCOMPARE(UiStrings::lookup(QStringLiteral("bg"), QStringLiteral("Cerrar")), QStringLiteral("Затвори"));
}

// The rows sit on the borders of the plural rules. Polish takes "kursy" when the last digit is 2
// to 4, except when the last two digits are 12 to 14: 22 and 104 qualify, 12, 112 and 25 do not.
// Romanian puts "de" before the noun from 20 on, but not at 19.
void TstUiStrings::tripsPlural_data()
{
    QTest::addColumn<QString>("language");
    // QVariant, because the count reaches tr as an integer, a fraction or a text, and the plural
    // form has to come out right for each of them.
    QTest::addColumn<QVariant>("count");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *language, const QVariant &count, const QString &expected) {
        QTest::newRow(name) << QString::fromLatin1(language) << count << expected;
    };
    row("es 1 singular", "es", 1, QStringLiteral("1 viaje"));
    row("es 2", "es", 2, QStringLiteral("2 viajes"));
    // A count that arrives as text is read as a number when it is one, so "1" takes the singular
    // just as the integer 1 does.
    row("es 1 as text", "es", QStringLiteral("1"), QStringLiteral("1 viaje"));
    row("en 1", "en", 1, QStringLiteral("1 trip"));
    row("ro 1", "ro", 1, QStringLiteral("1 cursă"));
    row("fr 1", "fr", 1, QStringLiteral("1 trajet"));
    row("it 1", "it", 1, QStringLiteral("1 viaggio"));
    row("bg 1", "bg", 1, QStringLiteral("1 курс"));
    row("de 1", "de", 1, QStringLiteral("1 Fahrt"));
    row("pl 1", "pl", 1, QStringLiteral("1 kurs"));
    row("pl 22 few", "pl", 22, QStringLiteral("22 kursy"));
    row("pl 3 few", "pl", 3, QStringLiteral("3 kursy"));
    row("pl 104 few", "pl", 104, QStringLiteral("104 kursy"));
    row("pl 12 many", "pl", 12, QStringLiteral("12 kursów"));
    row("pl 112 many", "pl", 112, QStringLiteral("112 kursów"));
    row("pl 25 many", "pl", 25, QStringLiteral("25 kursów"));
    // A count that cannot be read as a number is still shown, next to the general plural of the
    // table: "dos kursów" in Polish. "2x" below counts as no number either, although it starts
    // with a digit.
    row("pl not a number", "pl", QStringLiteral("dos"), QStringLiteral("dos kursów"));
    row("ro 20", "ro", 20, QStringLiteral("20 de curse"));
    row("ro 19", "ro", 19, QStringLiteral("19 curse"));
    row("ro not a number", "ro", QStringLiteral("2x"), QStringLiteral("2x curse"));
    // A fraction takes the plural even though its whole part is 1, and it keeps the decimal point
    // instead of the German comma.
    row("de 1.5", "de", 1.5, QStringLiteral("1.5 Fahrten"));
}

// Passes the count as a single QVariant argument. The second check calls the same key with no
// argument at all, where there is nothing to choose a plural by, so the result has to equal the
// plain table text with "{0}" still in it.
void TstUiStrings::tripsPlural()
{
    QFETCH(QString, language);
    QFETCH(QVariant, count);
    QFETCH(QString, expected);
    UiStrings::setCurrentLanguage(language);
    QCOMPARE(quorvane::tr(QStringLiteral("{0} viajes"), count), expected);
    // Without arguments the table's text is used unfilled.
    QCOMPARE(quorvane::tr(QStringLiteral("{0} viajes")), UiStrings::lookup(language, QStringLiteral("{0} viajes")));
}

// Extends the plural checks from one noun to several messages, including one whose count is not
// the first argument. The expected texts are only the beginning of the message, up to the part
// that depends on the count.
void TstUiStrings::countsTakeTheLanguagesPluralForms_data()
{
    // The counts 0, 1, 2, 5, 21, 22 and 102 in every language, for a count at the start and one in the middle.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("expected");
    const QString points = QStringLiteral("{0} puntos · contorno abierto");
    // The position in this list ties a count to its text: entry i of each list below belongs to
    // counts[i]. Adding a count means adding a text at the same place for all the languages.
    const QList<int> counts { 0, 1, 2, 5, 21, 22, 102 };
    // French treats 0 like 1, hence "0 point" where the others use the plural. Romanian looks at
    // the last two digits: 21 and 22 take "de", while 102 ends in 02 and does not. Polish 102 ends
    // in 2 and takes "punkty", as 2 and 22 do.
    const QHash<QString, QStringList> expected {
        { "es", { "0 puntos", "1 punto", "2 puntos", "5 puntos", "21 puntos", "22 puntos", "102 puntos" } },
        { "ro",
            { "0 puncte", "1 punct", "2 puncte", "5 puncte", "21 de puncte", "22 de puncte", "102 puncte" } },
        { "en", { "0 points", "1 point", "2 points", "5 points", "21 points", "22 points", "102 points" } },
        { "fr", { "0 point", "1 point", "2 points", "5 points", "21 points", "22 points", "102 points" } },
        { "it", { "0 punti", "1 punto", "2 punti", "5 punti", "21 punti", "22 punti", "102 punti" } },
        { "bg", { "0 точки", "1 точка", "2 точки", "5 точки", "21 точки", "22 точки", "102 точки" } },
        { "de", { "0 Punkte", "1 Punkt", "2 Punkte", "5 Punkte", "21 Punkte", "22 Punkte", "102 Punkte" } },
        { "pl",
            { "0 punktów", "1 punkt", "2 punkty", "5 punktów", "21 punktów", "22 punkty", "102 punkty" } },
    };
    // A QHash has no fixed order, so the rows may come in a different sequence from run to run.
    // The row name, such as "pl 22", is what identifies a failing case.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        for (int i = 0; i < counts.size(); ++i) {
            QTest::addRow("%s %d", qPrintable(it.key()), counts[i])
                << it.key() << points << QVariantList { counts[i] } << it.value()[i];
        }
    }
    // The count of a leave is its third argument: "1 días" never shows.
    QTest::newRow("leave of one day, es") << "es" << "{0}{1} · {2} días" << QVariantList { "Vacaciones", "", 1 }
                                         << "Vacaciones · 1 día";
    QTest::newRow("leave of one day, de") << "de" << "{0}{1} · {2} días" << QVariantList { "Urlaub", "", 1 }
                                         << "Urlaub · 1 Tag";
    QTest::newRow("leave of five days, pl") << "pl" << "{0}{1} · {2} días" << QVariantList { "Urlop", "", 5 }
                                           << "Urlop · 5 dni";
    // In this message the count stands after the first word. The singular changes the noun behind
    // it, from the Spanish "segundos" of the key to "secundă" for one second.
    QTest::newRow("a second, ro") << "ro" << "Espera {0} segundos antes de reintentar." << QVariantList { 1 }
                                  << "Așteaptă 1 secundă înainte";
    // With "x" there is no number to pick a plural form by, so the text stored in the table is
    // used as it stands and "x" is filled in.
    QTest::newRow("not a number keeps the table's text")
        << "pl" << "{0} puntos · contorno abierto" << QVariantList { "x" } << "x punktów";
}

// Checks each row in both directions: from the key to the counted text in the row's language, and
// from that text back to Spanish.
void TstUiStrings::countsTakeTheLanguagesPluralForms()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QVariantList, args);
    QFETCH(QString, expected);
    UiStrings::setCurrentLanguage(language);
    // The list is spread over the placeholders, so its entry i fills "{i}"; it is not passed on as
    // one single argument.
    const QString shown = quorvane::tr(key, args);
    QVERIFY2(shown.startsWith(expected), qPrintable(shown));
    // A count filled in a plural form is recognised as the same message in any language.
    if (language != QLatin1String("es")) {
        // Back in Spanish, owned has to recognise the plural form just produced and recover its
        // arguments. "22 punkty" with the rest of the Polish message has to become the Spanish
        // message with 22. Words passed as arguments stay as they were, so "Urlaub · 1 Tag" turns
        // into "Urlaub · 1 día".
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        QCOMPARE(UiStrings::owned(shown), UiStrings::format(key, args, QStringLiteral("es")));
    }
}

// Three kinds of text that begin with a common word: one that belongs to a longer message, one
// that belongs to none, and one that ends in a company name. A short message that happens to fit
// the beginning must not take over the first two.
void TstUiStrings::shortKeysNeverSwallowAText_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // One entry per language of the table. A language added there but not here would get an empty
    // expected text from value() and its row would fail.
    const QHash<QString, QString> completed { { "es", "Viaje completado · TS-019" },
        { "ro", "Cursă finalizată · TS-019" }, { "en", "Trip completed · TS-019" },
        { "fr", "Trajet terminé · TS-019" }, { "it", "Viaggio completato · TS-019" },
        { "bg", "Курсът е завършен · TS-019" }, { "de", "Fahrt abgeschlossen · TS-019" },
        { "pl", "Kurs zakończony · TS-019" } };
    for (const QString &language : TranslationTable::languages()) {
        QTest::addRow("completed %s", qPrintable(language))
            << language << "Viaje completado · TS-019" << completed.value(language);
        // No row of the table: shown as it came, never half translated ("Truck averiado").
        QTest::addRow("broken down %s", qPrintable(language)) << language << "Camión averiado" << "Camión averiado";
        // The expected text is computed with an explicit language, since the current one is not
        // yet set while the rows are being built.
        QTest::addRow("returned by %s", qPrintable(language))
            << language << "Oferta devuelta por Transportes Ruiz"
            << UiStrings::format(QStringLiteral("Oferta devuelta por {0}"), { "Transportes Ruiz" }, language);
    }
}

// Sends the text through both routes a screen can use. The record for notice has a title and no
// kind, so nothing but the title can decide the result, and it must equal what owned returns.
void TstUiStrings::shortKeysNeverSwallowAText()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    UiStrings::setCurrentLanguage(language);
    QCOMPARE(UiStrings::owned(text), expected);
    QCOMPARE(UiStrings::notice(QJsonObject { { QStringLiteral("title"), text } }), expected);
}

// Guards the choice of en_GB for the code "en". A plain English locale would follow American
// habits, with the month first and the week starting on Sunday.
void TstUiStrings::englishIsBritishEnglish()
{
    // Day-first dates and Monday-first weeks in English as in the other seven languages.
    const QLocale english = UiStrings::locale(QStringLiteral("en"));
    // The 5th of February shows the order of day and month, because both numbers are at most 12
    // and differ: month first would read 02/05.
    QCOMPARE(english.toString(QDate(2026, 2, 5), QLocale::ShortFormat), QStringLiteral("05/02/2026"));
    for (const QString &language : TranslationTable::languages())
        QCOMPARE(UiStrings::locale(language).firstDayOfWeek(), Qt::Monday);
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // Without an argument, locale() goes by the current language, which was set just above.
    QCOMPARE(UiStrings::locale().name(), QStringLiteral("en_GB"));
}

// Most keys here are made up and not in the table, so they come back as their own text and the
// rows test the filling alone. The two rows with ErrorText test an argument that is itself turned
// into a message.
void TstUiStrings::placeholders_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("expected");
    // A placeholder whose number has no argument stays visible as written. Two arguments fill {0}
    // and {1}, and {3} is left in the text.
    QTest::newRow("beyond the arguments") << "es"
                                          << "{0}-{1}-{3}" << QVariantList { QStringLiteral("a"), 2 } << "a-2-{3}";
    QTest::newRow("null argument is empty") << "es"
                                            << "[{0}]" << QVariantList { QVariant() } << "[]";
    // This variant is not null itself, it holds a JSON null. It has to come out empty just like
    // the null variant above, as values read from JSON arrive in this form.
    QTest::newRow("JSON null is empty") << "es"
                                        << "[{0}]" << QVariantList { QVariant::fromValue(QJsonValue()) } << "[]";
    // Arguments are chosen by the number in the braces, not by the order of appearance, and may be
    // used more than once: with 1 and 2, "{1} {0} {1}" gives "2 1 2".
    QTest::newRow("repeated and out of order") << "es"
                                               << "{1} {0} {1}" << QVariantList { 1, 2 } << "2 1 2";
    // Only digits between two braces count as a placeholder. Empty braces, a letter and an
    // unclosed brace are ordinary text, even with an argument at hand.
    QTest::newRow("not placeholders") << "es"
                                      << "{} {x} {0" << QVariantList { 1 } << "{} {x} {0";
    // An argument wrapped in ErrorText is handled as an error text, not copied in. An unknown
    // technical text is replaced by the general message in the current language, so the original
    // wording does not reach the screen.
    QTest::newRow("error of unknown text")
        << "en"
        << "⚠️ {0}" << QVariantList { QVariant::fromValue(ErrorText { QStringLiteral("QNetworkReply error 99") }) }
        << "⚠️ The operation could not be completed. Please try again.";
    // The counterpart of the row above: when the wrapped text is a known key, its translation is
    // filled in.
    QTest::newRow("error of a key") << "de"
                                    << "{0}"
                                    << QVariantList { QVariant::fromValue(
                                           ErrorText { QStringLiteral("Vuelve a iniciar sesión.") }) }
                                    << "Bitte melden Sie sich erneut an.";
    QTest::newRow("numbers") << "es"
                             << "{0}/{1}" << QVariantList { qlonglong(42), 2.5 } << "42/2.5";
}

void TstUiStrings::placeholders()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QVariantList, args);
    QFETCH(QString, expected);
    UiStrings::setCurrentLanguage(language);
    QCOMPARE(quorvane::tr(key, args), expected);
}

// The code is cut at the first hyphen or underscore, and what is left must match a known language
// exactly. Anything else becomes Spanish. "de-Latn_AT" is cut to "de"; "RO" fails because case
// counts; "_en" leaves nothing before the separator.
void TstUiStrings::normalize_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "pl"
                           << "pl";
    QTest::newRow("underscore region") << "ro_RO"
                                       << "ro";
    QTest::newRow("hyphen region") << "ro-RO"
                                   << "ro";
    QTest::newRow("script and region") << "de-Latn_AT"
                                       << "de";
    QTest::newRow("upper case") << "RO"
                                << "es";
    QTest::newRow("unknown") << "pt"
                             << "es";
    QTest::newRow("empty") << ""
                           << "es";
    QTest::newRow("separator first") << "_en"
                                     << "es";
}

void TstUiStrings::normalize()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QCOMPARE(UiStrings::normalize(code), expected);
}

// Texts in the forms in which they may be stored or received: the Spanish key, a translation into
// some language, and either of them with its placeholders filled. The language the text was
// written in is not given, so owned has to find it out from the text.
void TstUiStrings::ownedBringsAnyFormIntoTheCurrentLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("key") << "en"
                         << "Nuevo mensaje"
                         << "New message";
    QTest::newRow("Romanian translation, German interface") << "de"
                                                            << "Cursă actualizată"
                                                            << "Fahrt aktualisiert";
    QTest::newRow("Bulgarian translation, Spanish interface") << "es"
                                                              << "Ново съобщение"
                                                              << "Nuevo mensaje";
    QTest::newRow("filled key") << "fr"
                                << "Camión asignado · 1234 KLM"
                                << "Camion attribué · 1234 KLM";
    // A filled-in value may contain a line break, as an address does. The whole of "Calle
    // 1\nMadrid" has to be taken as the argument and put back unchanged.
    QTest::newRow("filled key across lines") << "it"
                                             << "Dirección compartida · Calle 1\nMadrid"
                                             << "Indirizzo condiviso · Calle 1\nMadrid";
    // The warning sign is set aside, the rest is resolved like any other text, and the sign is put
    // back in front. The next two rows do the same with a translation and with an unknown text.
    QTest::newRow("warning with a known text") << "pl"
                                               << "⚠️ Vuelve a iniciar sesión."
                                               << "⚠️ Zaloguj się ponownie.";
    QTest::newRow("warning with a translation") << "en"
                                                << "⚠️ Neue Nachricht"
                                                << "⚠️ New message";
    QTest::newRow("warning with an unknown text") << "en"
                                                  << "⚠️ socket closed"
                                                  << "⚠️ socket closed";
    QTest::newRow("filled translation") << "es"
                                        << "Lkw zugewiesen · 1234 KLM"
                                        << "Camión asignado · 1234 KLM";
    // A text that is not recognised is returned unchanged. serverError differs on this point: it
    // replaces such a text with the general message.
    QTest::newRow("unknown") << "de"
                             << "Connection refused"
                             << "Connection refused";
}

void TstUiStrings::ownedBringsAnyFormIntoTheCurrentLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    UiStrings::setCurrentLanguage(language);
    QCOMPARE(UiStrings::owned(text), expected);
}

// serverError shows a text only when it can be tied to a message of the table, and otherwise gives
// the general message in the current language. The rows set out where that border lies, from
// technical output to filled messages and to texts that merely resemble one.
void TstUiStrings::serverError_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unknown technical text") << "en"
                                            << "QSslSocket: handshake failed"
                                            << "The operation could not be completed. Please try again.";
    QTest::newRow("unknown, Spanish") << "es"
                                      << "std::bad_alloc"
                                      << "Operación no completada. Vuelve a intentarlo.";
    // An empty text is treated like an unknown one: the user still gets a message and not a blank.
    QTest::newRow("empty") << "ro"
                           << ""
                           << "Operațiunea nu a fost finalizată. Încearcă din nou.";
    QTest::newRow("key") << "it"
                         << "Vuelve a iniciar sesión."
                         << "Accedi di nuovo.";
    QTest::newRow("key in its own language") << "es"
                                             << "Vuelve a iniciar sesión."
                                             << "Vuelve a iniciar sesión.";
    QTest::newRow("translation in the current language") << "de"
                                                         << "Neue Nachricht"
                                                         << "Neue Nachricht";
    // An unfilled translation is recognised in any language and brought into the current one, here
    // from English to Bulgarian. For filled translations the rule is narrower, as a later row
    // shows.
    QTest::newRow("translation in another language") << "bg"
                                                     << "Please sign in again."
                                                     << "Влезте отново.";
    QTest::newRow("filled key, other language") << "en"
                                                << "Camión asignado · 1234 KLM"
                                                << "Truck assigned · 1234 KLM";
    // A message of the table with its placeholders filled, as the key or in the current language, is a real
    // message: it is shown, never replaced by the generic text.
    QTest::newRow("filled key in its own language") << "es"
                                                    << "Camión asignado · 1234 KLM"
                                                    << "Camión asignado · 1234 KLM";
    QTest::newRow("filled translation in the current language") << "de"
                                                                << "Lkw zugewiesen · 1234 KLM"
                                                                << "Lkw zugewiesen · 1234 KLM";
    // Both sides come from the same call, so the row states that a finished German message passes
    // through unchanged, whatever its exact wording is in the table.
    QTest::newRow("client message filled in German") << "de"
                                                     << UiStrings::format(
                                                            "Espera {0} segundos antes de reintentar.", { 30 }, "de")
                                                     << UiStrings::format(
                                                            "Espera {0} segundos antes de reintentar.", { 30 }, "de");
    // The same text that owned turns into "Camión asignado · 1234 KLM" is refused here. Filled
    // messages are accepted as the Spanish key or in the current language, not in a third
    // language.
    QTest::newRow("filled translation of another language") << "es"
                                                            << "Lkw zugewiesen · 1234 KLM"
                                                            << "Operación no completada. Vuelve a intentarlo.";
    QTest::newRow("English status line, Spanish interface") << "es"
                                                            << "Status: 502 Bad Gateway"
                                                            << "Operación no completada. Vuelve a intentarlo.";
    QTest::newRow("English status line, English interface")
        << "en"
        << "Status: 502 Bad Gateway"
        << "The operation could not be completed. Please try again.";
    // A sentence from outside can fit a short message whose placeholder takes up the rest. Such a
    // match proves nothing, so the general message is expected instead of a text that looks
    // translated.
    QTest::newRow("short message swallowing a sentence") << "es"
                                                         << "Trip 12 not found"
                                                         << "Operación no completada. Vuelve a intentarlo.";
    QTest::newRow("short key swallowing a sentence") << "en"
                                                     << "Viaje 12 no encontrado"
                                                     << "The operation could not be completed. Please try again.";
    // The key "En {0}" exists and would fit with "Bad Gateway" as its argument. So little fixed
    // text is not enough to count as recognised, and the general message is shown.
    QTest::newRow("key of a word or two") << "en"
                                          << "En Bad Gateway"
                                          << "The operation could not be completed. Please try again.";
    // A longer key leaves enough fixed text to be recognised. The 30 is read out of the Spanish
    // sentence and filled into the French one.
    QTest::newRow("filled key, French interface") << "fr"
                                                  << "Espera 30 segundos antes de reintentar."
                                                  << UiStrings::format(
                                                         "Espera {0} segundos antes de reintentar.", { 30 }, "fr");
    QTest::newRow("technical text with a number") << "es"
                                                  << "HTTP 502 for https://tiles.example/1/2/3"
                                                  << "Operación no completada. Vuelve a intentarlo.";
}

void TstUiStrings::serverError()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    UiStrings::setCurrentLanguage(language);
    QCOMPARE(UiStrings::serverError(text), expected);
}

// Tests the expression that reads the arguments back out of a finished text. The key is full of
// characters with a meaning in regular expressions (the dot, the brackets, the question mark), and
// these must be escaped so that they match only themselves.
void TstUiStrings::patternMatchesWholeTextLiterally()
{
    const QRegularExpression pattern = UiStrings::pattern(QStringLiteral("a.b {0} (c) {1}?"));
    QVERIFY(pattern.isValid());
    const QRegularExpressionMatch match = pattern.match(QStringLiteral("a.b X\nY (c) Z?"));
    QVERIFY(match.hasMatch());
    // Capture 0 is the whole match, so placeholder {0} is found in capture 1 and {1} in capture 2.
    // The line break inside the first value shows that a placeholder can span lines.
    QCOMPARE(match.captured(1), QStringLiteral("X\nY"));
    QCOMPARE(match.captured(2), QStringLiteral("Z"));
    QVERIFY(!pattern.match(QStringLiteral("axb X (c) Z?")).hasMatch()); // "." is literal
    QVERIFY(!pattern.match(QStringLiteral("a.b X (c) Z? tail")).hasMatch()); // anchored at the end
    QVERIFY(!pattern.match(QStringLiteral("head a.b X (c) Z?")).hasMatch()); // and at the start
    // A key without placeholders still gives a usable expression, one that matches exactly that
    // text.
    QVERIFY(UiStrings::pattern(QStringLiteral("sin marcadores")).match(QStringLiteral("sin marcadores")).hasMatch());
}

// The rows fix which part of a record decides: a title that can be recognised comes first, then
// the title that belongs to the kind, then the title as written. With neither a title nor a kind
// the result is empty.
void TstUiStrings::notice_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("expected");
    // Passing {} gives a null QString, and the member is then left out of the record altogether.
    // This is how the rows tell a missing title or kind from one that is present.
    const auto rec = [](const QString &title, const QString &kind) {
        QJsonObject o;
        if (!title.isNull())
            o.insert(QStringLiteral("title"), title);
        if (!kind.isNull())
            o.insert(QStringLiteral("kind"), kind);
        return o;
    };
    // The longer message has to win over the shorter "Remolque retirado" with a reference behind
    // it. Otherwise "Transporte reanudado" would be taken for part of the argument and stay in
    // Spanish.
    QTest::newRow("collected and resumed")
        << "en" << rec(QStringLiteral("Remolque retirado · Transporte reanudado · R-55 · Parking Norte"), {})
        << "Trailer collected · Transport resumed · R-55 · Parking Norte";
    QTest::newRow("collected") << "de" << rec(QStringLiteral("Remolque retirado · R-55"), QStringLiteral("x"))
                               << "Auflieger abgeholt · R-55";
    QTest::newRow("in depot") << "it" << rec(QStringLiteral("Remolque en depósito · R-55"), {})
                              << "Rimorchio in deposito · R-55";
    QTest::newRow("truck assigned") << "pl"
                                    << rec(QStringLiteral("Camión asignado · 1234 KLM"),
                                           QStringLiteral("truck_assigned"))
                                    << "Przydzielono ciężarówkę · 1234 KLM";
    // The name contains the separator itself. What follows "Nuevo mensaje · " is kept as one
    // piece, so "Ana · López" is not split.
    QTest::newRow("staff account") << "en"
                                   << rec(QStringLiteral("Nuevo mensaje · Ana · López"),
                                          QStringLiteral("staff_account"))
                                   << "New message · Ana · López";
    // This sentence is not translated as it stands but changed into the shorter message about a
    // shared address, with everything after the colon as the argument.
    QTest::newRow("address from traffic")
        << "fr" << rec(QStringLiteral("Tráfico te ha enviado una dirección: Calle Mayor 1, Madrid"), {})
        << "Adresse partagée · Calle Mayor 1, Madrid";
    // The rewording applies in Spanish too, so the result differs from the title although no
    // translation is involved. The known kind "chat" does not override it.
    QTest::newRow("address from traffic, Spanish")
        << "es" << rec(QStringLiteral("Tráfico te ha enviado una dirección: Calle Mayor 1"), QStringLiteral("chat"))
        << "Dirección compartida · Calle Mayor 1";
    QTest::newRow("key title wins over kind")
        << "en" << rec(QStringLiteral("Viaje actualizado"), QStringLiteral("chat")) << "Trip updated";
    QTest::newRow("Spanish key title") << "es" << rec(QStringLiteral("Viaje actualizado"), QStringLiteral("chat"))
                                       << "Viaje actualizado";
    // The title is free text and cannot be translated, but the kind is known, so the kind's own
    // title replaces it. In the next row the kind is unknown too, and the free text is the best
    // there is.
    QTest::newRow("free title of a known kind")
        << "en" << rec(QStringLiteral("Mensaje de Ana"), QStringLiteral("chat")) << "New message";
    QTest::newRow("free title of an unknown kind")
        << "en" << rec(QStringLiteral("Mensaje de Ana"), QStringLiteral("other")) << "Mensaje de Ana";
    QTest::newRow("no title") << "bg" << rec({}, QStringLiteral("incident")) << "Нов инцидент";
    QTest::newRow("nothing") << "en" << QJsonObject() << "";
}

void TstUiStrings::notice()
{
    QFETCH(QString, language);
    QFETCH(QJsonObject, record);
    QFETCH(QString, expected);
    UiStrings::setCurrentLanguage(language);
    QCOMPARE(UiStrings::notice(record), expected);
}

// Goes through the kinds with a title of their own, in all the languages. A new kind has to be
// added to this list by hand to be covered.
void TstUiStrings::noticeTitleOfEveryKnownKindIsTranslated()
{
    const QList<std::pair<const char *, QString>> kinds = {
        { "cancellation_requested", QStringLiteral("Carga cancelada · Pendiente de confirmación") },
        { "cancellation_confirmed", QStringLiteral("Cancelación confirmada") },
        { "cancellation_resumed", QStringLiteral("Viaje reanudado") },
        { "chat", QStringLiteral("Nuevo mensaje") },
        { "trip_assigned", QStringLiteral("Nuevo viaje asignado") },
        { "trip_updated", QStringLiteral("Viaje actualizado") },
        { "incident", QStringLiteral("Nueva incidencia") },
        { "unpaid_urgent", QStringLiteral("Incidencia de pago") },
        { "payment_confirmation", QStringLiteral("Confirmación de pago") },
        { "vacation_requested", QStringLiteral("Solicitud de vacaciones") },
        { "vacation_approved", QStringLiteral("Vacaciones aceptadas") },
        { "vacation_rejected", QStringLiteral("Vacaciones no aceptadas") },
        { "contractor_documents", QStringLiteral("Documentación pendiente") },
        { "contractor_review", QStringLiteral("Revisión de documentación") },
        { "contractor_approved", QStringLiteral("Cuenta de autónomo activada") },
        { "trailer_deposit", QStringLiteral("Remolque en depósito") },
        { "trailer_collected", QStringLiteral("Remolque retirado") },
    };
    for (const QuorvaneLanguage &language : QuorvaneLanguage::all()) {
        UiStrings::setCurrentLanguage(language.code);
        for (const auto &[kind, key] : kinds) {
            // With no title in the record, the result can only come from the kind.
            const QJsonObject record { { QStringLiteral("kind"), QString::fromLatin1(kind) } };
            const QString title = UiStrings::notice(record);
            QCOMPARE(title, UiStrings::lookup(language.code, key));
            // The comparison above would also pass for a key with no translation, because lookup
            // then returns the key itself. Demanding a text different from the Spanish one reveals
            // the missing row. Spanish is exempt, as key and text are the same there.
            if (language.code != QLatin1String("es"))
                QVERIFY2(title != key, qPrintable(language.code + QLatin1String(": ") + key));
        }
    }
}

// The record comes from JSON and may be missing, null or of the wrong type, so the rows cover
// those shapes as well as the regular states.
void TstUiStrings::parkingPresence_data()
{
    QTest::addColumn<QJsonValue>("record");
    QTest::addColumn<QString>("expected");
    // A member is written only when a value is given for it. A row can thus leave out "stale" or
    // "label" completely, which is not the same as sending false or null.
    const auto presence = [](const char *status, const QJsonValue &name, const QJsonValue &stale,
                              const QJsonValue &label = QJsonValue::Undefined) {
        QJsonObject o { { QStringLiteral("status"), QString::fromLatin1(status) } };
        if (!name.isUndefined())
            o.insert(QStringLiteral("parking_name"), name);
        if (!stale.isUndefined())
            o.insert(QStringLiteral("stale"), stale);
        if (!label.isUndefined())
            o.insert(QStringLiteral("label"), label);
        return QJsonValue(o);
    };
    const QJsonValue none = QJsonValue::Undefined;
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << "";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
    // Something that is not an object gives an empty text, even the string "inside", which would
    // be a valid status within a record. An object with no members, in the last row, does count as
    // a record and reads "Awaiting GPS".
    QTest::newRow("not an object") << QJsonValue(QStringLiteral("inside")) << "";
    QTest::newRow("inside") << presence("inside", QStringLiteral("Parking Norte"), false) << "At Parking Norte";
    QTest::newRow("inside, stale") << presence("inside", QStringLiteral("Parking Norte"), true)
                                   << "Last detected: at Parking Norte";
    QTest::newRow("inside without a name") << presence("inside", none, false) << "Awaiting GPS";
    // The name is used only when it is a string. The number 7 is not turned into text, and the
    // state is shown as if no name had come.
    QTest::newRow("inside with a numeric name") << presence("inside", 7, false) << "Awaiting GPS";
    // With overlapping zones the answer stays the same whatever else is in the record: the name
    // "P" is not shown and the stale mark does not change the wording.
    QTest::newRow("ambiguous") << presence("ambiguous", QStringLiteral("P"), true)
                               << "Overlapping zones: check the parking area";
    QTest::newRow("outside") << presence("outside", none, false) << "Outside the parking areas";
    QTest::newRow("outside, stale") << presence("outside", none, true) << "Last position outside a parking area";
    // For a status without a wording of its own, the label decides, but only if it is this exact
    // sentence. The shorter "Esperando" in the next row gives the general waiting text.
    QTest::newRow("waiting label") << presence(
        "pending", none, none, QStringLiteral("Esperando confirmación GPS del parking"))
                                   << "Waiting for GPS confirmation of the parking area";
    QTest::newRow("other label") << presence("pending", none, none, QStringLiteral("Esperando")) << "Awaiting GPS";
    QTest::newRow("empty object") << QJsonValue(QJsonObject()) << "Awaiting GPS";
}

// All the rows run in English, so an expected text also proves that the Spanish wording was
// translated.
void TstUiStrings::parkingPresence()
{
    QFETCH(QJsonValue, record);
    QFETCH(QString, expected);
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    QCOMPARE(UiStrings::parkingPresence(record), expected);
}

// The order and punctuation differ by language, not only the words: French has no comma after the
// weekday, German puts a dot after the day, and Polish uses the inflected month "listopada". The
// first letter is a capital, also where the language writes weekdays in lower case.
void TstUiStrings::fullDate_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("year");
    QTest::addColumn<QString>("expected");
    QTest::newRow("es") << "es" << true << "Lunes, 16 de noviembre de 2026";
    QTest::newRow("es without year") << "es" << false << "Lunes, 16 de noviembre";
    QTest::newRow("en") << "en" << true << "Monday, 16 November 2026";
    QTest::newRow("de") << "de" << true << "Montag, 16. November 2026";
    QTest::newRow("fr") << "fr" << true << "Lundi 16 novembre 2026";
    QTest::newRow("bg") << "bg" << false << "Понеделник, 16 ноември";
    QTest::newRow("pl") << "pl" << true << "Poniedziałek, 16 listopada 2026";
}

// The rows share one date, a Monday, and differ in language and in whether the year is shown.
void TstUiStrings::fullDate()
{
    QFETCH(QString, language);
    QFETCH(bool, year);
    QFETCH(QString, expected);
    UiStrings::setCurrentLanguage(language);
    QCOMPARE(UiStrings::fullDate(QDate(2026, 11, 16), year), expected);
    // An invalid date gives an empty text, with or without the year.
    QCOMPARE(UiStrings::fullDate(QDate(), year), QString());
    // The day never moves, whatever the hour of the daylight-saving change in the pinned zone.
    QVERIFY(UiStrings::fullDate(QDate(2026, 3, 29)).contains(QLatin1String("29")));
    // These two dates are the Sundays in 2026 on which European clocks change. A date turned into
    // a point in time could slip to the day before or after. Neither 29 nor 25 occurs in "2026",
    // so only the day itself can satisfy the check.
    QVERIFY(UiStrings::fullDate(QDate(2026, 10, 25)).contains(QLatin1String("25")));
}

// The short names are compared letter by letter, including the dot that Romanian, French and
// Polish add and the others do not.
void TstUiStrings::weekdaysStartOnMonday_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("monday");
    QTest::addColumn<QString>("sunday");
    QTest::newRow("es") << "es"
                        << "lun"
                        << "dom";
    QTest::newRow("ro") << "ro"
                        << "lun."
                        << "dum.";
    QTest::newRow("en") << "en"
                        << "Mon"
                        << "Sun";
    QTest::newRow("fr") << "fr"
                        << "lun."
                        << "dim.";
    QTest::newRow("it") << "it"
                        << "lun"
                        << "dom";
    QTest::newRow("bg") << "bg"
                        << "пн"
                        << "нд";
    QTest::newRow("de") << "de"
                        << "Mo"
                        << "So";
    QTest::newRow("pl") << "pl"
                        << "pon."
                        << "niedz.";
}

// Only the two ends of the week are compared by name, which fixes where it starts. The set drops
// duplicates, so a size of 7 means that no day appears twice.
void TstUiStrings::weekdaysStartOnMonday()
{
    QFETCH(QString, language);
    QFETCH(QString, monday);
    QFETCH(QString, sunday);
    UiStrings::setCurrentLanguage(language);
    const QStringList days = UiStrings::weekdays();
    QCOMPARE(days.size(), 7);
    QCOMPARE(days.first(), monday);
    QCOMPARE(days.last(), sunday);
    QCOMPARE(QSet<QString>(days.cbegin(), days.cend()).size(), 7);
}

// Polish needs a different form here than in a full date: the month alone is "Listopad", after a
// day it is "listopada". Spanish keeps its "de" before the year. The day of the date passed in has
// no influence.
void TstUiStrings::monthYear()
{
    QCOMPARE(UiStrings::monthYear(QDate(2026, 11, 16)), QStringLiteral("Noviembre de 2026"));
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    QCOMPARE(UiStrings::monthYear(QDate(2026, 1, 31)), QStringLiteral("January 2026"));
    UiStrings::setCurrentLanguage(QStringLiteral("pl"));
    QCOMPARE(UiStrings::monthYear(QDate(2026, 11, 1)), QStringLiteral("Listopad 2026"));
}

void TstUiStrings::languageChangeIsAnnouncedOnce()
{
    // The spy is created after init() has already set Spanish, so that change is not counted and
    // the counts below start from zero.
    QSignalSpy spy(&UiLanguage::instance(), &UiLanguage::languageChanged);
    UiStrings::setCurrentLanguage(QStringLiteral("ro_RO"));
    QCOMPARE(UiStrings::currentLanguage, QStringLiteral("ro"));
    QCOMPARE(spy.count(), 1);
    // "ro_RO" was stored as "ro", so this call changes nothing and must not send the signal again.
    UiStrings::setCurrentLanguage(QStringLiteral("ro"));
    QCOMPARE(spy.count(), 1);
    // An unknown code is not ignored but falls back to Spanish. Coming from Romanian this is a
    // real change, so it is announced as the second one.
    UiStrings::setCurrentLanguage(QStringLiteral("klingon"));
    QCOMPARE(UiStrings::currentLanguage, QStringLiteral("es"));
    QCOMPARE(spy.count(), 2);
}

// Fixes the list of languages, with its order and the names as each language writes itself, and
// then the separate table addressed by short keys such as "logout" rather than by Spanish texts.
void TstUiStrings::languagesAndShortKeys()
{
    QStringList codes;
    QStringList names;
    for (const QuorvaneLanguage &language : QuorvaneLanguage::all()) {
        codes << language.code;
        names << language.name;
    }
    QCOMPARE(codes, QStringList({ "es", "ro", "en", "fr", "it", "bg", "de", "pl" }));
    QCOMPARE(names,
        QStringList({ "Español", "Română", "English", "Français", "Italiano", "Български", "Deutsch", "Polski" }));

    // The exact number of short keys is part of the test: adding or removing one means changing
    // this figure.
    QCOMPARE(QuorvaneI18n::keys().size(), 45);
    QCOMPARE(QuorvaneI18n::get(QStringLiteral("en"), QStringLiteral("my_trips")), QStringLiteral("My trips"));
    QCOMPARE(QuorvaneI18n::get(QStringLiteral("ro_RO"), QStringLiteral("logout")), QStringLiteral("Deconectare"));
    // An unknown language falls back to Spanish, as it does for UiStrings. An unknown key comes
    // back as the key itself, which the "no_such_key" check below shows.
    QCOMPARE(QuorvaneI18n::get(QStringLiteral("xx"), QStringLiteral("logout")), QStringLiteral("Cerrar sesión"));
    QCOMPARE(QuorvaneI18n::get(QStringLiteral("de"), QStringLiteral("language_warning")), QStringLiteral("Sprache"));
    QCOMPARE(QuorvaneI18n::get(QStringLiteral("de"), QStringLiteral("no_such_key")), QStringLiteral("no_such_key"));
    QCOMPARE(QuorvaneI18n::spanish(QStringLiteral("deca")), QStringLiteral("Documento electrónico de control (DeCA)"));
}

// Starts the tests with a QCoreApplication only, so no display is needed. The class is declared in
// a .cpp file, which is why the output of moc has to be included at the end.
QTEST_GUILESS_MAIN(TstUiStrings)
#include "tst_ui_strings.moc"
