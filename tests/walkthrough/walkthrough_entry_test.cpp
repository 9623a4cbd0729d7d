// The screens a member meets before the signed-in walks begin, walked against the built development backend as a
// person meets them: the sign-in page and its neighbours, the first sign-in with a temporary password, a contractor's
// invitation, an account deleted and its receipt, a start without a connection to the backend and, as a phone build
// leaves them, a saved account to unlock and a shift that runs offline. Each walk makes the same checks as the role
// walks (see ui_walker.h): every control pressed or listed with its reason, no Qt warning, no identifier and no
// untranslated text on screen, no request refused that the screen did not cause on purpose, and every page class of
// page_classes.txt that names the walk reached.

#include "devserver/devserver_process.h"
#include "entry_walks.h"
#include "ui_walker.h"

#include "platform/memory_secure_storage.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "platform/platform_text.h"
#include "quorvane/app/quorvane_production_app.h"
#include "quorvane/auth/account_deletion_page.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/contractor_join_page.h"
#include "quorvane/auth/initial_password_change_page.h"
#include "quorvane/auth/login_page.h"
#include "quorvane/auth/saved_account_unlock_page.h"
#include "quorvane/core/platform_capabilities.h"
#include "quorvane/i18n/quorvane_language.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/staff/staff_rules.h"
#include "quorvane/staff/user_guide_page.h"
#include "support/source_paths.h"
#include "support/task_runner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// A TCP relay in front of the backend that can be cut: while down it drops every connection it holds and every new
// one, as a network that went away does; once up again it forwards as before.
class BackendRelay : public QObject
{
    Q_OBJECT
public:
    explicit BackendRelay(const QUrl &backend) : m_backend(backend)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, &BackendRelay::accept);
    }

    // The backend's address through the relay.
    QString baseUrl() const
    {
        QUrl url = m_backend;
        url.setPort(m_server.serverPort());
        return url.toString(QUrl::StripTrailingSlash);
    }

    void setUp(bool up)
    {
        m_up = up;
        if (!up) {
            for (QTcpSocket *socket : findChildren<QTcpSocket *>())
                socket->abort();
        }
    }

private:
    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            client->setParent(this);
            if (!m_up) {
                client->abort();
                client->deleteLater();
                continue;
            }
            auto *upstream = new QTcpSocket(this);
            const auto pipe = [](QTcpSocket *from, QTcpSocket *to) {
                connect(from, &QTcpSocket::readyRead, to, [from, to]() {
                    if (to->state() == QAbstractSocket::ConnectedState)
                        to->write(from->readAll());
                });
                connect(from, &QTcpSocket::disconnected, to, [to]() { to->disconnectFromHost(); });
                connect(from, &QTcpSocket::disconnected, from, &QObject::deleteLater);
            };
            pipe(client, upstream);
            pipe(upstream, client);
            // What the client sent before the backend answered the connection goes once it does.
            connect(
                upstream, &QTcpSocket::connected, client, [client, upstream]() { upstream->write(client->readAll()); });
            connect(upstream, &QTcpSocket::errorOccurred, client, [client]() { client->abort(); });
            upstream->connectToHost(m_backend.host(), quint16(m_backend.port()));
        }
    }

    QUrl m_backend;
    QTcpServer m_server;
    bool m_up = true;
};

// The application as it starts on a device: its own root against a backend address, with a secure storage that
// outlives it (a second start on the same device finds what the first one left).
struct EntryApp
{
    EntryApp(const QString &baseUrl, const QByteArray &caPem, MemorySecureStorage *storage) : storage(storage)
    {
        QuorvaneApiOptions options;
        options.baseUrl = baseUrl;
        options.extraCaPem = caPem;
        options.storage = storage;
        // The one retry of a read after a connection error follows at once: a walk that waits for requests to
        // end must not take the pause between them for a settled screen.
        options.connectionRetryDelayMs = 0;
        window.reset(navigator->host());
        // Tall enough that the sign-in page's links below its form are in view, as for a person who scrolled.
        window->resize(1180, 1600);
        root = new QuorvaneProductionApp(options, defaultRootScreens());
        recorder.attach(root->api()->findChild<QNetworkAccessManager *>());
        navigator->setRoot(root);
        window->show();
    }

    template<typename Page> Page *screen() const { return qobject_cast<Page *>(root->currentScreen()); }
    FirstScreen kind() const { return root->currentScreenKind(); }

    MemorySecureStorage *storage;
    RequestRecorder recorder;
    Navigator *navigator = new Navigator;
    std::unique_ptr<QWidget> window;
    QuorvaneProductionApp *root = nullptr;
};

PageClassList pageClassList()
{
    return PageClassList::read(sourcePath(QStringLiteral("tests/walkthrough/page_classes.txt")));
}

// The visible button of `root` with that object name, or none.
QAbstractButton *buttonNamed(QWidget *root, const QString &name)
{
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>(name)) {
        if (button->isVisible())
            return button;
    }
    return nullptr;
}

// Puts the sign-in page back into one of its modes, as its mode link does, with its optional parts closed.
std::function<void()> signInMode(EntryApp &app, bool registration)
{
    return [&app, registration]() {
        if (LoginPage *login = app.screen<LoginPage>()) {
            login->setRegistrationMode(registration);
            login->setSecondOwnerWanted(false);
        }
    };
}

// The texts of a JSON document, as the walk's backend texts.
void collectTexts(const QJsonValue &value, QSet<QString> &texts)
{
    if (value.isString())
        texts.insert(value.toString().trimmed());
    for (const QJsonValue &item : value.toArray())
        collectTexts(item, texts);
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        collectTexts(it.value(), texts);
}

// Types into the sign-in page's fields and submits them.
void signIn(LoginPage *login, const QString &username, const QString &password)
{
    for (const auto &[field, text] : { std::pair { LoginPage::Field::CompanyCode, QStringLiteral("DEMO01") },
             std::pair { LoginPage::Field::Username, username }, std::pair { LoginPage::Field::Password, password } }) {
        login->edit(field)->clear();
        QTest::keyClicks(login->edit(field), text);
    }
    login->findChild<QAbstractButton *>(QStringLiteral("login-submit"))->click();
}

// A driver made by the traffic office through the backend, with the request its create-driver form sends: the
// password given there is a temporary one.
struct NewMember
{
    QString username;
    QString password;
};

NewMember createDriver(DevserverProcess &server, const QString &prefix, const QString &language)
{
    static int made = 0;
    ++made;
    const NewMember member {
        QStringLiteral("%1%2%3").arg(prefix).arg(QDateTime::currentMSecsSinceEpoch() % 1000000).arg(made),
        QStringLiteral("Temporal-%1a").arg(made)
    };
    ClientHandle office = server.client();
    run(office->login(QStringLiteral("DEMO01"), kDemoPassword, QStringLiteral("trafico")));
    const StaffRules::WorkerInput input { member.username, QStringLiteral("Prueba ") + member.username,
        member.username + QStringLiteral("@example.com"), member.password, QString(), QStringLiteral("driver"),
        language };
    run(office->post(QStringLiteral("/members"), StaffRules::creationBody(input)));
    return member;
}

} // namespace

class WalkthroughEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        prepareWalkedApplication(&m_links);
        QVERIFY2(m_server.started(), qPrintable(m_server.output()));
        const PageClassList pages = pageClassList();
        QVERIFY2(pages.problems.isEmpty(), qPrintable(pages.problems.join(QLatin1Char('\n'))));
    }

    void init()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        PlatformCapabilities::mobileFeatures = false;
    }

    void cleanup() { PlatformCapabilities::mobileFeatures = false; }

    void cleanupTestCase() { releaseWalkedApplication(); }

    // The sign-in page before anyone signs in, in both its modes, with the pages its links open: password
    // recovery, a contractor's access, the account deletion, the legal documents and the guide.
    void signInPage_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("language");
        QTest::newRow("sign-in") << false << "es";
        QTest::newRow("registration") << true << "es";
        // Chosen on the page itself: every text of the page and of its neighbours must be translated.
        QTest::newRow("sign-in in German") << false << "de";
    }

    void signInPage()
    {
        QFETCH(bool, registration);
        QFETCH(QString, language);
        MemorySecureStorage storage;
        EntryApp app(m_server.baseUrl(), m_server.caPem(), &storage);
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::Login, 20000);
        if (language != QLatin1String("es")) {
            app.screen<LoginPage>()->chooseLanguage(language);
            QCOMPARE(UiStrings::currentLanguage, language);
        }
        const auto mode = signInMode(app, registration);
        mode();
        walk(app, registration ? QStringLiteral("registration") : QStringLiteral("signin"), mode);
    }

    // The first sign-in of a driver the traffic office made with a temporary password: the change page alone shows
    // until the password is changed, and the new one signs in to the application.
    void initialPasswordChange()
    {
        // Made for a driver who reads Italian: the page follows the member's language once signed in.
        const NewMember member = createDriver(m_server, QStringLiteral("primera"), QStringLiteral("it"));
        MemorySecureStorage storage;
        EntryApp app(m_server.baseUrl(), m_server.caPem(), &storage);
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::Login, 20000);
        signIn(app.screen<LoginPage>(), member.username, member.password);
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::InitialPasswordChange, 20000);
        QCOMPARE(UiStrings::currentLanguage, QStringLiteral("it"));
        QList<QStringList> endings;
        walk(app, QStringLiteral("firstpassword"), {}, &endings);
        if (QTest::currentTestFailed())
            return;
        // Its one other way out signs out; the next sign-in still asks for the change.
        QCOMPARE(endings, QList<QStringList> { { QStringLiteral("name:initial-logout") } });
        buttonNamed(app.root, QStringLiteral("initial-logout"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::Login, 20000);
        signIn(app.screen<LoginPage>(), member.username, member.password);
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::InitialPasswordChange, 20000);

        auto *page = app.screen<InitialPasswordChangePage>();
        QVERIFY(page);
        const QString changed = QStringLiteral("Cambiada-2024b");
        for (const auto &[field, text] : { std::pair { page->currentPassword(), member.password },
                 std::pair { page->newPassword(), changed }, std::pair { page->repeatPassword(), changed } }) {
            field->edit()->clear();
            QTest::keyClicks(field->edit(), text);
        }
        buttonNamed(page, QStringLiteral("initial-submit"))->click();
        // A changed password signs out everywhere: the new one signs in, and no change is asked again.
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::Login, 20000);
        signIn(app.screen<LoginPage>(), member.username, member.password);
        QTRY_VERIFY_WITH_TIMEOUT(app.screen<LoginPage>() && !app.screen<LoginPage>()->busy, 20000);
        QCOMPARE(app.kind(), FirstScreen::Login);
        signIn(app.screen<LoginPage>(), member.username, changed);
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::Shell, 20000);
    }

    // A contractor invited by the traffic office opens the access page from the sign-in page, checks the code and
    // joins; the new account signs in to its documents.
    void contractorInvitation()
    {
        ClientHandle office = m_server.client();
        run(office->login(QStringLiteral("DEMO01"), kDemoPassword, QStringLiteral("trafico")));
        const QString email = QStringLiteral("invitado%1@example.com").arg(QDateTime::currentMSecsSinceEpoch());
        const QJsonObject invitation = run(office->post(QStringLiteral("/contractors/invitations"),
            QJsonObject { { QStringLiteral("email"), email }, { QStringLiteral("language"), QStringLiteral("es") } }));
        const QString code = invitation.value(QStringLiteral("invitation_code")).toString();
        QVERIFY2(!code.isEmpty(), QJsonDocument(invitation).toJson().constData());

        MemorySecureStorage storage;
        EntryApp app(m_server.baseUrl(), m_server.caPem(), &storage);
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::Login, 20000);
        // From the sign-in page's link, with the code typed and checked: the form to join shows.
        const auto open = [&app, code]() {
            closeAll(app.navigator);
            LoginPage *login = app.screen<LoginPage>();
            if (!login)
                return;
            login->findChild<QAbstractButton *>(QStringLiteral("login-contractor-link"))->click();
            ContractorJoinPage *page = nullptr;
            QAbstractButton *check = nullptr;
            if (!QTest::qWaitFor([&]() {
                    page = app.window->findChild<ContractorJoinPage *>();
                    return page && (check = buttonNamed(page, QStringLiteral("checkButton")));
                }))
                return;
            auto *field = page->findChild<QLineEdit *>(QStringLiteral("codeField"));
            field->clear();
            QTest::keyClicks(field, code);
            check->click();
            (void)QTest::qWaitFor([page]() { return page->previewRecord().has_value() || page->errorText(); }, 10000);
        };
        open();
        ContractorJoinPage *page = app.window->findChild<ContractorJoinPage *>();
        QVERIFY(page);
        QVERIFY2(page->previewRecord(), qPrintable(page->errorText().value_or(QStringLiteral("no preview"))));
        walk(app, QStringLiteral("invitation"), open);
        if (QTest::currentTestFailed())
            return;

        open();
        page = app.window->findChild<ContractorJoinPage *>();
        QVERIFY(page && page->previewRecord());
        const QString username = QStringLiteral("autonomo%1").arg(QDateTime::currentMSecsSinceEpoch() % 100000000);
        for (const auto &[name, text] : { std::pair { "fullNameField", QStringLiteral("Autónomo Invitado") },
                 std::pair { "usernameField", username },
                 std::pair { "passwordField", QStringLiteral("Autonomo-2024x") } }) {
            auto *edit = page->findChild<QLineEdit *>(QString::fromLatin1(name));
            QVERIFY2(edit, name);
            edit->setText(text);
        }
        buttonNamed(page, QStringLiteral("joinButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::ContractorDocuments, 20000);
    }

    // A driver deletes the account from the sign-in page with its password: the receipt shows, the account no longer
    // signs in, and the sign-in page offers the receipt from then on.
    void accountDeletion()
    {
        const NewMember member = createDriver(m_server, QStringLiteral("baja"), QStringLiteral("es"));
        MemorySecureStorage storage;
        EntryApp app(m_server.baseUrl(), m_server.caPem(), &storage);
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::Login, 20000);
        LoginPage *login = app.screen<LoginPage>();
        QTest::keyClicks(login->edit(LoginPage::Field::CompanyCode), QStringLiteral("DEMO01"));
        QTest::keyClicks(login->edit(LoginPage::Field::Username), member.username);
        buttonNamed(login, QStringLiteral("login-deletion-link"))->click();
        AccountDeletionPage *deletion = nullptr;
        QTRY_VERIFY((deletion = app.window->findChild<AccountDeletionPage *>()) && deletion->isVisible());
        QCOMPARE(deletion->username()->text(), member.username);
        QTest::keyClicks(deletion->password()->edit(), member.password);
        deletion->confirmBox()->setChecked(true);
        buttonNamed(deletion, QStringLiteral("deletion-submit"))->click();
        DeletionReceiptPage *receipt = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (receipt = app.window->findChild<DeletionReceiptPage *>()) && receipt->isVisible() && !receipt->loading,
            20000);
        QVERIFY2(!receipt->error, qPrintable(receipt->error.value_or(QString())));
        QCOMPARE(receipt->receiptToken, run(storage.read(QString::fromLatin1(QuorvaneApi::deletionReceiptKey))));
        QVERIFY(m_server.signIn(member.username, member.password).isEmpty());

        // Back on the sign-in page, its receipt link leads to the same receipt.
        closeAll(app.navigator);
        QTRY_VERIFY(buttonNamed(app.root, QStringLiteral("login-receipt-link")));
        walk(app, QStringLiteral("deletion"), signInMode(app, false));
    }

    // Started without a connection to the backend, with a session kept on the device: the offline start page, its
    // files kept on the device, and the retry that signs in once the backend answers again.
    void offlineStart()
    {
        BackendRelay relay { QUrl(m_server.baseUrl()) };
        MemorySecureStorage storage;
        {
            QuorvaneApi api(deviceOptions(relay, storage));
            run(api.login(QStringLiteral("DEMO01"), kDemoPassword, QStringLiteral("conductor")));
            // The language chosen on this device before: the start page speaks it without the backend.
            run(api.saveUiLanguage(QStringLiteral("fr")));
        }
        relay.setUp(false);
        EntryApp app(relay.baseUrl(), m_server.caPem(), &storage);
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::OfflineStartup, 20000);
        QCOMPARE(UiStrings::currentLanguage, QStringLiteral("fr"));
        walk(app, QStringLiteral("offline"), {});
        if (QTest::currentTestFailed())
            return;
        relay.setUp(true);
        closeAll(app.navigator);
        buttonNamed(app.root, QStringLiteral("retry"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::Shell, 20000);
    }

    // What a phone leaves on the device, which the desktop build never writes: a session saved with the device's
    // unlock, and a shift running while the backend cannot be reached. With the phone's features on, the root
    // starts on the unlock page and on the offline shift page; both lead back to the application.
    void phoneStart_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QString>("language");
        QTest::newRow("saved account") << int(FirstScreen::SavedAccountUnlock) << "bg";
        QTest::newRow("offline shift") << int(FirstScreen::OfflineShift) << "pl";
    }

    void phoneStart()
    {
        QFETCH(int, screen);
        QFETCH(QString, language);
        const bool unlock = FirstScreen(screen) == FirstScreen::SavedAccountUnlock;
        PlatformCapabilities::mobileFeatures = true;
        BackendRelay relay { QUrl(m_server.baseUrl()) };
        MemorySecureStorage storage;
        {
            QuorvaneApi api(deviceOptions(relay, storage));
            run(api.login(QStringLiteral("DEMO01"), kDemoPassword, QStringLiteral("conductor")));
            QJsonObject me = run(api.get(QStringLiteral("/me")));
            run(api.saveUiLanguage(language));
            const QJsonValue id = me.value(QStringLiteral("id"));
            const QString memberId = id.isString() ? id.toString() : QString::number(id.toDouble(), 'g', 17);
            // A phone keeps the member's id as text (the development backend sends a number).
            me.insert(QStringLiteral("id"), memberId);
            run(api.cacheSessionContext(me, run(api.get(QStringLiteral("/company/current")))));
            if (unlock) {
                run(storage.write(QString::fromLatin1(QuorvaneApi::biometricKeyPrefix) + api.localMediaScope(),
                    QStringLiteral("true")));
            } else {
                const QDateTime now = QDateTime::currentDateTimeUtc();
                const QJsonObject shift { { QStringLiteral("id"), QStringLiteral("jornada-sin-conexion") },
                    { QStringLiteral("started_at"), now.addSecs(-3600).toString(Qt::ISODate) },
                    { QStringLiteral("ends_at"), now.addSecs(8 * 3600).toString(Qt::ISODate) } };
                run(storage.write(QuorvaneApi::activeShiftKey(memberId),
                    QString::fromUtf8(QJsonDocument(shift).toJson(QJsonDocument::Compact))));
            }
        }
        if (!unlock)
            relay.setUp(false);
        EntryApp app(relay.baseUrl(), m_server.caPem(), &storage);
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen(screen), 20000);
        QCOMPARE(UiStrings::currentLanguage, language);
        QList<QStringList> endings;
        walk(app, unlock ? QStringLiteral("unlock") : QStringLiteral("offlineshift"), {}, &endings);
        if (QTest::currentTestFailed())
            return;
        closeAll(app.navigator);
        // The saved account is left only through its switch to another user, found and not pressed.
        QCOMPARE(endings.size(), unlock ? 1 : 0);
        if (unlock) {
            auto *page = app.screen<SavedAccountUnlockPage>();
            QVERIFY(page);
            QTest::keyClicks(page->password()->edit(), kDemoPassword);
            buttonNamed(page, QStringLiteral("unlock-enter"))->click();
        } else {
            relay.setUp(true);
            buttonNamed(app.root, QStringLiteral("retry"))->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(app.kind() == FirstScreen::Shell, 20000);
    }

private:
    // Walks from the screen the application shows now; `reset` brings the walk back to it (after the navigator
    // returned to the root's screen). Fails on every fault the walk found, and on a page class of page_classes.txt
    // that names the walk and did not show.
    void walk(EntryApp &app, const QString &name, std::function<void()> reset, QList<QStringList> *endings = nullptr)
    {
        QVERIFY2(entryWalks().contains(name), qPrintable(name));
        const FirstScreen start = app.kind();
        QuorvaneProductionApp *root = app.root;
        Navigator *navigator = app.navigator;
        UiWalker::Options walk;
        walk.name = name;
        // Signing out, switching user and deleting the account end the screen walked: found, never pressed.
        walk.endingLabels = { quorvane::tr("Cerrar sesión"), quorvane::tr("Cambiar de usuario") };
        for (const QuorvaneLanguage &language : QuorvaneLanguage::all())
            walk.skippedLabels << language.name;
        walk.stateSignature = [root]() { return QStringLiteral("screen:%1").arg(int(root->currentScreenKind())); };
        walk.reset = [navigator, reset]() {
            closeAll(navigator);
            if (reset)
                reset();
        };
        walk.stillWalking = [root, start]() { return root->currentScreenKind() == start; };
        // The start screen and each page one press away are expanded; pages two presses away are looked at.
        walk.depth = 2;
        walk.classDepth = 3;
        walk.pressBudget = 600;
        const PageClassList pages = pageClassList();
        for (auto it = pages.roles.cbegin(); it != pages.roles.cend(); ++it) {
            walk.pageClasses.insert(it.key());
            if (it.value().contains(name))
                walk.expectedPages << it.key();
        }
        QVERIFY2(!walk.expectedPages.isEmpty(), qPrintable(name + QStringLiteral(" reaches no listed page")));
        // A sign-in refused for its company code, user name or password is the answer the screen asks for: the
        // sign-in forms send what was typed, also empty fields, and show the backend's reason.
        walk.expectedRefusal = [](const RequestRecorder::Refusal &refusal) {
            return refusal.method == QLatin1String("POST") && refusal.path == QLatin1String("/auth/login")
                && refusal.status == 401;
        };
        // The guide shipped with the application shows until (or instead of) the backend's: its texts in the
        // interface language are content, as the backend's guide is.
        if (const std::optional<QJsonObject> guide
            = shownAssetGuide(run(loadBundledUserGuide()), UiStrings::currentLanguage))
            collectTexts(*guide, app.recorder.dataTexts);
        // What the device kept is shown as data: the company code and user name of an earlier sign-in, and the
        // private token of a deletion receipt, which the receipt shows for the member to keep.
        for (const QString &key : run(app.storage->keys())) {
            if (key == QLatin1String(QuorvaneApi::companyCodeKey)
                || key == QLatin1String(QuorvaneApi::deletionReceiptKey)
                || key.startsWith(QLatin1String(QuorvaneApi::usernameKeyPrefix))) {
                if (const std::optional<QString> value = run(app.storage->read(key)))
                    app.recorder.dataTexts.insert(*value);
            }
        }
        UiWalker walker(navigator, app.recorder, walk);
        walker.settle();
        const QStringList faults = walkAndLog(walker);
        if (endings)
            *endings = walker.endingPaths();
        QVERIFY2(faults.isEmpty(),
            qPrintable(QStringLiteral("%1 faults, listed above as \"walk fault\"").arg(faults.size())));
    }

    // A client of the device the walk starts on: through the relay, with the device's storage.
    QuorvaneApiOptions deviceOptions(const BackendRelay &relay, MemorySecureStorage &storage) const
    {
        QuorvaneApiOptions options;
        options.baseUrl = relay.baseUrl();
        options.extraCaPem = m_server.caPem();
        options.storage = &storage;
        return options;
    }

    DevserverProcess m_server;
    OutsideLinks m_links;
};

QTEST_MAIN(WalkthroughEntryTest)
#include "walkthrough_entry_test.moc"
