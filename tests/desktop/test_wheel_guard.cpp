// The mouse wheel over a form: combo and spin boxes keep their values unless they have the focus, and the form
// scrolls instead.

#include "quorvane/staff/create_worker_dialog.h"
#include "quorvane/ui/wheel_guard.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

using namespace quorvane;

namespace {

// One notch down, as the window system delivers it (a spontaneous event: Qt passes such events on to the parents
// of a widget that leaves them).
void wheelDown(QWidget *widget)
{
    const QPointF position(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(position, widget->mapToGlobal(position), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(widget, &event); // sendEvent would make it a non-spontaneous one
}

int valueOf(QWidget *widget)
{
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->currentIndex();
    if (auto *date = qobject_cast<QDateEdit *>(widget))
        return int(date->date().toJulianDay());
    return qobject_cast<QSpinBox *>(widget)->value();
}

} // namespace

class TestWheelGuard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // As the program does at start-up (twice: the second one changes nothing).
        installWheelGuard(QCoreApplication::instance());
        installWheelGuard(QCoreApplication::instance());
    }

    void wheelScrollsTheFormAndLeavesValues_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("combo box") << "combo";
        QTest::newRow("spin box") << "spin";
        QTest::newRow("date") << "date";
    }
    void wheelScrollsTheFormAndLeavesValues()
    {
        QFETCH(QString, kind);
        QScrollArea area;
        auto *form = new QWidget;
        auto *column = new QVBoxLayout(form);
        column->addSpacing(200);
        QWidget *field = nullptr;
        if (kind == "combo") {
            auto *combo = new QComboBox;
            combo->addItems({ "Conductor", "Autónomo", "Tráfico" });
            field = combo;
        } else if (kind == "spin") {
            auto *spin = new QSpinBox;
            spin->setRange(0, 100);
            spin->setValue(50);
            field = spin;
        } else {
            field = new QDateEdit(QDate(2026, 6, 15));
        }
        column->addWidget(field);
        auto *other = new QSpinBox;
        column->addWidget(other);
        column->addSpacing(2000);
        area.setWidget(form);
        area.setWidgetResizable(true);
        area.resize(320, 400);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());

        const int before = valueOf(field);
        QScrollBar *bar = area.verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        wheelDown(field);
        QCOMPARE(valueOf(field), before);
        QVERIFY(!field->hasFocus()); // the wheel gives no focus either
        QVERIFY(bar->value() > 0);

        // Focused (clicked or reached with Tab), it answers the wheel as usual.
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        const int scrolled = bar->value();
        wheelDown(field);
        QVERIFY(valueOf(field) != before);
        QCOMPARE(bar->value(), scrolled);
    }

    // The form where it was seen: scrolling "Crear conductor" over "Tipo de cuenta" keeps the account type.
    void createWorkerFormKeepsItsAccountType()
    {
        QScrollArea area;
        auto *dialog = new CreateWorkerDialog(nullptr, QStringLiteral("conductor"), {});
        area.setWidget(dialog);
        area.setWidgetResizable(true);
        area.resize(420, 300);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QComboBox *role = dialog->roleChoice();
        QVERIFY(role);
        area.ensureWidgetVisible(role);
        const QString before = dialog->role();
        const int index = role->currentIndex();
        const int scrolled = area.verticalScrollBar()->value();
        wheelDown(role);
        wheelDown(role);
        QCOMPARE(role->currentIndex(), index);
        QCOMPARE(dialog->role(), before);
        if (area.verticalScrollBar()->maximum() > scrolled)
            QVERIFY(area.verticalScrollBar()->value() > scrolled);
    }
};

QTEST_MAIN(TestWheelGuard)
#include "test_wheel_guard.moc"
