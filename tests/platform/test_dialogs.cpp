/*
 * Drives dialogs, bottom sheets, date and time pickers and transient messages through real mouse
 * and key events in a TestWindow. Each test starts a task with a show or pick call, acts on the
 * widgets that appear under the navigator's host, and then waits for the task's result. The input
 * has to come before QCoro::waitFor, which blocks until the overlay has closed. Dialogs closed
 * without a button give a null QVariant, and cancelled pickers an empty optional.
 */
#include "platform_tests.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "platform/transient_message.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <qcorotask.h>

using namespace quorvane;

namespace {

// Searches the whole widget tree below the host. Hidden buttons are skipped because a closed or
// earlier overlay may still have a button with the same label there. Gives nullptr when none
// matches, which tests also use to check that a button is absent.
QPushButton *buttonLabelled(QWidget *host, const QString &label)
{
    for (QPushButton *button : host->findChildren<QPushButton *>()) {
        if (button->text() == label && button->isVisible())
            return button;
    }
    return nullptr;
}

// "No" gives false and "Sí", the default button, gives true, so both can be told from the null
// result of a dismissed dialog.
DialogSpec yesNo(bool dismissible)
{
    DialogSpec spec;
    spec.title = QStringLiteral("¿Borrar?");
    spec.text = QStringLiteral("No se puede deshacer.");
    spec.buttons = { { QStringLiteral("No"), false, false }, { QStringLiteral("Sí"), true, true } };
    spec.dismissible = dismissible;
    return spec;
}

} // namespace

class DialogsTest : public QObject
{
    Q_OBJECT
private slots:
    void buttonGivesItsResult()
    {
        TestWindow w;
        // The task runs at once up to its first suspension, so the dialog is already open when the
        // call returns and its buttons can be looked up.
        auto result = showDialog(w.root, yesNo(true));
        QVERIFY(Overlay::anyOpenIn(w.navigator->host()));
        QPushButton *no = buttonLabelled(w.navigator->host(), QStringLiteral("No"));
        QVERIFY(no);
        QTest::mouseClick(no, Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(result), QVariant(false));
        QVERIFY(!Overlay::anyOpenIn(w.navigator->host()));
    }

    // Escape depends on the dismissible flag while Enter does not. Both Return and the keypad's
    // Enter are covered. The expected value is not used in the row where the dialog stays open.
    void keyboard_data()
    {
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("escape dismisses") << true << int(Qt::Key_Escape) << true << QVariant();
        QTest::newRow("escape ignored when not dismissible") << false << int(Qt::Key_Escape) << false << QVariant();
        QTest::newRow("enter triggers default") << true << int(Qt::Key_Return) << true << QVariant(true);
        QTest::newRow("enter works when not dismissible") << false << int(Qt::Key_Enter) << true << QVariant(true);
    }

    void keyboard()
    {
        QFETCH(bool, dismissible);
        QFETCH(int, key);
        QFETCH(bool, closes);
        QFETCH(QVariant, expected);
        TestWindow w;
        auto result = showDialog(w.root, yesNo(dismissible));
        // The key goes to the non-default button, as when the user tabbed onto it, and reaches the dialog from there.
        QPushButton *no = buttonLabelled(w.navigator->host(), QStringLiteral("No"));
        QTest::keyClick(no, Qt::Key(key));
        if (closes) {
            QCOMPARE(QCoro::waitFor(result), expected);
        } else {
            // Lets pending events run first, so that a close that was merely queued would be
            // noticed by the checks below.
            QTest::qWait(0);
            QVERIFY(!result.isReady());
            QVERIFY(Overlay::anyOpenIn(w.navigator->host()));
            // The dialog must still work after the ignored key; answering it also finishes the
            // task before the window is destroyed.
            QTest::mouseClick(no, Qt::LeftButton);
            QCOMPARE(QCoro::waitFor(result), QVariant(false));
        }
    }

    void dialogClosesWithNullWhenItsPageGoes()
    {
        TestWindow w;
        auto *page = new QWidget;
        auto pushed = w.navigator->push(page);
        // The dialog is not dismissible, which shows that this flag stops the user but not the
        // removal of the page the dialog belongs to.
        auto result = showDialog(page, yesNo(false));
        w.navigator->popUntilFirst();
        QVERIFY(QCoro::waitFor(result).isNull());
        // The result can be ready before the overlay has left the host, so this check is retried
        // while events are processed.
        QTRY_VERIFY(!Overlay::anyOpenIn(w.navigator->host()));
        QVERIFY(w.navigator->isCurrent(w.root));
    }

    void bottomSheetClosesFromInside()
    {
        TestWindow w;
        auto *content = new QWidget;
        auto *action = new QPushButton(QStringLiteral("Elegir"), content);
        // Content needs no pointer to its sheet: closeOverlay finds the overlay from a widget
        // inside it, and the value 7 becomes the task's result.
        QObject::connect(action, &QPushButton::clicked, action, [action]() { closeOverlay(action, 7); });
        auto result = showBottomSheet(w.root, content, false);
        // The last argument above was false, so Escape leaves the sheet open.
        QTest::keyClick(action, Qt::Key_Escape);
        QVERIFY(!result.isReady());
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(result), QVariant(7));
    }

    void pickDateReturnsTheChosenDay()
    {
        TestWindow w;
        const QDate first(2024, 3, 1), last(2024, 3, 31);
        auto result = pickDate(w.root, QDate(2024, 3, 10), first, last);
        auto *calendar = w.navigator->host()->findChild<QCalendarWidget *>();
        QVERIFY(calendar);
        QCOMPARE(calendar->selectedDate(), QDate(2024, 3, 10));
        calendar->setSelectedDate(QDate(2024, 4, 20)); // outside the range: stays within it
        // Only the upper bound is checked, so both moving to 31 March and keeping 10 March would
        // pass.
        QVERIFY(calendar->selectedDate() <= last);
        calendar->setSelectedDate(QDate(2024, 3, 15));
        QTest::mouseClick(buttonLabelled(w.navigator->host(), QStringLiteral("Aceptar")), Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(result), std::optional<QDate>(QDate(2024, 3, 15)));
    }

    // A period is asked in two steps under one heading: each says whether it asks for the start or the end, the
    // first goes on with "Siguiente", the second closes with the save label and offers no day before the start.
    void pickDateRangeNamesItsSteps()
    {
        TestWindow w;
        DateRangeSpec spec;
        spec.heading = QStringLiteral("Selecciona tus vacaciones");
        spec.saveLabel = QStringLiteral("Solicitar");
        spec.first = QDate(2024, 3, 1);
        spec.last = QDate(2024, 12, 31);
        auto result = pickDateRange(w.root, spec);
        // Reads the label of the step now on screen. Labels of the same object name may exist for
        // both steps, so only a visible one counts. An empty string means that no step is shown
        // yet, which lets QTRY_COMPARE go on polling.
        const auto stepText = [&w]() {
            for (QLabel *label : w.navigator->host()->findChildren<QLabel *>("datePickerStep"))
                if (label->isVisible())
                    return label->text();
            return QString();
        };
        const auto title = [&w]() {
            for (QLabel *label : w.navigator->host()->findChildren<QLabel *>("dialogTitle"))
                if (label->isVisible())
                    return label->text();
            return QString();
        };
        QTRY_COMPARE(stepText(), QStringLiteral("Inicio · Paso 1 de 2"));
        QCOMPARE(title(), QStringLiteral("Selecciona tus vacaciones"));
        // The confirm button of a single date pick must not turn up here, since this step leads on
        // to another.
        QVERIFY(!buttonLabelled(w.navigator->host(), QStringLiteral("Aceptar")));
        QCalendarWidget *calendar = nullptr;
        for (QCalendarWidget *c : w.navigator->host()->findChildren<QCalendarWidget *>())
            if (c->isVisible())
                calendar = c;
        // The spec sets no selected day here, and the calendar starts on the first allowed one.
        QCOMPARE(calendar->selectedDate(), QDate(2024, 3, 1));
        calendar->setSelectedDate(QDate(2024, 5, 6));
        QTest::mouseClick(buttonLabelled(w.navigator->host(), QStringLiteral("Siguiente")), Qt::LeftButton);
        QTRY_COMPARE(stepText(), QStringLiteral("Fin · Paso 2 de 2"));
        QCOMPARE(title(), QStringLiteral("Selecciona tus vacaciones"));
        QPushButton *save = nullptr;
        // The assignment inside the macro is intended: it is repeated until the second step's
        // button appears and keeps the button that was found.
        QTRY_VERIFY((save = buttonLabelled(w.navigator->host(), QStringLiteral("Solicitar"))));
        // Searched again because the calendar used in the first step may no longer be the visible
        // one.
        for (QCalendarWidget *c : w.navigator->host()->findChildren<QCalendarWidget *>())
            if (c->isVisible())
                calendar = c;
        // The lower limit has moved from 1 March, the start of the whole range, to 6 May, the day
        // chosen in the first step.
        QCOMPARE(calendar->minimumDate(), QDate(2024, 5, 6));
        calendar->setSelectedDate(QDate(2024, 5, 9));
        QTest::mouseClick(save, Qt::LeftButton);
        const auto period = QCoro::waitFor(result);
        QVERIFY(period);
        QCOMPARE(period->first, QDate(2024, 5, 6));
        QCOMPARE(period->second, QDate(2024, 5, 9));
    }

    // Covers both ways out, the cancel button for the date and Escape for the time. Null dates as
    // limits leave the date picker without a given range.
    void pickersGiveNothingWhenCancelled()
    {
        TestWindow w;
        auto date = pickDate(w.root, QDate(2024, 3, 10), {}, {});
        QTest::mouseClick(buttonLabelled(w.navigator->host(), QStringLiteral("Cancelar")), Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(date), std::optional<QDate>());

        auto time = pickTime(w.root, QTime(8, 30));
        auto *editor = w.navigator->host()->findChild<QTimeEdit *>();
        QVERIFY(editor);
        QCOMPARE(editor->time(), QTime(8, 30));
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(QCoro::waitFor(time), std::optional<QTime>());
    }

    void pickTimeReturnsTheEditedTime()
    {
        TestWindow w;
        auto time = pickTime(w.root, QTime(8, 30));
        auto *editor = w.navigator->host()->findChild<QTimeEdit *>();
        editor->setTime(QTime(17, 45));
        // Return pressed inside the time editor accepts the dialog, so no button click is needed.
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(QCoro::waitFor(time), std::optional<QTime>(QTime(17, 45)));
    }

    void transientMessageReplacesThePreviousOne()
    {
        TestWindow w;
        int undone = 0;
        showTransientMessage(w.root, QStringLiteral("Primero"));
        // The second message comes while the first is still up and has to take its place; its
        // action counts clicks through the captured variable.
        showTransientMessage(w.root, QStringLiteral("Segundo"), QStringLiteral("Deshacer"), [&undone]() { ++undone; });
        TransientMessage *current = TransientMessage::current(w.navigator->host());
        QVERIFY(current);
        QCOMPARE(current->text(), QStringLiteral("Segundo"));
        // The replaced message may be deleted a little later, so the count is polled until just
        // one is left.
        QTRY_COMPARE(w.navigator->host()->findChildren<TransientMessage *>().size(), 1);
        // A message does not cover the page.
        QVERIFY(w.navigator->isCurrent(w.root));
        QTest::mouseClick(buttonLabelled(w.navigator->host(), QStringLiteral("Deshacer")), Qt::LeftButton);
        QCOMPARE(undone, 1);
        // Running the action also ends the message, with no wait for a timeout.
        QCOMPARE(TransientMessage::current(w.navigator->host()), nullptr);
    }
};

PLATFORM_TEST(DialogsTest)
#include "test_dialogs.moc"
