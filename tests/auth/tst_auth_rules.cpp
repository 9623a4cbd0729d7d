// The rules of the account screens that need no window: the password rule, the e-mail check, the registration
// checks in their order, the first password change checks, the receipt helpers and the revealable secret fields.

#include "quorvane/auth/account_deletion_page.h"
#include "quorvane/auth/initial_password_change_page.h"
#include "quorvane/auth/password_policy.h"
#include "quorvane/auth/registration_rules.h"
#include "quorvane/i18n/ui_strings.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QtTest>

using namespace quorvane;

// Drives the account rules through Qt Test: a slot whose name ends in _data fills a table, and the
// slot of the same name then runs once for each row, fetching the columns by name. Language is
// process-wide state read by the message and date helpers, so init() puts it back to Spanish
// before each run, and the expected texts are Spanish literals unless a test switches language
// itself. The registration rows begin from one complete input and alter it by small text edits, so
// a row shows just what it breaks. The last test works on real line edits that are never shown.
Q_DECLARE_METATYPE(quorvane::RegistrationField)

namespace {

// Baseline that passes with one owner or two: the second owner's fields are filled even though the
// flag is not set here, so a row can turn the flag on without further edits. Each value must stay
// valid, and the two recovery keys must differ from each other and from the first password, or
// unrelated rows would fail on the wrong field.
RegistrationInput validInput()
{
    RegistrationInput in;
    in.companyName = QStringLiteral("Transportes Norte");
    in.taxId = QStringLiteral("B12345678");
    in.ownerName = QStringLiteral("Ana Pérez");
    in.username = QStringLiteral("ana");
    in.password = QStringLiteral("Secreta123");
    in.repeatPassword = QStringLiteral("Secreta123");
    in.secondOwnerName = QStringLiteral("Luis Gil");
    in.secondOwnerUsername = QStringLiteral("luis");
    in.secondOwnerPassword = QStringLiteral("Otra1234x");
    in.secondOwnerRepeat = QStringLiteral("Otra1234x");
    in.recoveryOne = QStringLiteral("clave-uno-1");
    in.recoveryTwo = QStringLiteral("clave-dos-2");
    in.email = QStringLiteral("ana@example.com");
    return in;
}

} // namespace

class TestAuthRules : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row. Without it, a
    // test that ends in German would leave that language to the tests after it.
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // Most failing rows break a single condition and stay at a legal length otherwise, so a
    // failure points at one part of the rule. Lengths are counted in code points, from 8 to 256
    // inclusive.
    void newPasswordRule_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");
        QTest::newRow("eight with all kinds") << "Abcdef1x" << true;
        QTest::newRow("seven") << "Abcde1x" << false;
        // Three characters supply the capital, the small letter and the digit, and 253 fillers
        // bring the total to exactly 256; the next row adds one more and must fail.
        QTest::newRow("256 code points") << (QStringLiteral("Aa1") + QString(253, QLatin1Char('x'))) << true;
        QTest::newRow("257 code points") << (QStringLiteral("Aa1") + QString(254, QLatin1Char('x'))) << false;
        QTest::newRow("no upper case") << "abcdefg1" << false;
        QTest::newRow("no lower case") << "ABCDEFG1" << false;
        QTest::newRow("no digit") << "Abcdefgh" << false;
        // É is the sole capital here, so an A-Z test would reject the row. The ß row does the same
        // for small letters.
        QTest::newRow("accented capital counts as upper case") << "abcdef1É" << true;
        QTest::newRow("sharp s is lower case") << "ABCDEF1ß" << true;
        // The eighth character is the sole digit candidate. QChar::isDigit() would accept it, as
        // it would the full-width one below, so the rule has to compare with 0-9.
        QTest::newRow("arabic-indic digit is no digit") << QStringLiteral("Abcdefg\u0663") << false;
        QTest::newRow("full-width digit is no digit") << QStringLiteral("Abcdefg\uFF11") << false;
        QTest::newRow("greek letters count") << QStringLiteral("Ωωabcde1") << true;
        // Three letters or digits, three spaces and two symbols make exactly 8; dropping the
        // spaces would leave 5 and fail.
        QTest::newRow("spaces and symbols count towards the length") << "A a 1 !?" << true;
        // Eight characters with the blanks, three without them: trimming a password before
        // measuring it would turn this row invalid.
        QTest::newRow("not trimmed") << "  Ab1   " << true;
        // Eight emoji (16 UTF-16 units) and three more: eleven code points.
        QTest::newRow("emoji count as one code point each")
            << (QString::fromUcs4(U"\U0001F69A\U0001F69A\U0001F69A\U0001F69A\U0001F69A\U0001F69A\U0001F69A\U0001F69A")
                   + QStringLiteral("Aa1"))
            << true;
        // 254 emoji = 508 units but 254 code points, plus three: 257 code points.
        QTest::newRow("257 code points of emoji")
            << (QString::fromUcs4(std::u32string(254, U'\U0001F69A').c_str()) + QStringLiteral("Aa1")) << false;
        // Five high surrogates in a row never form a pair, so each counts as one: 3 + 5 = 8, just
        // long enough.
        QTest::newRow("lone surrogates count one each") << (QStringLiteral("Aa1") + QString(5, QChar(0xD83D))) << true;
    }
    void newPasswordRule()
    {
        QFETCH(QString, password);
        QFETCH(bool, valid);
        QCOMPARE(validNewPassword(password), valid);
    }

    // Length limits are tested in pairs, one value at the limit and one just past it: 63 and 64
    // for a domain label, 64 and 65 for the local part, 254 and 255 for the whole address.
    void emailCheck_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "ana@example.com" << true;
        // The check trims its argument itself, the line break included, so callers may pass the
        // raw field text.
        QTest::newRow("surrounding spaces are trimmed") << "  ana@example.com \n" << true;
        QTest::newRow("signs in the local part") << "a.b+c!#$%&'*/=?^_`{|}~-@mail.example.org" << true;
        QTest::newRow("no dot in the domain") << "ana@example" << false;
        QTest::newRow("label begins with a hyphen") << "ana@-example.com" << false;
        QTest::newRow("inner label ends with a hyphen") << "ana@mail-.example.com" << false;
        QTest::newRow("inner label begins with a hyphen") << "ana@mail.-example.com" << false;
        QTest::newRow("two dots in the local part") << "ana..b@example.com" << false;
        QTest::newRow("two dots in the domain") << "ana@example..com" << false;
        QTest::newRow("domain label of 64 letters") << (QStringLiteral("ana@") + QString(64, 'a') + ".com") << false;
        QTest::newRow("domain label of 63 letters") << (QStringLiteral("ana@") + QString(63, 'a') + ".com") << true;
        // The last label needs at least two characters, and the next row shows that a digit in it
        // is refused too.
        QTest::newRow("last label of one letter") << "ana@example.c" << false;
        QTest::newRow("last label with a digit") << "ana@example.c0m" << false;
        QTest::newRow("local part of 65") << (QString(65, 'a') + "@example.com") << false;
        QTest::newRow("local part of 64") << (QString(64, 'a') + "@example.com") << true;
        // 60 + 1 + 60 + 1 + 60 + 1 + 60 + 1 + 7 + 4 = 255. The local part and the labels stay
        // below their own limits, so the total length alone decides; the next row drops one letter
        // to reach 254.
        QTest::newRow("whole address of 255") << (QString(60, 'a') + "@" + QString(60, 'b') + "." + QString(60, 'c')
            + "." + QString(60, 'd') + "." + QString(7, 'e') + ".com")
                                              << false;
        QTest::newRow("whole address of 254") << (QString(60, 'a') + "@" + QString(60, 'b') + "." + QString(60, 'c')
            + "." + QString(60, 'd') + "." + QString(6, 'e') + ".com")
                                              << true;
        QTest::newRow("non-ASCII local part") << "añá@example.com" << false;
        QTest::newRow("two at signs") << "a@b@example.com" << false;
        QTest::newRow("empty") << "" << false;
    }
    void emailCheck()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(validEmailAddress(address), valid);
    }

    // The change column is a small edit script, "name=value" parts joined by semicolons, applied
    // to the valid input. Several rows break two rules at once, and the expected field then tells
    // which check must come first.
    void registrationChecksInOrder_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("secondOwner");
        // Kept as an int rather than the enum so that -1 can stand for a form without problems.
        QTest::addColumn<int>("field"); // -1: passes
        QTest::addColumn<QString>("message");
        using F = RegistrationField;
        const QString fill = QStringLiteral("Completa este campo.");
        const QString keys = QStringLiteral(
            "Elige dos claves de recuperación distintas de al menos 8 caracteres y diferentes de tu contraseña.");
        const QString hint = QStringLiteral("Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número.");
        QTest::newRow("valid, one owner") << "" << false << -1 << "";
        QTest::newRow("valid, two owners") << "" << true << -1 << "";
        QTest::newRow("empty address is fine") << "address=" << false << -1 << "";
        // Both fields are empty, and the tax id is reported because it is checked before the
        // owner's name.
        QTest::newRow("first empty field in form order") << "taxId=;ownerName=" << false << int(F::TaxId) << fill;
        QTest::newRow("spaces only are empty") << "companyName=   " << false << int(F::CompanyName) << fill;
        // The one-letter company name is also wrong, yet the empty key further down is reported:
        // emptiness is checked over the whole form before any minimum length.
        QTest::newRow("empty before short") << "companyName=A;recoveryTwo=" << false << int(F::RecoveryTwo) << fill;
        QTest::newRow("second owner fields before keys")
            << "secondOwnerRepeat=;recoveryOne=" << true << int(F::SecondOwnerRepeat) << fill;
        // The same empty value would be an error with the flag on; with it off, the second owner's
        // fields are left out of the checks.
        QTest::newRow("second owner ignored when not wanted") << "secondOwnerName=" << false << -1 << "";
        // Names are measured after trimming: " A " has three characters but counts as one. The
        // user name row works alike, " an " counting as two against a minimum of three.
        QTest::newRow("short company name")
            << "companyName= A " << false << int(F::CompanyName) << "Escribe al menos 2 caracteres.";
        QTest::newRow("short owner 2 name")
            << "secondOwnerName=L" << true << int(F::SecondOwnerName) << "Escribe al menos 2 caracteres.";
        QTest::newRow("short tax id") << "taxId=B123" << false << int(F::TaxId)
                                      << "El NIF/CIF debe tener al menos 5 caracteres.";
        QTest::newRow("short user name") << "username= an " << false << int(F::Username)
                                         << "El nombre de usuario debe tener al menos 3 caracteres.";
        // The password and its repetition change together, so they still match and the missing
        // capital is the sole fault.
        QTest::newRow("weak password") << "password=secreta123;repeatPassword=secreta123" << false << int(F::Password)
                                       << hint;
        QTest::newRow("weak owner 2 password")
            << "secondOwnerPassword=abc;secondOwnerRepeat=abc" << true << int(F::SecondOwnerPassword) << hint;
        // Passwords are compared exactly as typed. Trimming either side would make these two equal
        // and hide the difference.
        QTest::newRow("repetition differs by a trailing space")
            << "repeatPassword=Secreta123 " << false << int(F::RepeatPassword) << "Las contraseñas no coinciden.";
        QTest::newRow("owner 2 repetition")
            << "secondOwnerRepeat=Otra1234y" << true << int(F::SecondOwnerRepeat) << "Las contraseñas no coinciden.";
        // " ANA " becomes "ana" once trimmed and case is ignored, which equals the first owner's
        // user name. The second owner's field takes the blame.
        QTest::newRow("same user names up to case and spaces")
            << "secondOwnerUsername= ANA " << true << int(F::SecondOwnerUsername)
            << "Los propietarios deben tener usuarios diferentes.";
        // Four code points but eight UTF-16 units: a minimum of 8 tested with QString::size()
        // would let this key through.
        QTest::newRow("key of four astral characters") << "recoveryOne=🚚🚚🚚🚚" << false << int(F::RecoveryOne) << keys;
        QTest::newRow("key equal to owner 1 password")
            << "recoveryTwo=Secreta123" << false << int(F::RecoveryTwo) << keys;
        // Unlike passwords, recovery keys are trimmed before they are compared, so surrounding
        // blanks cannot make a key count as different from the password.
        QTest::newRow("key equal to owner 1 password after trimming")
            << "recoveryOne= Secreta123 " << false << int(F::RecoveryOne) << keys;
        QTest::newRow("keys equal after trimming")
            << "recoveryTwo= clave-uno-1" << false << int(F::RecoveryTwo) << keys;
        // Keys are compared with case, unlike user names, so these two count as distinct.
        QTest::newRow("keys differ only in case") << "recoveryTwo=CLAVE-UNO-1" << false << -1 << "";
        // Keys are held against the first owner's password alone, even when a second owner is
        // registered.
        QTest::newRow("key equal to owner 2 password is fine") << "recoveryOne=Otra1234x" << true << -1 << "";
        QTest::newRow("bad e-mail last") << "email=ana@example" << false << int(F::Email)
                                         << "Escribe una dirección de correo electrónico válida.";
    }
    void registrationChecksInOrder()
    {
        QFETCH(QString, change);
        QFETCH(bool, secondOwner);
        QFETCH(int, field);
        QFETCH(QString, message);
        RegistrationInput in = validInput();
        in.secondOwner = secondOwner;
        // Maps the names used in the rows to the members of this very input, so writing through a
        // pointer edits what is checked below. A new field must be added here before a row can
        // name it.
        const QHash<QString, QString *> members { { "companyName", &in.companyName }, { "taxId", &in.taxId },
            { "ownerName", &in.ownerName }, { "username", &in.username }, { "password", &in.password },
            { "repeatPassword", &in.repeatPassword }, { "secondOwnerName", &in.secondOwnerName },
            { "secondOwnerUsername", &in.secondOwnerUsername }, { "secondOwnerPassword", &in.secondOwnerPassword },
            { "secondOwnerRepeat", &in.secondOwnerRepeat }, { "recoveryOne", &in.recoveryOne },
            { "recoveryTwo", &in.recoveryTwo }, { "email", &in.email } };
        QString ignoredAddress;
        // Skipping empty parts lets an empty change string mean "no edits" instead of one nameless
        // assignment.
        for (const QString &assignment : change.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const qsizetype eq = assignment.indexOf(QLatin1Char('='));
            const QString name = assignment.left(eq);
            if (name == QLatin1String("address"))
                continue; // the address is optional and not checked
            // A misspelt name in a row fails here and leaves the test. Otherwise value() would
            // return a null pointer, which the next line writes through.
            QVERIFY2(members.contains(name), qPrintable(name));
            *members.value(name) = assignment.mid(eq + 1);
        }
        const std::optional<RegistrationProblem> problem = checkRegistrationForm(in);
        // Passing rows end here; the conditional keeps the failure text from reading an empty
        // optional.
        if (field < 0) {
            QVERIFY2(!problem, problem ? qPrintable(problem->message) : "");
            return;
        }
        QVERIFY(problem);
        QCOMPARE(int(problem->field), field);
        QCOMPARE(problem->message, message);
    }

    // The message text is chosen when the check runs, so switching the language beforehand is
    // enough. init() brings Spanish back for the next test.
    void registrationMessagesFollowTheLanguage()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("de"));
        RegistrationInput in = validInput();
        in.taxId.clear();
        QCOMPARE(checkRegistrationForm(in)->message, QStringLiteral("Füllen Sie dieses Feld aus."));
    }

    void initialPasswordChecks_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("repeat");
        // One digit per check in a fixed order, so a single comparison covers the three flags and
        // a failure shows which one differs.
        QTest::addColumn<QString>("expected"); // current, new, repeat: 1 valid, 0 invalid
        // Two empty passwords are equal, yet the repetition counts as invalid: it has to be filled
        // as well as match.
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << "000";
        QTest::newRow("valid") << "old"
                               << "Nueva1234"
                               << "Nueva1234"
                               << "111";
        // The current password is tested for being non-empty without trimming, so two blanks are
        // enough.
        QTest::newRow("spaces count as a current password") << "  "
                                                            << "Nueva1234"
                                                            << "Nueva1234"
                                                            << "111";
        QTest::newRow("trailing space in the repetition") << "old"
                                                          << "Nueva1234"
                                                          << "Nueva1234 "
                                                          << "110";
        // The repetition flag does not depend on the strength of the new password: the weak text
        // matches itself, which gives 101.
        QTest::newRow("weak new password") << "old"
                                           << "nueva"
                                           << "nueva"
                                           << "101";
        QTest::newRow("new may equal the current one") << "Nueva1234"
                                                       << "Nueva1234"
                                                       << "Nueva1234"
                                                       << "111";
    }
    void initialPasswordChecks()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, repeat);
        QFETCH(QString, expected);
        const InitialPasswordChecks checks = checkInitialPasswordChange(current, next, repeat);
        const QString got = QString::number(int(checks.current)) + QString::number(int(checks.newPassword))
            + QString::number(int(checks.repeat));
        QCOMPARE(got, expected);
    }

    // 32 bytes are 256 bits, and at 6 bits per character that takes 43 characters; padded Base64
    // would add one "=" and give 44. Decoding back to 32 bytes confirms that nothing was cut off.
    void receiptTokenIsUnpaddedBase64Url()
    {
        QSet<QString> seen;
        for (int i = 0; i < 20; ++i) {
            const QString token = newDeletionReceiptToken();
            QCOMPARE(token.size(), 43);
            QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch());
            QVERIFY(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding).size() == 32);
            seen.insert(token);
        }
        // A set drops duplicates, so 20 entries mean that no token came up twice.
        QCOMPARE(seen.size(), 20);
    }

    void receiptTexts_data()
    {
        QTest::addColumn<QJsonValue>("categories");
        QTest::addColumn<QString>("expected");
        // Labels keep the order of the array and are joined with a comma and a space.
        QTest::newRow("work time and unknown") << QJsonValue(QJsonArray { "work_time_records", "acceptance_log" })
                                               << "Registros laborales, Registros de seguridad y aceptación";
        QTest::newRow("documents") << QJsonValue(QJsonArray { "issued_transport_documents" })
                                   << "Documentación de transporte emitida";
        // An empty list gives an empty text, not a placeholder such as the dash used for dates.
        QTest::newRow("none") << QJsonValue(QJsonArray {}) << "";
    }
    void receiptTexts()
    {
        QFETCH(QJsonValue, categories);
        QFETCH(QString, expected);
        QCOMPARE(retainedCategoriesText(categories), expected);
    }

    void receiptDates()
    {
        // Text that is no date and a null value both give a dash, so the receipt can show the
        // result without checking it first.
        QCOMPARE(deletionReceiptDate(QJsonValue(QStringLiteral("mañana"))), QStringLiteral("—"));
        QCOMPARE(deletionReceiptDate(QJsonValue()), QStringLiteral("—"));
        // 23:30 UTC is already the next day in Madrid.
        // Shown as the language's medium date, read by the tolerant reader (a blank for "T", fractions).
        QCOMPARE(deletionReceiptDate(QJsonValue(QStringLiteral("2026-01-14T23:30:00Z"))), QStringLiteral("15 ene 2026"));
        // A lower-case "z" is accepted as UTC too. Madrid is one hour ahead in January, so 23:30
        // on the 14th becomes 00:30 on the 15th, as in the strict form above.
        QCOMPARE(deletionReceiptDate(QJsonValue(QStringLiteral("2026-01-14 23:30:00.250z"))),
            QStringLiteral("15 ene 2026"));
        // The format is looked up at each call, so the same instant changes its look as soon as
        // the language does.
        UiStrings::setCurrentLanguage(QStringLiteral("en"));
        QCOMPARE(deletionReceiptDate(QJsonValue(QStringLiteral("2026-01-14T23:30:00Z"))), QStringLiteral("15 Jan 2026"));
        UiStrings::setCurrentLanguage(QStringLiteral("de"));
        QCOMPARE(deletionReceiptDate(QJsonValue(QStringLiteral("2026-01-14T23:30:00Z"))), QStringLiteral("15.01.2026"));
        // The headlines below are expected in Spanish, so the German set just above has to be
        // undone first.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        QCOMPARE(deletionReceiptHeadline(QStringLiteral("processing")), QStringLiteral("Eliminación en proceso"));
        QCOMPARE(deletionReceiptHeadline(QStringLiteral("completed")), QStringLiteral("Cuenta eliminada"));
        QCOMPARE(deletionReceiptHeadline(QStringLiteral("queued")), QStringLiteral("Solicitud recibida"));
    }

    // Each field keeps its own visible or hidden state, while hideSecrets() covers all revealed
    // fields at once.
    void secretFieldsRevealOneByOne()
    {
        // Overrides the change hook with a counter, so the test can see that one click notifies
        // the screen exactly once.
        struct Screen : SecretVisibility
        {
            int changes = 0;
            void secretVisibilityChanged() override { ++changes; }
        } screen;
        QLineEdit a;
        QLineEdit b;
        // Asking for the toggle also prepares the field: the line edit is in password mode right
        // afterwards, before anything is clicked.
        QAction *toggleA = screen.secretToggle(&a);
        QAction *toggleB = screen.secretToggle(&b);
        QCOMPARE(a.echoMode(), QLineEdit::Password);
        QCOMPARE(toggleA->toolTip(), QStringLiteral("Mostrar contraseña"));

        toggleA->trigger();
        QVERIFY(!screen.secretHidden(&a));
        QVERIFY(screen.secretHidden(&b));
        QCOMPARE(a.echoMode(), QLineEdit::Normal);
        QCOMPARE(b.echoMode(), QLineEdit::Password);
        QCOMPARE(toggleA->toolTip(), QStringLiteral("Ocultar contraseña"));
        QCOMPARE(screen.changes, 1);

        toggleB->trigger();
        QCOMPARE(screen.revealedSecretCount(), 2);
        screen.hideSecrets();
        QCOMPARE(screen.revealedSecretCount(), 0);
        QCOMPARE(a.echoMode(), QLineEdit::Password);
        QCOMPARE(b.echoMode(), QLineEdit::Password);

        // A disabled toggle does nothing.
        screen.secretToggle(&a, false);
        // The call above returned no new handle to keep, yet the action obtained at the start is
        // now disabled: a repeated request for the same field acts on its existing toggle.
        // trigger() does nothing on a disabled QAction, so the field stays hidden.
        toggleA->trigger();
        QVERIFY(screen.secretHidden(&a));
        // Keeps on-screen keyboards from offering or learning the secret as a word, which echo
        // mode alone does not express.
        QVERIFY(a.inputMethodHints() & Qt::ImhNoPredictiveText);
    }
};

QTEST_MAIN(TestAuthRules)
#include "tst_auth_rules.moc"
