/*
 * Checks the page stack of Navigator: each push returns a task that completes when its page leaves
 * the stack, with the value given to pop() or with null when the page goes another way. The root
 * page stays at the bottom and cannot be popped, only replaced. A page counts as current only if
 * it is on top and no overlay covers it, which is why dialogs and sheets are tested here too.
 * Pages are deleted by the navigator after they are popped, so tests watch them through QPointer
 * or do not touch them again.
 */
#include "platform_tests.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/overlay.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <qcorotask.h>

#include <optional>

using namespace quorvane;

class NavigatorTest : public QObject
{
    Q_OBJECT
private slots:
    void pushCompletesWithPopResult()
    {
        TestWindow w;
        QPointer<QWidget> page = new QWidget;
        auto pending = w.navigator->push(page);
        QVERIFY(w.navigator->isCurrent(page));
        QVERIFY(!w.navigator->isCurrent(w.root));
        QVERIFY(page->isVisible());
        // The push has already shown the page, but its task stays open until the page leaves.
        QVERIFY(!pending.isReady());

        QVERIFY(w.navigator->pop(QStringLiteral("saved")));
        QCOMPARE(QCoro::waitFor(pending), QVariant(QStringLiteral("saved")));
        QVERIFY(w.navigator->isCurrent(w.root));
        // Deletion of the popped page may wait for the event loop, hence the retry.
        QTRY_VERIFY(page.isNull());
    }

    void nestedPushesCompleteInOrder()
    {
        TestWindow w;
        auto *first = new QWidget;
        auto *second = new QWidget;
        auto firstDone = w.navigator->push(first);
        auto secondDone = w.navigator->push(second);
        // The root counts as a page, so two pushes give a depth of 3.
        QCOMPARE(w.navigator->depth(), 3);
        QVERIFY(w.navigator->isCurrent(second));
        QVERIFY(!w.navigator->isCurrent(first));

        w.navigator->pop(2);
        QCOMPARE(QCoro::waitFor(secondDone), QVariant(2));
        // A pop completes only the push of the top page; the one below keeps waiting for its own
        // result.
        QVERIFY(!firstDone.isReady());
        QVERIFY(w.navigator->isCurrent(first));
        w.navigator->pop(1);
        QCOMPARE(QCoro::waitFor(firstDone), QVariant(1));
        // The first page is never popped.
        QVERIFY(!w.navigator->pop(0));
        QVERIFY(w.navigator->isCurrent(w.root));
    }

    void popUntilFirstCompletesEveryPushWithNull()
    {
        TestWindow w;
        QList<QPointer<QWidget>> pages;
        // Tasks can be moved but not copied, which std::vector allows for.
        std::vector<QCoro::Task<QVariant>> pending;
        for (int i = 0; i < 3; ++i) {
            pages << new QWidget;
            pending.push_back(w.navigator->push(pages.last()));
        }
        w.navigator->popUntilFirst();
        QCOMPARE(w.navigator->depth(), 1);
        QVERIFY(w.navigator->isCurrent(w.root));
        for (auto &task : pending)
            QVERIFY(QCoro::waitFor(task).isNull());
        for (const auto &page : pages)
            QTRY_VERIFY(page.isNull());
    }

    void pageDestroyedFromOutsideCompletesWithNull()
    {
        TestWindow w;
        auto *below = new QWidget;
        auto *top = new QWidget;
        auto belowDone = w.navigator->push(below);
        auto topDone = w.navigator->push(top);
        // Deletes the page behind the navigator's back, without a pop; the task must still
        // complete, or its caller would wait for ever.
        delete top;
        QVERIFY(QCoro::waitFor(topDone).isNull());
        QVERIFY(w.navigator->isCurrent(below));
        QTRY_COMPARE(w.navigator->host()->findChild<QStackedWidget *>()->currentWidget(), below);
        // A page in the middle of the stack may go as well.
        auto *again = new QWidget;
        auto againDone = w.navigator->push(again);
        // The stack is root, below, again at this point. Removing the middle page must complete
        // its task but leave the top page current, and the pop that follows must land on the root.
        delete below;
        QVERIFY(QCoro::waitFor(belowDone).isNull());
        QVERIFY(w.navigator->isCurrent(again));
        w.navigator->pop(5);
        QCOMPARE(QCoro::waitFor(againDone), QVariant(5));
        QVERIFY(w.navigator->isCurrent(w.root));
    }

    void setRootReplacesTheFirstPage()
    {
        TestWindow w;
        QPointer<QWidget> oldRoot = w.root;
        auto *page = new QWidget;
        auto pending = w.navigator->push(page);
        auto *newRoot = new QWidget;
        // Only the bottom of the stack changes: the pushed page stays on top, the depth stays 2,
        // and the new root shows up after the pop.
        w.navigator->setRoot(newRoot);
        QVERIFY(w.navigator->isCurrent(page));
        QCOMPARE(w.navigator->depth(), 2);
        QTRY_VERIFY(oldRoot.isNull());
        w.navigator->pop();
        QVERIFY(w.navigator->isCurrent(newRoot));
        QVERIFY(newRoot->isVisible());
    }

    void isCurrentIsFalseUnderOverlays_data()
    {
        QTest::addColumn<bool>("sheet");
        QTest::newRow("dialog") << false;
        QTest::newRow("bottom sheet") << true;
    }

    void isCurrentIsFalseUnderOverlays()
    {
        QFETCH(bool, sheet);
        TestWindow w;
        auto *page = new QWidget;
        auto pushed = w.navigator->push(page);
        auto *content = new QWidget;
        QCoro::Task<QVariant> overlay = sheet ? showBottomSheet(page, content)
                                              : showDialog(page, DialogSpec { QStringLiteral("T"), {}, content, {} });
        QVERIFY(!w.navigator->isCurrent(page));
        closeOverlay(content, QStringLiteral("done"));
        // The page is current again as soon as the overlay closes, even before its task has been
        // awaited.
        QVERIFY(w.navigator->isCurrent(page));
        QCOMPARE(QCoro::waitFor(overlay), QVariant(QStringLiteral("done")));
    }

    // A sheet that stays open while a page is pushed from it steps aside for that page and comes back when it
    // closes; when nothing is pushed it stays in place.
    void overlayStepsAsideForPushedPage_data()
    {
        QTest::addColumn<bool>("pushes");
        QTest::newRow("page pushed") << true;
        QTest::newRow("nothing pushed") << false;
    }

    void overlayStepsAsideForPushedPage()
    {
        QFETCH(bool, pushes);
        TestWindow w;
        auto *content = new QWidget;
        QCoro::Task<QVariant> sheet = showBottomSheet(w.root, content);
        QPointer<Overlay> overlay = Overlay::containing(content);
        QVERIFY(overlay && overlay->isVisible());
        auto *page = new QWidget;
        // Optional because the push happens only inside the callback, and in just one of the two
        // rows.
        std::optional<QCoro::Task<QVariant>> pushed;
        // The callback runs before stepAsideFor returns, so capturing locals by reference is fine
        // and the overlay's state can be checked right after.
        overlay->stepAsideFor([&]() {
            if (pushes)
                pushed.emplace(w.navigator->push(page));
        });
        if (!pushes) {
            // Never pushed, so the navigator did not take the page over and the test has to delete
            // it.
            delete page;
            QVERIFY(overlay->isVisible());
            QVERIFY(!w.navigator->isCurrent(w.root));
            return;
        }
        QVERIFY(w.navigator->isCurrent(page));
        // Stepping aside hides the sheet without closing it, so its task is still pending and its
        // content is kept.
        QVERIFY(!overlay->isVisible() && !overlay->isClosed());
        QVERIFY(!sheet.isReady());
        w.navigator->pop();
        QVERIFY(overlay->isVisible());
        // The sheet is back over the root, which therefore is still not the current page.
        QVERIFY(!w.navigator->isCurrent(w.root));
        closeOverlay(content, QStringLiteral("closed"));
        QCOMPARE(QCoro::waitFor(sheet), QVariant(QStringLiteral("closed")));
    }

    void navigatorIsFoundFromAnyDescendant()
    {
        TestWindow w;
        auto *page = new QWidget;
        auto *child = new QWidget(page);
        auto pending = w.navigator->push(page);
        QCOMPARE(Navigator::of(child), w.navigator);
        // The lookup also works from the window, which lies above the navigator's host and not
        // below it.
        QCOMPARE(Navigator::of(w.window.get()), w.navigator);
        QWidget stray;
        QCOMPARE(Navigator::of(&stray), nullptr);
    }
};

PLATFORM_TEST(NavigatorTest)
#include "test_navigator.moc"
