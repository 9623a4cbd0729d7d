// Every role walks through the application against the built development backend: signed in through the sign-in
// page, it presses every button, menu entry and tab breadth first to depth 3 and comes back from every new screen.
// The walk fails on a screen without a way back, an identifier or an untranslated text on screen, a request refused
// with a 4xx status the screen did not cause on purpose, or leaving the signed-in screens; a crash shows the last
// path walked ("walk: role > button > button") in the log.

#include "devserver/devserver_process.h"
#include "ui_walker.h"

#include "platform/app_lifecycle.h"
#include "platform/file_dialogs.h"
#include "platform/memory_secure_storage.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "platform/platform_text.h"
#include "quorvane/auth/login_page.h"
#include "quorvane/i18n/quorvane_language.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/app/quorvane_production_app.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/ui/quick_start_guide.h"
#include "support/task_runner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace quorvane;
using namespace quorvane::test;

// Outside pages, phone calls and mails are only noted: the walk never leaves the application.
class OutsideLinks : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// QUORVANE_WALKTHROUGH_SEED_SCALE=N walks a large company: the demo company with N more drivers, trucks and trips.
static QStringList serverArguments()
{
    const QByteArray scale = qgetenv("QUORVANE_WALKTHROUGH_SEED_SCALE");
    if (scale.isEmpty())
        return {};
    return { QStringLiteral("--seed-scale"), QString::fromLatin1(scale) };
}

class WalkthroughTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        // As the application does at start-up: the platform's texts (pickers, dialogs) in the interface language.
        setPlatformTranslator([](const QString &text) { return quorvane::tr(text); });
        QVERIFY2(m_server.started(), qPrintable(m_server.output()));
        for (const char *scheme : { "tel", "mailto", "http", "https" })
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_links, "open");
        FileDialogs::setTestAnswers(
            { [](const QStringList &, bool) { return QStringList(); }, [](const QString &) { return QString(); } });
    }

    void cleanupTestCase()
    {
        FileDialogs::clearTestAnswers();
        for (const char *scheme : { "tel", "mailto", "http", "https" })
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }

    // The walker itself finds each kind of fault, on a small application made for it, in Romanian.
    void walkerFindsFaults()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("ro"));
        ClientHandle client = m_server.client();
        run(client->login(QStringLiteral("DEMO01"), kDemoPassword, QStringLiteral("conductor")));
        RequestRecorder recorder;
        recorder.attach(client->findChild<QNetworkAccessManager *>());
        auto *navigator = new Navigator;
        std::unique_ptr<QWidget> window(navigator->host());
        auto *first = new QWidget;
        auto *column = new QVBoxLayout(first);
        auto button = [column](const QString &text, std::function<void()> action) {
            auto *b = new QPushButton(text);
            QObject::connect(b, &QPushButton::clicked, b, std::move(action));
            column->addWidget(b);
        };
        // A page that leads back, showing a value by its name.
        button(quorvane::tr("Abrir viaje"), [navigator]() {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            layout->addWidget(new QLabel(QStringLiteral("notificationCount: 3")));
            auto *back = new QPushButton(quorvane::tr("Atrás"));
            QObject::connect(back, &QPushButton::clicked, navigator, [navigator]() { navigator->pop(); });
            layout->addWidget(back);
            navigator->push(page);
        });
        // A page without a way back.
        button(quorvane::tr("Perfil"), [navigator]() {
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("deadEnd"));
            new QLabel(quorvane::tr("Perfil"), page);
            navigator->push(page);
        });
        // A backend value that is also a word of an interface text does not make that text unknown.
        recorder.dataTexts.insert(QStringLiteral("curse"));
        column->addWidget(new QLabel(quorvane::tr("Sin viajes asignados")));
        // A member's name with a tag, read as markup.
        recorder.dataTexts.insert(QStringLiteral("Ana <b>Ruiz</b>"));
        column->addWidget(new QLabel(QStringLiteral("Ana <b>Ruiz</b>")));
        // A text left in Spanish.
        auto *untranslated = new QLabel;
        column->addWidget(untranslated);
        button(quorvane::tr("Chat"), [untranslated]() { untranslated->setText(QStringLiteral("Ajustes")); });
        // A request the backend refuses.
        QuorvaneApi *api = client.api.get();
        button(quorvane::tr("Actualizar"), [api]() {
            [](QuorvaneApi *api) -> QCoro::Task<> {
                try {
                    co_await api->get(QStringLiteral("/no-such-resource"));
                } catch (...) { }
            }(api);
        });
        navigator->setRoot(first);
        window->show();

        UiWalker::Options options;
        options.name = QStringLiteral("test");
        options.reset = [navigator]() { navigator->popUntilFirst(); };
        UiWalker walker(navigator, recorder, options);
        const QStringList faults = walker.walk();
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        const QString all = faults.join(QLatin1Char('\n'));
        QVERIFY2(faults.size() == 5, qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("a label of QLabel reads a backend text as markup: \"Ana <b>Ruiz</b>\"")),
            qPrintable(all));
        QVERIFY2(
            all.contains(QStringLiteral("test > Deschide cursa: an identifier on screen: \"notificationCount: 3\"")),
            qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("test > Profil: no way back")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("not translated into \"ro\": \"Ajustes\"")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("GET /no-such-resource answered 404")), qPrintable(all));
    }

    void walk_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<int>("screen");
        QTest::newRow("owner") << "owner" << int(FirstScreen::Shell);
        QTest::newRow("trafico") << "trafico" << int(FirstScreen::Shell);
        QTest::newRow("conductor") << "conductor" << int(FirstScreen::Shell);
        // Her interface follows her preferred language (Romanian): every text must be translated.
        QTest::newRow("conductora") << "conductora" << int(FirstScreen::Shell);
        // A contractor waiting for review signs in to the documents page.
        QTest::newRow("autonomo") << "autonomo" << int(FirstScreen::ContractorDocuments);
        QTest::newRow("autonoma") << "autonoma" << int(FirstScreen::Shell);
    }

    void walk()
    {
        QFETCH(QString, username);
        QFETCH(int, screen);
        walkAs(m_server, username, FirstScreen(screen));
    }

    // The traffic office walks over development data where a driver's name, a chat message, file names and a
    // destination hold markup: every screen shows them as written (the name, the message, the destination, the chat
    // file and a contractor's document are all reached), and none reads them as markup.
    void walkOverMarkup()
    {
        DevserverProcess server({ QStringLiteral("--seed-markup") });
        QVERIFY2(server.started(), qPrintable(server.output()));
        QSet<QString> literal;
        walkAs(server, QStringLiteral("trafico"), FirstScreen::Shell, &literal);
        if (QTest::currentTestFailed())
            return;
        const QStringList shown(literal.cbegin(), literal.cend());
        qInfo().noquote() << "shown as written:" << shown.join(QStringLiteral(" | "));
        for (const QString &sample :
            { QStringLiteral("<b>Marca</b>"), QStringLiteral("<b>negrita</b>"), QStringLiteral("<i>Muelle 3</i>"),
                QStringLiteral("<u>parte</u>_descarga.pdf"), QStringLiteral("<u>parte</u>_autorizacion") }) {
            QVERIFY2(
                std::any_of(shown.cbegin(), shown.cend(), [&sample](const QString &t) { return t.contains(sample); }),
                qPrintable(QStringLiteral("never shown as written: ") + sample));
        }
    }

private:
    // Signs in as `username` and walks; `literal` receives the texts with a tag that screens showed as written.
    void walkAs(DevserverProcess &server, const QString &username, FirstScreen screen, QSet<QString> *literal = nullptr)
    {
        MemorySecureStorage storage;
        RequestRecorder recorder;
        QuorvaneApiOptions options;
        options.baseUrl = server.baseUrl();
        options.extraCaPem = server.caPem();
        options.storage = &storage;
        auto *navigator = new Navigator;
        std::unique_ptr<QWidget> window(navigator->host());
        window->resize(1180, 760);
        auto *root = new QuorvaneProductionApp(options, defaultRootScreens());
        recorder.attach(root->api()->findChild<QNetworkAccessManager *>());
        navigator->setRoot(root);
        window->show();

        // Signs in through the sign-in page's own fields.
        QTRY_VERIFY_WITH_TIMEOUT(root->currentScreenKind() == FirstScreen::Login, 20000);
        auto *login = root->findChild<LoginPage *>();
        QVERIFY(login);
        QTRY_VERIFY(login->edit(LoginPage::Field::CompanyCode)->isVisible());
        QTest::keyClicks(login->edit(LoginPage::Field::CompanyCode), QStringLiteral("DEMO01"));
        QTest::keyClicks(login->edit(LoginPage::Field::Username), username);
        QTest::keyClicks(login->edit(LoginPage::Field::Password), kDemoPassword);
        auto *submit = login->findChild<QAbstractButton *>(QStringLiteral("login-submit"));
        QVERIFY(submit);
        submit->click();
        QTRY_VERIFY_WITH_TIMEOUT(root->currentScreenKind() == screen, 20000);
        const FirstScreen start = root->currentScreenKind();
        QVERIFY(recorder.refusals.isEmpty());

        auto shell = [root]() { return qobject_cast<AuthenticatedShell *>(root->currentScreen()); };
        UiWalker::Options walk;
        walk.name = username;
        walk.depth = 3;
        walk.endingLabels
            = { quorvane::tr("Cerrar sesión"), quorvane::tr("Salir"), quorvane::tr("Eliminar mi cuenta") };
        for (const QuorvaneLanguage &language : QuorvaneLanguage::all())
            walk.skippedLabels << language.name;
        walk.stateSignature = [root, shell]() {
            if (AuthenticatedShell *s = shell())
                return QStringLiteral("shell:") + s->section();
            return QStringLiteral("screen:%1").arg(int(root->currentScreenKind()));
        };
        walk.reset = [navigator, shell]() {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (qobject_cast<QMenu *>(top) && top->isVisible())
                    top->hide();
            }
            for (Overlay *overlay : navigator->host()->findChildren<Overlay *>())
                overlay->finish(QVariant());
            navigator->popUntilFirst();
            if (AuthenticatedShell *s = shell())
                s->goSection(ShellSection::home);
        };
        walk.stillWalking = [root, start]() { return root->currentScreenKind() == start; };
        UiWalker walker(navigator, recorder, walk);
        // What the application shows by itself at sign-in (a truck assignment, the first-use guide) is closed
        // first: the walk starts on the first screen itself, and reaches those again through their own controls.
        walker.settle();
        // The first-use coach marks of a new traffic member are walked to their end, as a person does.
        for (int step = 0; step <= QuickStartGuide::steps; ++step) {
            auto *guide = navigator->host()->findChild<QuickStartGuide *>();
            if (!guide || guide->isClosed())
                break;
            guide->nextButton()->click();
            walker.settle();
        }
        // Its first step opened the drivers' list: the walk starts from the first screen.
        walk.reset();
        walker.settle();
        for (int asked = 0; asked < 3 && Overlay::anyOpenIn(navigator->host()); ++asked) {
            walk.reset();
            walker.settle();
        }
        const QStringList faults = walker.walk();
        qInfo().noquote() << QStringLiteral("walk: %1 screens, %2 presses").arg(walker.screens()).arg(walker.presses());
        // Each fault on its own line, with the path that led to it (the test's own message is cut short).
        for (const QString &fault : faults)
            qWarning().noquote() << "walk fault:" << fault;
        if (literal)
            *literal = walker.literalMarkup();
        QVERIFY2(faults.isEmpty(),
            qPrintable(QStringLiteral("%1 faults, listed above as \"walk fault\"").arg(faults.size())));

        // The control that ends the walk was found, and signing out returns to the sign-in page.
        const QList<QStringList> endings = walker.endingPaths();
        QVERIFY2(!endings.isEmpty(), "no way to sign out");
        walk.reset();
        QVERIFY(walker.settle());
        for (const QString &key : endings.first()) {
            QVERIFY2(walker.press(key), qPrintable(key));
            walker.settle();
        }
        QTRY_VERIFY_WITH_TIMEOUT(root->currentScreenKind() == FirstScreen::Login, 20000);
    }

private:
    DevserverProcess m_server { serverArguments() };
    OutsideLinks m_links;
};

QTEST_MAIN(WalkthroughTest)
#include "walkthrough_test.moc"
