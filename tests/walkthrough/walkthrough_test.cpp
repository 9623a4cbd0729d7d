// Every role walks through the application against the built development backend: signed in through the sign-in
// page, it presses every button, menu entry and tab breadth first (see UiWalker::Options for how deep) and comes back
// from every new screen. The walk fails on a screen without a way back, an identifier or an untranslated text on
// screen or in a tooltip, a request refused with a 4xx status the screen did not cause on purpose, a Qt warning,
// a control found and never pressed (unless kUnpressed says why), a page class of page_classes.txt its role does not
// reach, or leaving the signed-in screens; a crash shows the last path walked ("walk: role > button > button") in the
// log. The main forms are saved against the same backend, once with a faulty field whose error must show in view.

#include "devserver/devserver_process.h"
#include "entry_walks.h"
#include "ui_walker.h"

#include "platform/memory_secure_storage.h"
#include "platform/navigator.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "quorvane/company_maps/fleet_map_page.h"
#include "quorvane/fleet/fleet_display_controls.h"
#include "platform/overlay.h"
#include "platform/platform_text.h"
#include "quorvane/app/quorvane_production_app.h"
#include "quorvane/auth/login_page.h"
#include "quorvane/documents/deca_page.h"
#include "quorvane/i18n/quorvane_language.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/work_calendar_page.h"
#include "quorvane/planning/address_field.h"
#include "quorvane/planning/trip_planner_page.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/staff/create_worker_dialog.h"
#include "quorvane/staff/staff_dialog.h"
#include "quorvane/trailers/empty_trailer_form.h"
#include "quorvane/trailers/trailer_stock.h"
#include "quorvane/trips/incident_report_page.h"
#include "quorvane/trips/route_snapshot_card.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/quick_start_guide.h"
#include "support/source_paths.h"
#include "support/task_runner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace quorvane;
using namespace quorvane::test;

// QUORVANE_WALKTHROUGH_SEED_SCALE=N walks a large company: the demo company with N more drivers, trucks and trips.
static QStringList serverArguments()
{
    const QByteArray scale = qgetenv("QUORVANE_WALKTHROUGH_SEED_SCALE");
    if (scale.isEmpty())
        return {};
    return { QStringLiteral("--seed-scale"), QString::fromLatin1(scale) };
}

// Page classes of the walker's own small application: one it shows, one it never does.
class FixtureShownPage : public QWidget
{
    Q_OBJECT
};
class FixtureLostPage : public QWidget
{
    Q_OBJECT
};
// A page shown for each item of a list, and a page only the second item's leads to.
class FixtureItemPage : public QWidget
{
    Q_OBJECT
};
class FixtureSecondItemPage : public QWidget
{
    Q_OBJECT
};
// Pages behind the last buttons of a long list, out of view: one button listed to be scrolled to, one not.
class FixtureRevealedPage : public QWidget
{
    Q_OBJECT
};
class FixtureUnrevealedPage : public QWidget
{
    Q_OBJECT
};
// Pages behind the painted markers of a map: a layer whose markers the walk presses, and one whose it does not.
class FixtureMarkerPage : public QWidget
{
    Q_OBJECT
};
// A page busy for a while after it shows, without a request, whose button leads further only once the work is done.
class FixtureBusyPage : public QWidget
{
    Q_OBJECT
};
class FixtureLatePage : public QWidget
{
    Q_OBJECT
};
class FixtureUnlistedMarkerPage : public QWidget
{
    Q_OBJECT
};

// The controls every walk finds and leaves unpressed, each with its reason; every other control found is pressed.
static const QList<UnpressedControl> kUnpressed = {
    // Accepting an offer on a contractor's home shows the profile at the trips of the day with the accepted trip;
    // once the walk has accepted the home's offers, no press leads to that view of the profile again.
    { "QuorvaneProductionApp/shell:profile", "name:profileTripTitle", "shown once, after accepting an offer" },
    { "QuorvaneProductionApp/shell:profile", "name:profileTripOrder", "shown once, after accepting an offer" },
    // A place's sheet on the fleet map is expanded by pressing each of its actions in turn, its removal among them:
    // the pages behind the actions before it are then not reached again through that place, whose marker is gone.
    { "PlaceSheet", "name:placeEdit", "the place is removed from its own sheet before its position page is expanded" },
    { "PlaceSheet", "name:placeZoneEvents", "the place is removed from its own sheet before its events are expanded" },
};

static PageClassList pageClassList()
{
    return PageClassList::read(sourcePath(QStringLiteral("tests/walkthrough/page_classes.txt")));
}

// The backend's answer to a GET as JSON text, for a look at whether it holds a value.
static QString backendText(QuorvaneApi *api, const QString &path)
{
    try {
        return QString::fromUtf8(QJsonDocument(run(api->getList(path))).toJson(QJsonDocument::Compact));
    } catch (...) { }
    try {
        return QString::fromUtf8(QJsonDocument(run(api->get(path))).toJson(QJsonDocument::Compact));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

// The visible label of `root` that shows `text`, or none.
static QLabel *labelShowing(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisible() && !text.isEmpty() && label->text().contains(text))
            return label;
    }
    return nullptr;
}

// Scrolls every scroll area of the form to its end, where a person is after filling it in.
static void scrollToEnd(QWidget *root)
{
    for (QScrollArea *area : root->findChildren<QScrollArea *>())
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

// The visible push button of `root` that reads `text`, or none.
static QPushButton *buttonReading(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->isVisible() && button->text() == text)
            return button;
    }
    return nullptr;
}

// A form filled in and saved in the window the walks use, against the development backend.
struct FormWindow
{
    FormWindow()
    {
        window.reset(navigator->host());
        window->resize(1180, 760);
        window->show();
        navigator->setRoot(new QWidget);
    }
    Navigator *navigator = new Navigator;
    std::unique_ptr<QWidget> window;
};

class WalkthroughTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        prepareWalkedApplication(&m_links);
        QVERIFY2(m_server.started(), qPrintable(m_server.output()));
    }

    void cleanupTestCase() { releaseWalkedApplication(); }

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
            auto *b = outlinedButton(new QPushButton(text));
            QObject::connect(b, &QPushButton::clicked, b, std::move(action));
            column->addWidget(b);
        };
        // A page that leads back, showing a value by its name.
        button(quorvane::tr("Abrir viaje"), [navigator]() {
            auto *page = new FixtureShownPage;
            auto *layout = new QVBoxLayout(page);
            layout->addWidget(new QLabel(QStringLiteral("notificationCount: 3")));
            auto *back = outlinedButton(new QPushButton(quorvane::tr("Atrás")));
            QObject::connect(back, &QPushButton::clicked, navigator, [navigator]() { navigator->pop(); });
            layout->addWidget(back);
            navigator->push(page);
        });
        // Two items of a list open the same page class; only the second item's page leads further.
        const auto backPage = [navigator](QWidget *page) {
            auto *layout = new QVBoxLayout(page);
            auto *back = outlinedButton(new QPushButton(quorvane::tr("Atrás")));
            QObject::connect(back, &QPushButton::clicked, navigator, [navigator]() { navigator->pop(); });
            layout->addWidget(back);
            return layout;
        };
        for (const bool second : { false, true }) {
            button(quorvane::tr("Ver viaje"), [navigator, backPage, second]() {
                auto *page = new FixtureItemPage;
                QVBoxLayout *layout = backPage(page);
                if (second) {
                    auto *further = outlinedButton(new QPushButton(quorvane::tr("Mover remolque")));
                    QObject::connect(further, &QPushButton::clicked, navigator, [navigator, backPage]() {
                        auto *next = new FixtureSecondItemPage;
                        backPage(next);
                        navigator->push(next);
                    });
                    layout->addWidget(further);
                }
                navigator->push(page);
            });
        }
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
        // A tool button as the style draws it, beside one that wears a bar's look.
        auto *plain = new QToolButton;
        plain->setObjectName(QStringLiteral("fixturePlain"));
        plain->setText(quorvane::tr("Notificaciones"));
        column->addWidget(plain);
        auto *styled = new QToolButton;
        styled->setObjectName(QStringLiteral("fixtureStyled"));
        styled->setText(quorvane::tr("Notificaciones"));
        styleBarButton(styled);
        column->addWidget(styled);
        // A request the backend refuses.
        QuorvaneApi *api = client.api.get();
        button(quorvane::tr("Actualizar"), [api]() {
            [](QuorvaneApi *api) -> QCoro::Task<> {
                try {
                    co_await api->get(QStringLiteral("/no-such-resource"));
                } catch (...) { }
            }(api);
        });
        // A press that takes two controls away for good: one is listed as left unpressed on purpose, the other
        // is a control found and never pressed.
        QPointer<QPushButton> save;
        QPointer<QPushButton> send;
        button(quorvane::tr("Eliminar"), [&save, &send]() {
            for (QPushButton *gone : { save.data(), send.data() })
                if (gone)
                    gone->hide();
        });
        button(quorvane::tr("Guardar"), []() {});
        save = qobject_cast<QPushButton *>(column->itemAt(column->count() - 1)->widget());
        button(quorvane::tr("Enviar"), []() {});
        send = qobject_cast<QPushButton *>(column->itemAt(column->count() - 1)->widget());
        // A press that makes Qt warn (a font sized to nothing), and a platform message that is no fault.
        button(quorvane::tr("Descargar PDF"), []() {
            QFont font;
            font.setPointSizeF(0);
            qWarning("This plugin does not support raise()");
        });
        // A painted card whose tooltip shows an identifier.
        auto *card = new QLabel(quorvane::tr("Documentos"));
        card->setToolTip(QStringLiteral("deliveryNoteId"));
        column->addWidget(card);
        // A short scroll area whose last buttons lie below its view.
        auto *list = new QScrollArea;
        list->setFixedHeight(80);
        list->setWidgetResizable(true);
        auto *rows = new QWidget;
        auto *rowsLayout = new QVBoxLayout(rows);
        rowsLayout->addSpacing(600);
        for (const bool listed : { true, false }) {
            auto *last = rowButton(new QPushButton(quorvane::tr("Ver viaje")));
            last->setObjectName(listed ? QStringLiteral("fixtureRevealed") : QStringLiteral("fixtureUnrevealed"));
            QObject::connect(last, &QPushButton::clicked, navigator, [navigator, backPage, listed]() {
                QWidget *page = listed ? static_cast<QWidget *>(new FixtureRevealedPage)
                                       : static_cast<QWidget *>(new FixtureUnrevealedPage);
                backPage(page);
                navigator->push(page);
            });
            rowsLayout->addWidget(last);
        }
        list->setWidget(rows);
        column->addWidget(list);
        // A page whose button shows after work that sends no request (a map drawn, then captured).
        button(quorvane::tr("Ruta realizada"), [navigator, backPage]() {
            auto *page = new FixtureBusyPage;
            page->setProperty("busy", true);
            QVBoxLayout *layout = backPage(page);
            auto *late = outlinedButton(new QPushButton(quorvane::tr("Descargar imagen")));
            late->hide();
            QObject::connect(late, &QPushButton::clicked, navigator, [navigator, backPage]() {
                auto *next = new FixtureLatePage;
                backPage(next);
                navigator->push(next);
            });
            layout->addWidget(late);
            QTimer::singleShot(300, page, [page, late]() {
                late->show();
                page->setProperty("busy", false);
            });
            navigator->push(page);
        });
        // A small map with two marker layers, each marker a painted pixmap.
        auto *map = new MapView;
        map->setFixedSize(240, 120);
        map->moveTo(LatLng { 0.0, 0.0 }, 2.0);
        for (const bool listed : { true, false }) {
            auto *layer = new MarkerLayer(map);
            layer->setObjectName(listed ? QStringLiteral("fixturePlaces") : QStringLiteral("fixtureOthers"));
            QPixmap dot(16, 16);
            dot.fill(Qt::red);
            MapMarker marker;
            marker.point = LatLng { 0.0, listed ? -20.0 : 20.0 };
            marker.size = QSizeF(16, 16);
            marker.pixmap = dot;
            marker.key = listed ? QStringLiteral("place-1") : QStringLiteral("other-1");
            layer->setMarkers({ marker });
            map->addLayer(layer);
            QObject::connect(layer, &MarkerLayer::markerTapped, navigator, [navigator, backPage, listed]() {
                QWidget *page = listed ? static_cast<QWidget *>(new FixtureMarkerPage)
                                       : static_cast<QWidget *>(new FixtureUnlistedMarkerPage);
                backPage(page);
                navigator->push(page);
            });
        }
        column->addWidget(map);
        navigator->setRoot(first);
        window->show();

        UiWalker::Options options;
        options.name = QStringLiteral("test");
        options.reset = [navigator]() { navigator->popUntilFirst(); };
        options.unpressed = { { "*", "text:Enviar", "taken away by the press before it" } };
        options.pageClasses = { QStringLiteral("FixtureShownPage"), QStringLiteral("FixtureLostPage"),
            QStringLiteral("FixtureBusyPage"), QStringLiteral("FixtureLatePage"), QStringLiteral("FixtureItemPage"),
            QStringLiteral("FixtureSecondItemPage"), QStringLiteral("FixtureRevealedPage"),
            QStringLiteral("FixtureUnrevealedPage"), QStringLiteral("FixtureMarkerPage"),
            QStringLiteral("FixtureUnlistedMarkerPage") };
        options.revealedControls = { QStringLiteral("fixtureRev*") };
        options.markerLayers = { QStringLiteral("fixturePlaces") };
        options.expectedPages = { QStringLiteral("FixtureShownPage"), QStringLiteral("FixtureLostPage"),
            QStringLiteral("FixtureSecondItemPage") };
        options.revisitedPages = { QStringLiteral("FixtureItemPage") };
        options.busy = [](QWidget *host) {
            const QList<FixtureBusyPage *> pages = host->findChildren<FixtureBusyPage *>();
            return std::any_of(pages.cbegin(), pages.cend(),
                [](const FixtureBusyPage *page) { return page->isVisible() && page->property("busy").toBool(); });
        };
        UiWalker walker(navigator, recorder, options);
        const QStringList faults = walker.walk();
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        const QString all = faults.join(QLatin1Char('\n'));
        QVERIFY2(faults.size() == 10, qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("test: the QToolButton \"fixturePlain\" (in QWidget < QStackedWidget")),
            qPrintable(all));
        QVERIFY2(
            all.contains(QStringLiteral("test > Salvează: a control found and never pressed (QWidget text:Salvează)")),
            qPrintable(all));
        QVERIFY2(
            all.contains(QStringLiteral("test: the page class FixtureLostPage was never reached")), qPrintable(all));
        QVERIFY2(walker.reachedPages().contains(QStringLiteral("FixtureShownPage")), qPrintable(all));
        // The second item's page is seen before as the first one's, and still expanded for its own control.
        QVERIFY2(walker.reachedPages().contains(QStringLiteral("FixtureSecondItemPage")), qPrintable(all));
        // The listed button out of view is scrolled to and pressed; the other one is left, as out of view.
        QVERIFY2(walker.reachedPages().contains(QStringLiteral("FixtureRevealedPage")), qPrintable(all));
        QVERIFY2(!walker.reachedPages().contains(QStringLiteral("FixtureUnrevealedPage")), qPrintable(all));
        // The listed layer's marker is pressed where it is painted; the other layer's is left.
        QVERIFY2(walker.reachedPages().contains(QStringLiteral("FixtureMarkerPage")), qPrintable(all));
        QVERIFY2(!walker.reachedPages().contains(QStringLiteral("FixtureUnlistedMarkerPage")), qPrintable(all));
        // The busy page's button is found once its work is done, and pressed.
        QVERIFY2(walker.reachedPages().contains(QStringLiteral("FixtureLatePage")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("test > Descarcă PDF: a Qt warning in the log: \"QFont::setPointSizeF: "
                                             "Point size <= 0 (0.000000), must be greater than 0\"")),
            qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("This plugin")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("test: a tooltip: an identifier on screen: \"deliveryNoteId\"")),
            qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("a label of QLabel reads a backend text as markup: \"Ana <b>Ruiz</b>\"")),
            qPrintable(all));
        QVERIFY2(
            all.contains(QStringLiteral("test > Deschide cursa: an identifier on screen: \"notificationCount: 3\"")),
            qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("test > Profil: no way back")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("not translated into \"ro\": \"Ajustes\"")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("GET /no-such-resource answered 404")), qPrintable(all));
    }

    // A form's error counts as shown only when it is in view: visible, and inside the view of its scroll area.
    void walkerFindsErrorsOutOfSight()
    {
        QWidget window;
        window.resize(300, 200);
        auto *layout = new QVBoxLayout(&window);
        auto *area = new QScrollArea;
        area->setWidgetResizable(true);
        layout->addWidget(area);
        auto *form = new QWidget;
        auto *column = new QVBoxLayout(form);
        auto *top = new QLabel(QStringLiteral("top"));
        top->setObjectName(QStringLiteral("topError"));
        column->addWidget(top);
        column->addSpacing(900);
        auto *bottom = new QLabel(QStringLiteral("bottom"));
        bottom->setObjectName(QStringLiteral("bottomError"));
        column->addWidget(bottom);
        auto *hidden = new QLabel(QStringLiteral("hidden"));
        hidden->setObjectName(QStringLiteral("hiddenError"));
        column->addWidget(hidden);
        area->setWidget(form);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        hidden->hide();
        QCOMPARE(errorOutOfSight(top), QString());
        QVERIFY2(errorOutOfSight(bottom).contains(QStringLiteral("outside its scroll area's view")),
            qPrintable(errorOutOfSight(bottom)));
        QVERIFY2(
            errorOutOfSight(hidden).contains(QStringLiteral("is not visible")), qPrintable(errorOutOfSight(hidden)));
        QVERIFY(!errorOutOfSight(nullptr).isEmpty());
        area->ensureWidgetVisible(bottom);
        QTRY_COMPARE(errorOutOfSight(bottom), QString());
        QVERIFY(!errorOutOfSight(top).isEmpty());
    }

    // A request the application cancels (a page that goes, a deadline) ends closed: the recorder reads nothing of
    // it and makes Qt say nothing, while it still reads the answers that arrive.
    void recorderSkipsCancelledReplies()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QTcpServer silent; // takes the connection and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QNetworkAccessManager network;
        RequestRecorder recorder;
        recorder.attach(&network);
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/slow").arg(silent.serverPort()));
        std::unique_ptr<QNetworkReply> cancelled(network.get(QNetworkRequest(url)));
        QTRY_VERIFY(silent.hasPendingConnections());
        cancelled->abort();
        QVERIFY(cancelled->isFinished());
        QCOMPARE(recorder.refusals.size(), 0);

        QTcpServer refusing; // answers every request with a 404
        QVERIFY(refusing.listen(QHostAddress::LocalHost));
        connect(&refusing, &QTcpServer::newConnection, &refusing, [&refusing] {
            QTcpSocket *socket = refusing.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                              "Connection: close\r\n\r\n{}");
                socket->disconnectFromHost();
            });
        });
        std::unique_ptr<QNetworkReply> answered(network.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/missing").arg(refusing.serverPort())))));
        QTRY_VERIFY(answered->isFinished());
        QCOMPARE(recorder.refusals.size(), 1);
        QCOMPARE(recorder.refusals.constFirst().status, 404);
    }

    // The list of page classes beside the test names every page class declared in the application's sources, each
    // with the roles whose walk reaches it or the reason none does; and names no class that is gone.
    void pageClassesListed()
    {
        const PageClassList list = pageClassList();
        QVERIFY2(list.problems.isEmpty(), qPrintable(list.problems.join(QLatin1Char('\n'))));
        const QStringList declared = declaredPageClasses(sourcePath(QStringLiteral("quorvane")));
        QVERIFY2(declared.size() > 40, qPrintable(declared.join(QLatin1Char(' '))));
        QStringList unlisted;
        for (const QString &name : declared) {
            if (!list.roles.contains(name))
                unlisted << name;
        }
        QVERIFY2(unlisted.isEmpty(),
            qPrintable(
                QStringLiteral("page classes missing from page_classes.txt: ") + unlisted.join(QLatin1Char(' '))));
        QStringList gone;
        QStringList roles { QStringLiteral("owner"), QStringLiteral("trafico"), QStringLiteral("conductor"),
            QStringLiteral("conductora"), QStringLiteral("autonomo"), QStringLiteral("autonoma") };
        // The walks through the screens before the signed-in ones name the classes they reach too.
        roles += entryWalks();
        for (auto it = list.roles.cbegin(); it != list.roles.cend(); ++it) {
            if (!declared.contains(it.key()))
                gone << it.key();
            for (const QString &role : it.value()) {
                if (!roles.contains(role))
                    gone << it.key() + QStringLiteral(" (no role ") + role + QLatin1Char(')');
            }
        }
        QVERIFY2(gone.isEmpty(),
            qPrintable(QStringLiteral("page_classes.txt names what is not declared: ") + gone.join(QLatin1Char(' '))));
    }

    // The main forms, filled in once with one faulty field (its error shows in view, without scrolling, and nothing
    // is saved) and once with valid data, saved against the development backend, which then holds the record.
    void formsSaveAgainstBackend_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("username");
        QTest::newRow("create driver") << "create driver"
                                       << "trafico";
        QTest::newRow("trip planner") << "trip planner"
                                      << "trafico";
        QTest::newRow("incident report") << "incident report"
                                         << "conductor";
        QTest::newRow("carta de porte") << "carta de porte"
                                        << "conductor";
        QTest::newRow("trailer registration") << "trailer registration"
                                              << "trafico";
        QTest::newRow("leave request") << "leave request"
                                       << "conductor";
    }

    void formsSaveAgainstBackend()
    {
        QFETCH(QString, form);
        QFETCH(QString, username);
        ClientHandle client = m_server.client();
        run(client->login(QStringLiteral("DEMO01"), kDemoPassword, username));
        QuorvaneApi *api = client.api.get();
        FormWindow w;
        QtMessageWatch messages;
        const QString unique = QStringLiteral("%1").arg(QDateTime::currentMSecsSinceEpoch() % 100000000);
        // Shows the form's error for `message` in view (and the focused field with it, if any).
        auto errorInView = [&w](const QString &message) {
            QLabel *label = nullptr;
            if (!QTest::qWaitFor([&]() { return (label = labelShowing(w.window.get(), message)); }, 5000))
                return QStringLiteral("no label shows \"%1\"").arg(message);
            QString problem = errorOutOfSight(label);
            if (problem.isEmpty() && QApplication::focusWidget() && QApplication::focusWidget() != label)
                problem = errorOutOfSight(QApplication::focusWidget());
            return problem;
        };

        if (form == QLatin1String("create driver")) {
            auto task = CreateWorkerDialog::show(w.navigator->currentPage(), api, QStringLiteral("driver"), {});
            CreateWorkerDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = w.window->findChild<CreateWorkerDialog *>()));
            const QString user = QStringLiteral("formdriver") + unique;
            QTest::keyClicks(dialog->usernameField()->edit(), user);
            QTest::keyClicks(dialog->passwordField()->edit(), QStringLiteral("Prueba1234"));
            QTest::keyClicks(dialog->emailField()->edit(), user + QStringLiteral("@example.com"));
            scrollToEnd(w.window.get());
            dialog->createButton()->click();
            const QString problem = errorInView(quorvane::tr("Nombre y apellidos obligatorios"));
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QVERIFY(!dialog->reply());
            QTest::keyClicks(dialog->nameField()->edit(), QStringLiteral("Prueba Formulario"));
            dialog->createButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(dialog->reply().has_value(), 10000);
            QVERIFY2(backendText(api, QStringLiteral("/members")).contains(user), qPrintable(user));
        } else if (form == QLatin1String("trip planner")) {
            auto *page = new TripPlannerPage(api, TripPlanInputs {});
            auto task = w.navigator->push(page);
            QTRY_VERIFY_WITH_TIMEOUT(!page->loadingDrivers(), 10000);
            const QString reference = QStringLiteral("FORM-") + unique;
            const QList<StopCard *> cards = page->stopCards();
            QVERIFY(cards.size() >= 2);
            cards.first()->addressField()->input()->setText(QStringLiteral("Calle Osca 6, Zaragoza"));
            cards.last()->addressField()->input()->setText(QStringLiteral("Muelle Príncipe Felipe, Valencia"));
            page->findChild<QLineEdit *>(QStringLiteral("tripWeight"))->setText(QStringLiteral("24.000"));
            scrollToEnd(page);
            page->findChild<GradientButton *>(QStringLiteral("savePlan"))->click();
            QTRY_VERIFY(page->error().has_value());
            const QString problem = errorInView(*page->error());
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QVERIFY(!task.isReady());
            page->findChild<QLineEdit *>(QStringLiteral("tripReference"))->setText(reference);
            page->findChild<GradientButton *>(QStringLiteral("savePlan"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(task.isReady() || (page->error() && !page->saving()), 10000);
            QVERIFY2(task.isReady(), qPrintable(page->error().value_or(QString())));
            const QJsonObject saved = run(std::move(task)).toJsonObject();
            const QString id = saved.value(QStringLiteral("id")).toVariant().toString();
            QVERIFY2(!id.isEmpty(), QJsonDocument(saved).toJson().constData());
            QVERIFY(backendText(api, QStringLiteral("/trips/") + id).contains(reference));
        } else if (form == QLatin1String("incident report")) {
            const QJsonArray trips = run(api->getList(QStringLiteral("/trips")));
            QVERIFY(!trips.isEmpty());
            auto *page = new IncidentReportPage(api, trips.first().toObject());
            auto task = w.navigator->push(page);
            scrollToEnd(page);
            page->findChild<QPushButton *>(QStringLiteral("incidentReportSend"))->click();
            const QString problem = errorInView(page->errorText());
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            const QString details = QStringLiteral("Rueda pinchada en la A-2, ") + unique;
            QTest::keyClicks(page->findChild<QPlainTextEdit *>(QStringLiteral("incidentReportDetails")), details);
            page->findChild<QPushButton *>(QStringLiteral("incidentReportSend"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), 10000);
            QVERIFY(backendText(api, QStringLiteral("/incidents")).contains(unique));
        } else if (form == QLatin1String("carta de porte")) {
            const QJsonArray trips = run(api->getList(QStringLiteral("/trips")));
            QVERIFY(!trips.isEmpty());
            const QJsonObject trip = trips.first().toObject();
            const QString versions
                = QStringLiteral("/trips/%1/deca").arg(trip.value(QStringLiteral("id")).toVariant().toString());
            const qsizetype before = run(api->getList(versions)).size();
            auto *page = new DeCAPage(api, trip);
            auto task = w.navigator->push(page);
            auto shown = page->showIssueForm();
            QWidget *sheet = nullptr;
            QTRY_VERIFY((sheet = w.window->findChild<QWidget *>(QStringLiteral("deca-issue-form"))));
            // The fields the carta needs, in valid form where the trip left them short.
            const QList<std::pair<const char *, const char *>> needed {
                { "contractual_shipper_name", "Logística Prueba S.L." }, { "contractual_shipper_tax_id", "B12345678" },
                { "contractual_shipper_address", "Calle Mayor 1, Zaragoza" },
                { "actual_carrier_name", "Transportes Prueba S.L." }, { "actual_carrier_tax_id", "B87654321" },
                { "origin", "Zaragoza" }, { "destination", "Valencia" }, { "cargo_description", "Palés de fruta" },
                { "tractor_plate", "1234ABC" }, { "driver_identity_number", "12345678Z" },
                { "cargo_weight_kg", "12000" }
            };
            for (const auto &[key, value] : needed) {
                auto *input = sheet->findChild<QLineEdit *>(QStringLiteral("deca-input-") + QLatin1String(key));
                QVERIFY2(input, key);
                if (input->text().trimmed().size() < 5 && input->text().trimmed() != QLatin1String("0"))
                    input->setText(QString::fromUtf8(value));
            }
            // A new version of a carta says why it changes.
            if (auto *reason = sheet->findChild<QPlainTextEdit *>(QStringLiteral("deca-reason")))
                reason->setPlainText(QStringLiteral("Corrección del destino"));
            auto *origin = sheet->findChild<QLineEdit *>(QStringLiteral("deca-input-origin"));
            const QString place = origin->text();
            origin->clear();
            sheet->findChild<QCheckBox *>(QStringLiteral("deca-reviewed"))->setChecked(true);
            scrollToEnd(sheet);
            sheet->findChild<QPushButton *>(QStringLiteral("deca-submit"))->click();
            const QString problem = errorInView(quorvane::tr("Revisa los datos del formulario."));
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QCOMPARE(run(api->getList(versions)).size(), before);
            origin->setText(place);
            sheet->findChild<QCheckBox *>(QStringLiteral("deca-reviewed"))->setChecked(true);
            QPointer<QWidget> open(sheet);
            sheet->findChild<QPushButton *>(QStringLiteral("deca-submit"))->click();
            (void)QTest::qWaitFor([&open]() { return !open || !open->isVisible(); }, 10000);
            if (open && open->isVisible())
                QFAIL(qPrintable(open->findChild<QLabel *>(QStringLiteral("deca-form-error"))->text()));
            QTRY_COMPARE_WITH_TIMEOUT(run(api->getList(versions)).size(), before + 1, 10000);
        } else if (form == QLatin1String("trailer registration")) {
            auto *page = new EmptyTrailerForm(api, false, false, std::nullopt, QString(), QString(), QString());
            auto task = w.navigator->push(page);
            QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
            QVERIFY(!page->choices().isEmpty());
            page->chooseLocation(page->choices().first());
            const std::optional<TrailerFormIssue> issue = trailerSaveIssue(page->inputs());
            QVERIFY2(issue, "a trailer without a plate passes");
            scrollToEnd(page);
            page->findChild<QPushButton *>(QStringLiteral("trailerFormSave"))->click();
            const QString problem = errorInView(issue->message);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            const QString plate = QStringLiteral("R%1BCD").arg(unique.right(4));
            QTest::keyClicks(page->plateInput(), plate);
            page->titleInput()->setText(QStringLiteral("Frigorífico ") + plate);
            if (const auto left = trailerSaveIssue(page->inputs()))
                QFAIL(qPrintable(left->message));
            page->findChild<QPushButton *>(QStringLiteral("trailerFormSave"))->click();
            (void)QTest::qWaitFor(
                [&]() { return task.isReady() || (!page->busy() && !page->error().isEmpty()); }, 10000);
            if (!task.isReady())
                QFAIL(qPrintable(page->error()));
            QVERIFY2(backendText(api, QStringLiteral("/deposits?directory=true&include_assigned=true")).contains(plate),
                qPrintable(plate));
        } else if (form == QLatin1String("leave request")) {
            auto *page = new WorkCalendarPage(api, WorkCalendarPage::Inputs {});
            auto task = w.navigator->push(page);
            QPushButton *request = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                (request = page->findChild<QPushButton *>(QStringLiteral("requestVacation"))), 10000);
            // A week of vacation some weeks ahead, picked day by day; asked twice, the second time overlaps the
            // first and the backend refuses it.
            const QDate from = QDate::currentDate().addDays(40 + int(unique.right(2).toInt() % 20));
            const QDate to = from.addDays(6);
            const auto ask = [&]() -> bool {
                request->click();
                QPushButton *kind = nullptr;
                if (!QTest::qWaitFor([&]() {
                        return (kind = w.window->findChild<QPushButton *>(QStringLiteral("leaveKind_vacation")))
                            && kind->isVisible();
                    }))
                    return false;
                kind->click();
                for (const auto &[day, next] :
                    { std::pair { from, quorvane::tr("Siguiente") }, std::pair { to, quorvane::tr("Solicitar") } }) {
                    QPushButton *button = nullptr;
                    if (!QTest::qWaitFor([&]() { return (button = buttonReading(w.window.get(), next)); }))
                        return false;
                    for (QCalendarWidget *calendar : w.window->findChildren<QCalendarWidget *>()) {
                        if (calendar->isVisible())
                            calendar->setSelectedDate(day);
                    }
                    button->click();
                }
                return true;
            };
            QVERIFY(ask());
            const QString vacations = QStringLiteral("/vacations");
            QTRY_VERIFY_WITH_TIMEOUT(backendText(api, vacations).contains(from.toString(Qt::ISODate)), 10000);
            QTRY_VERIFY_WITH_TIMEOUT((request = page->findChild<QPushButton *>(QStringLiteral("requestVacation")))
                    && request->isEnabled() && request->isVisible(),
                10000);
            scrollToEnd(page);
            QVERIFY(ask());
            // The backend's refusal shows as the calendar's error, in view.
            QLabel *refusal = nullptr;
            QTRY_VERIFY((refusal = page->findChild<QLabel *>(QStringLiteral("calendarError"))) && refusal->isVisible());
            const QString problem = errorOutOfSight(refusal);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            // It says why: the backend's own reason, not only the request to check the form.
            QCOMPARE(refusal->text(), UiStrings::serverError(QStringLiteral("Ya hay una solicitud en esas fechas.")));
        }
        const QStringList warnings = messages.take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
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
        walk.endingLabels
            = { quorvane::tr("Cerrar sesión"), quorvane::tr("Salir"), quorvane::tr("Eliminar mi cuenta") };
        for (const QuorvaneLanguage &language : QuorvaneLanguage::all())
            walk.skippedLabels << language.name;
        walk.stateSignature = [root, shell]() {
            if (AuthenticatedShell *s = shell())
                return QStringLiteral("shell:") + s->section();
            return QStringLiteral("screen:%1").arg(int(root->currentScreenKind()));
        };
        // The company's places on the fleet map, which its display controls hide and show: shown at every start,
        // so that a walk that hid them presses them again.
        // And seen from where the walk first looked at them: a press that moved the map (a truck chosen, a search)
        // leaves the places elsewhere.
        auto placesView = std::make_shared<std::optional<CameraFit>>();
        const auto showPlaces = [navigator, placesView]() {
            auto *fleet = navigator->host()->findChild<FleetMapPage *>();
            if (!fleet || !fleet->isVisible())
                return;
            if (fleet->displayControls()->pinsButton()->isChecked())
                fleet->displayControls()->pinsButton()->click();
            if (*placesView)
                fleet->map()->fitCamera(**placesView);
        };
        walk.reset = [navigator, shell, showPlaces]() {
            closeAll(navigator);
            if (AuthenticatedShell *s = shell())
                s->goSection(ShellSection::home);
            showPlaces();
        };
        walk.stillWalking = [root, start]() { return root->currentScreenKind() == start; };
        walk.unpressed = kUnpressed;
        // Every screen up to two presses deep is expanded; three deep, each screen of a class that no screen
        // expanded before showed; four deep, each of a class that shows there for the first time.
        walk.depth = 3;
        walk.classDepth = 5;
        walk.pressBudget = 6000;
        // Every place of the trailer stock opens the same page, and its trailers differ: a trailer awaiting its
        // loading stands only at a company's docks. Each place's page is expanded where it shows controls another
        // place's did not, so that what a trailer at one place alone offers is pressed there. So is each place's
        // sheet on the fleet map: only a facility's offers its docks and parkings.
        walk.revisitedPages = { QStringLiteral("DepositsPage"), QStringLiteral("PlaceSheet") };
        // The last actions of long lists, which a person scrolls down to.
        walk.revealedControls = { QStringLiteral("inviteContractorButton"), QStringLiteral("tripInvoice"),
            QStringLiteral("tripTrailerButton"), QStringLiteral("refusalRefuse"), QStringLiteral("refusalResume"),
            QStringLiteral("chatAttachment-*"), QStringLiteral("routeSnapshotImage") };
        walk.markerLayers = { QStringLiteral("fleetPlaces") };
        // A finished trip's route card draws its map, waits for the matched road and the base map, and captures the
        // map into the picture its full-size view opens from: the screen settles once the card shows the picture
        // (or why there is none).
        walk.busy = [](QWidget *host) {
            const QList<RouteSnapshotCard *> cards = host->findChildren<RouteSnapshotCard *>();
            return std::any_of(cards.cbegin(), cards.cend(), [](const RouteSnapshotCard *card) {
                return card->isVisible()
                    && (card->restoring() || card->capturing() || card->saving() || (!card->image() && !card->error()));
            });
        };
        // A trip not invoiced yet has no invoice: its page says so, as its empty state.
        walk.expectedRefusal = [](const RequestRecorder::Refusal &refusal) {
            static const QRegularExpression invoice(QStringLiteral("^/trips/[^/?]+/invoice$"));
            return refusal.method == QLatin1String("GET") && refusal.status == 404
                && invoice.match(refusal.path).hasMatch();
        };
        const PageClassList pages = pageClassList();
        QVERIFY2(pages.problems.isEmpty(), qPrintable(pages.problems.join(QLatin1Char('\n'))));
        for (auto it = pages.roles.cbegin(); it != pages.roles.cend(); ++it) {
            walk.pageClasses.insert(it.key());
            // The walk over markup data is there for what the screens show; the plain walk reaches the pages.
            if (it.value().contains(username) && !literal)
                walk.expectedPages << it.key();
        }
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
        // The fleet map's places are pressed like the cards of a list: the walk starts with them shown.
        if (auto *fleet = navigator->host()->findChild<FleetMapPage *>(); fleet && fleet->isVisible()) {
            showPlaces();
            QPointer<MarkerLayer> layer(fleet->placesLayer());
            QVERIFY2(QTest::qWaitFor([&layer]() { return !layer || !layer->markers().isEmpty(); }, 20000),
                "the fleet map shows no place");
            // Zoomed in on the places, as a person does to pick one: over the whole fleet they lie on one point.
            QList<LatLng> points;
            for (const MapMarker &marker : layer->markers())
                points << marker.point;
            *placesView = CameraFit { LatLngBounds::fromPoints(points), QMarginsF(80, 80, 80, 80), 16.0 };
            showPlaces();
            QVERIFY(QTest::qWaitFor([&layer]() { return !layer || !layer->markers().isEmpty(); }, 20000));
            walker.settle();
        }
        const QStringList faults = walkAndLog(walker);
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
