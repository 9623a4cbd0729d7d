/*
 * Drives the page of locally saved files as a user would, by clicking its rows and dialogs, and
 * then checks what is left in the media folder and its index. PageFixture supplies a shown window,
 * a signed-in client and a private folder. A test first stores files and index entries for the
 * fixture's scope, then calls openPage(), and only then uses the row helpers, which read the page
 * set there. The page works asynchronously, so the helpers wait for a signal or poll for a visible
 * widget before the test goes on.
 */
#include "api/api_test_support.h"
#include "media_test_support.h"
#include "platform/file_dialogs.h"
#include "platform/navigator.h"
#include "platform/transient_message.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/media/local_library_page.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// A shown window with a navigator, a client signed in as member 12 and a private media folder.
struct PageFixture : ApiFixture
{
    // The scope is taken after signing in, so it belongs to member 12. It is kept in a field, and
    // a later signIn() as someone else leaves it pointing at the first member's files.
    PageFixture()
    {
        signIn(tokenExpiringIn(3600, QStringLiteral("12")));
        scope = api->localMediaScope();
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        navigator->setRoot(new QWidget);
        window.resize(700, 600);
        // Children of a hidden window report isVisible() as false, and the helpers below skip such
        // widgets, so nothing would be found without this.
        window.show();
    }
    // Prepared answers capture locals of the test by reference, so they must not outlive it.
    ~PageFixture() { FileDialogs::clearTestAnswers(); }

    LocalLibraryPage *openPage()
    {
        page = new LocalLibraryPage(api.get());
        navigator->push(page);
        // The read may already have ended inside the constructor; otherwise wait until the spinner goes.
        const bool settled = QTest::qWaitFor([this]() {
            for (QProgressBar *spinner : page->findChildren<QProgressBar *>()) {
                // A spinner that is only hidden counts as finished, and so does a page without
                // one.
                if (spinner->isVisible())
                    return false;
            }
            return true;
        });
        // A timeout is only logged; the checks of the test itself then decide.
        if (!settled)
            qWarning("the offline files page did not finish loading");
        return page;
    }
    QList<QWidget *> rows() const
    {
        QList<QWidget *> visible;
        // Rows of the previous list can still exist while the new one is shown, so those marked by
        // rebuiltAfter() are left out. A fresh row lacks the property, which reads as false.
        for (QWidget *row : page->findChildren<QWidget *>(QStringLiteral("local-library-row"))) {
            if (!row->property("gone").toBool())
                visible << row;
        }
        return visible;
    }
    QStringList rowTitles() const
    {
        QStringList titles;
        // The first QPushButton of a row carries its title. The remove button is a QToolButton, a
        // different class, so this search does not meet it.
        for (QWidget *row : rows())
            titles << row->findChild<QPushButton *>()->text();
        return titles;
    }
    // Waits for the next rebuild of the list after `action`.
    template<typename Action> bool rebuiltAfter(Action action)
    {
        // Marking comes before the action, which may already replace the rows. If no rebuild
        // follows, rows() stays empty, so the return value has to be checked first.
        for (QWidget *row : rows())
            row->setProperty("gone", true);
        // The spy must exist before the action, since the signal may come during it. wait()
        // notices only later signals, hence the isEmpty() test before it.
        QSignalSpy shown(page, &LocalLibraryPage::entriesShown);
        action();
        return !shown.isEmpty() || shown.wait(5000);
    }
    void answerDialog(const QString &label)
    {
        QPushButton *button = nullptr;
        // The dialog may open a little after the click. On a timeout the macro records the failure
        // and returns from this helper only, not from the calling test.
        QTRY_VERIFY((button = buttonLabelled(label)) != nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QPushButton *buttonLabelled(const QString &label) const
    {
        for (QPushButton *button : navigator->host()->findChildren<QPushButton *>()) {
            if (button->text() == label && button->isVisible())
                return button;
        }
        // Null means no visible button has this text, which a test also uses to show that no
        // confirmation is open.
        return nullptr;
    }
    QString transientText() const
    {
        for (auto *message : window.findChildren<TransientMessage *>()) {
            if (message->isVisible())
                return message->text();
        }
        return QString();
    }

    // Members are destroyed in reverse order, so the window and its widgets go before the media
    // folder. The base class, which holds the client the page points to, goes last.
    MediaFolder media;
    QString scope;
    QWidget window;
    Navigator *navigator = nullptr;
    LocalLibraryPage *page = nullptr;
};

QJsonObject entry(const QString &kind, const QJsonValue &title = QJsonValue::Undefined)
{
    QJsonObject object { { "kind", kind } };
    // Without a title the key is left out entirely, which is different from an empty title.
    if (!title.isUndefined())
        object.insert("title", title);
    return object;
}

} // namespace

class LocalLibraryPageTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void listsTheAccountsEntriesNewestFirst()
    {
        PageFixture f;
        // Five entries are written and three are expected. The kind "unknown" and the other
        // account's entry are left out, and the last one written comes first. An export without a
        // title is shown as "Documento", while a carta gets its fixed label instead of the stored
        // "anything".
        run(updateLocalLibrary(f.scope, "/trips/1/deca/2", entry("carta", "anything")));
        run(updateLocalLibrary(f.scope, "/chat/attachments/4/file", entry("chat", "foto.jpg")));
        run(updateLocalLibrary(f.scope, "/trips/1/albaranes/5", entry("export")));
        run(updateLocalLibrary(f.scope, "/something", entry("unknown", "hidden")));
        run(updateLocalLibrary("another account", "/x", entry("export", "not mine")));

        f.openPage();
        QCOMPARE(f.rowTitles(), (QStringList { "Documento", "foto.jpg", "Carta de porte" }));
        bool noteShown = false;
        for (QLabel *label : f.page->findChildren<QLabel *>())
            noteShown |= label->text() == "Solo se muestran las copias guardadas en este dispositivo.";
        QVERIFY(noteShown);
    }

    void emptyAndUnreadableLibraries_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QString>("text");
        QTest::newRow("no index") << QByteArray() << "No hay archivos guardados en este dispositivo.";
        QTest::newRow("only other kinds")
            << QByteArray(R"([{"kind": "x", "original": "/a"}])") << "No hay archivos guardados en este dispositivo.";
        // An index that cannot be read shows an error text, while a readable one with nothing to
        // show counts as empty.
        QTest::newRow("not an array") << QByteArray("{}") << "No se pudo mostrar el archivo.";
    }

    void emptyAndUnreadableLibraries()
    {
        QFETCH(QByteArray, index);
        QFETCH(QString, text);
        PageFixture f;
        if (!index.isEmpty())
            f.media.writeRaw(f.scope, QString::fromLatin1(localLibraryEndpoint), index);
        f.openPage();
        QVERIFY(f.rows().isEmpty());
        bool shown = false;
        for (QLabel *label : f.page->findChildren<QLabel *>())
            shown |= label->isVisible() && label->text() == text;
        QVERIFY(shown);
    }

    void removingAnExportDeletesItsFileAfterConfirmation()
    {
        PageFixture f;
        store(f.scope, "/exports/1", "pdf");
        run(updateLocalLibrary(f.scope, "/exports/1", entry("export", "albaran.pdf")));
        f.openPage();
        auto *remove = f.rows().first()->findChild<QToolButton *>();
        QCOMPARE(remove->toolTip(), QStringLiteral("Eliminar del dispositivo"));

        QTest::mouseClick(remove, Qt::LeftButton);
        f.answerDialog("Cancelar");
        // Nothing signals that a deletion did not happen, so a short wait gives a wrongly started
        // one time to show.
        QTest::qWait(50);
        QVERIFY(f.media.hasFile(f.scope, "/exports/1"));

        QVERIFY(f.rebuiltAfter([&]() {
            QTest::mouseClick(remove, Qt::LeftButton);
            f.answerDialog("Eliminar");
        }));
        QVERIFY(f.rows().isEmpty());
        QVERIFY(!f.media.hasFile(f.scope, "/exports/1"));
        // The marker outlives the file: it records that the item was once downloaded.
        QVERIFY(f.media.hasMarker(f.scope, "/exports/1"));
        QVERIFY(run(readLocalLibrary(f.scope)).isEmpty());
    }

    void removingACartaDeletesItsPages()
    {
        PageFixture f;
        const QString base = "/trips/1/deca/2";
        for (const QString &endpoint :
            { base, base + "/preview-info", base + "/preview/1.png", base + "/preview/2.png" })
            store(f.scope, endpoint, "x");
        // The entry below gives 2.7 pages, taken as 2, so pages 1 and 2 go and this one stays.
        // Pages are thus found by the stored count.
        store(f.scope, base + "/preview/3.png", "not saved with the document");
        QJsonObject carta = entry("carta", "Carta de porte");
        carta.insert("pages", 2.7); // the fraction is dropped
        run(updateLocalLibrary(f.scope, base, carta));
        f.openPage();
        QToolButton *remove = f.rows().first()->findChild<QToolButton *>();
        QVERIFY(f.rebuiltAfter([&]() {
            QTest::mouseClick(remove, Qt::LeftButton);
            f.answerDialog("Eliminar");
        }));
        for (const QString &endpoint :
            { base, base + "/preview-info", base + "/preview/1.png", base + "/preview/2.png" })
            QVERIFY2(!f.media.hasFile(f.scope, endpoint), qPrintable(endpoint));
        QVERIFY(f.media.hasFile(f.scope, base + "/preview/3.png"));
    }

    void openingAnExportSavesACopy()
    {
        PageFixture f;
        QTemporaryDir target;
        QString proposed;
        // The answer differs from the proposed name, so the checks can tell the two apart: the
        // message at the end names the file really written.
        FileDialogs::setTestAnswers({ {}, [&proposed, &target](const QString &name) {
                                         proposed = name;
                                         return target.filePath("copia.pdf");
                                     } });
        store(f.scope, "/exports/1", "pdf bytes");
        run(updateLocalLibrary(f.scope, "/exports/1", entry("export", "../albaran: 5.pdf")));
        f.openPage();
        QPushButton *open = f.rows().first()->findChild<QPushButton *>();
        // Opening also ends in a new list, and that signal tells the test that the copy is
        // complete.
        QVERIFY(f.rebuiltAfter([&]() { QTest::mouseClick(open, Qt::LeftButton); }));
        QCOMPARE(proposed, QStringLiteral("albaran_ 5.pdf"));
        QFile copy(target.filePath("copia.pdf"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("pdf bytes"));
        QCOMPARE(f.transientText(), QStringLiteral("copia.pdf"));
    }

    void openingAFileThatIsGoneSaysSo()
    {
        PageFixture f;
        bool asked = false;
        FileDialogs::setTestAnswers({ {}, [&asked](const QString &) {
                                         asked = true;
                                         return QString();
                                     } });
        // The entry is listed but no file is stored for it, so the page finds out only when it is
        // opened.
        run(updateLocalLibrary(f.scope, "/exports/1", entry("export", "a.pdf")));
        f.openPage();
        QTest::mouseClick(f.rows().first()->findChild<QPushButton *>(), Qt::LeftButton);
        QTRY_COMPARE(f.transientText(),
            QStringLiteral("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo."));
        QVERIFY(!asked);
    }

    void anotherAccountsSessionBlocksOpenAndRemove()
    {
        PageFixture f;
        bool asked = false;
        FileDialogs::setTestAnswers({ {}, [&asked](const QString &) {
                                         asked = true;
                                         return QString();
                                     } });
        store(f.scope, "/exports/1", "pdf");
        run(updateLocalLibrary(f.scope, "/exports/1", entry("export", "a.pdf")));
        f.openPage();
        // The session changes while the page still shows member 12's rows, so the page has to
        // compare accounts at the moment of the click.
        f.signIn(tokenExpiringIn(3600, QStringLiteral("99")));

        QTest::mouseClick(f.rows().first()->findChild<QPushButton *>(), Qt::LeftButton);
        QTest::mouseClick(f.rows().first()->findChild<QToolButton *>(), Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(!asked);
        // No such button means the click on remove did not even reach the confirmation.
        QVERIFY(!f.buttonLabelled("Eliminar"));
        QVERIFY(f.media.hasFile(f.scope, "/exports/1"));
    }
};

// Widgets need a QApplication, which this macro creates when widgets are in use.
QTEST_MAIN(LocalLibraryPageTest)
#include "test_local_library_page.moc"
