/*
 * Runs openProfilePhone against a real, exposed window and checks what appears: a transient
 * message for a blank number, an overlay showing the number otherwise. Each test builds its own
 * Window and reaches the result through the overlay layer found from its page. Where an overlay
 * opens, the returned task is kept while the test inspects the widgets, and is waited for only
 * once the overlay has been told to close.
 */
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "platform/transient_message.h"
#include "quorvane/ui/profile_phone.h"
#include "ui/plain_text_checks.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QtTest>

using namespace quorvane;

namespace {
struct Window
{
    Window()
    {
        // The main window takes ownership of the host and deletes it along with itself.
        window.setCentralWidget(navigator->host());
        navigator->setRoot(page);
        window.resize(500, 700);
        window.show();
    }
    QMainWindow window;
    Navigator *navigator = new Navigator;
    QWidget *page = new QWidget;
};
} // namespace

class TestProfilePhone : public QObject
{
    Q_OBJECT
private slots:
    void blankNumberShowsMessageAndNoDialog_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks only") << QStringLiteral("   \t");
    }
    void blankNumberShowsMessageAndNoDialog()
    {
        QFETCH(QString, phone);
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // This wait has no user input to end it, so the task must finish by itself for a blank
        // number.
        QCoro::waitFor(openProfilePhone(w.page, phone));
        QWidget *layer = Overlay::layerFor(w.page);
        QVERIFY(!Overlay::anyOpenIn(layer));
        TransientMessage *message = TransientMessage::current(layer);
        QVERIFY(message);
        QCOMPARE(message->text(), QStringLiteral("Este perfil no tiene número de teléfono disponible."));
    }

    void numberIsShownSelectableUntilClosed()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // Waiting on the task here would hang, because the click that ends it comes further down.
        // The padding spaces must be gone from the label: "  +34 600 111 222 " becomes "+34 600
        // 111 222".
        auto shown = openProfilePhone(w.page, QStringLiteral("  +34 600 111 222 "));
        QWidget *layer = Overlay::layerFor(w.page);
        QTRY_VERIFY(Overlay::anyOpenIn(layer));
        auto *number = layer->findChild<QLabel *>(QStringLiteral("profilePhoneNumber"));
        QVERIFY(number);
        QCOMPARE(number->text(), QStringLiteral("+34 600 111 222"));
        QVERIFY(number->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(!w.navigator->isCurrent(w.page));

        QPushButton *close = nullptr;
        // The button is matched by its visible Spanish text, so a changed label or interface
        // language leaves close null.
        for (QPushButton *button : layer->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Cerrar"))
                close = button;
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QCoro::waitFor(shown);
        QTRY_VERIFY(!Overlay::anyOpenIn(layer));
        QVERIFY(w.navigator->isCurrent(w.page));
    }

    // A number from a member's profile is shown as written, even when it holds markup.
    void numberShowsAsWritten_data()
    {
        QTest::addColumn<QString>("phone");
        // Read as rich text, this would lose its tags and show a bold +34.
        QTest::newRow("bold") << QStringLiteral("<b>+34</b> 600 111 222");
        QTest::newRow("picture") << QStringLiteral("600 <img src=\"/nonexistent/quorvane-test.png\">");
    }
    void numberShowsAsWritten()
    {
        QFETCH(QString, phone);
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        auto shown = openProfilePhone(w.page, phone);
        QWidget *layer = Overlay::layerFor(w.page);
        QTRY_VERIFY(Overlay::anyOpenIn(layer));
        // An empty result means no problem; the condition is polled until then or the timeout.
        QTRY_VERIFY2(test::markupProblem(layer, phone).isEmpty(), qPrintable(test::markupProblem(layer, phone)));
        // Finishing with an empty QVariant closes the overlay without a button, letting the wait
        // below return.
        for (Overlay *overlay : layer->findChildren<Overlay *>())
            overlay->finish(QVariant());
        QCoro::waitFor(shown);
    }
};

QTEST_MAIN(TestProfilePhone)
#include "test_profile_phone.moc"
