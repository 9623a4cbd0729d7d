// The truck directory against the in-process fake backend: the truck reference of unregistered and registered rows,
// the dialog and the sheet that send nothing when closed, a refusal under the search field, the reload an action
// owes when a poll runs, rows kept across reloads and a chosen row returned.

#include "api/signed_in_page_fixture.h"
#include "platform/app_lifecycle.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/staff/vehicle_directory_page.h"
#include "quorvane/ui/keyed_card_column.h"

#include <QAtomicInt>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Drives the directory page through its methods and widgets and judges it by the requests the fake
// backend logged and by what the page then shows. A test registers its routes before the page
// opens, because opening it loads the catalog. It then starts an action, keeps the future it
// returns, polls until the dialog or sheet appears, clicks or types, and waits for that future
// before it counts requests. The sample catalog holds one row for each kind of truck reference,
// and the expected ids and versions follow from it.
struct PageFixture : SignedInPageFixture
{
    PageFixture() : SignedInPageFixture(QSize(900, 700)) { }
    // The requests of `method` whose path as sent starts with `prefix`.
    QList<FakeRequest> requests(const QString &method, const QString &prefix) const
    {
        // The prefix also matches longer paths: /fleet/trucks finds the registration itself and
        // actions such as /fleet/trucks/55/remove, in the order of the log. Counts in the tests
        // include both.
        QList<FakeRequest> out;
        for (const FakeRequest &r : f.backend.requests())
            if (r.method == method && r.rawPath.startsWith(prefix))
                out << r;
        return out;
    }
    QPushButton *button(const QString &text) const
    {
        // The search starts at the navigator's host, so it reaches dialogs above the page as well.
        // Hidden buttons are skipped, and null means not there yet, which lets callers poll with
        // QTRY_VERIFY.
        for (QPushButton *b : navigator->host()->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }
    VehicleDirectoryPage *open()
    {
        auto *page = new VehicleDirectoryPage(f.api.get());
        navigator->setRoot(page);
        // Runs the event loop until the first load has ended. The result is not checked: after a
        // timeout the page is returned unloaded and the caller's own checks have to fail.
        [[maybe_unused]] const bool loaded = QTest::qWaitFor([page]() { return page->loadedOnce(); });
        return page;
    }
};

// Holds an unregistered truck, a registered one without a version whose id needs encoding, and a
// registered one that is out of work. The text at the end is no row, so the page ends up with
// three. The parameter changes the version of truck 9 and nothing else.
QJsonArray catalog(int version = 3)
{
    return QJsonArray {
        QJsonObject { { "plate", "AB-12" }, { "driver_name", "Lucía" }, { "active", true } },
        QJsonObject { { "truck_id", "a/b" }, { "plate", "7777KKK" } },
        QJsonObject {
            { "truck_id", 9 }, { "vehicle_version", version }, { "plate", "9999XYZ" }, { "operational", false } },
        "not a row",
    };
}

// Compares the plate as written, not its key. An unknown plate gives an empty object, which reads
// as an unregistered row without a plate.
QJsonObject rowOf(const QJsonArray &rows, const QString &plate)
{
    for (const QJsonValue &v : rows)
        if (v["plate"].toString() == plate)
            return v.toObject();
    return {};
}

} // namespace

class TestVehicleDirectory : public QObject
{
    Q_OBJECT

private slots:
    // A row without truck id registers its plate first and writes with the answered id and version; a registered
    // row without a version writes version 0; ids are percent-encoded into the path.
    void truckReferenceOfEachRow()
    {
        PageFixture fx;
        fx.f.backend.on(
            "GET", "/fleet/catalog", [](const FakeRequest &) { return FakeResponse::json(200, catalog()); });
        fx.f.backend.on("POST", "/fleet/trucks", [](const FakeRequest &) {
            return FakeResponse::json(201, QJsonObject { { "id", 55 }, { "version", 4 } });
        });
        // One route answers both actions of this test, remove and unassign; the logged paths tell
        // them apart.
        fx.f.backend.on("POST", "/fleet/trucks/{id}/{action}",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        VehicleDirectoryPage *page = fx.open();
        QCOMPARE(page->rows().size(), 3);

        // The flag picks the action: false removes the truck, true further down takes away its
        // driver. Either way nothing is sent until the confirmation is clicked.
        auto removing = page->remove(rowOf(page->rows(), "AB-12"), false);
        QPushButton *confirm = nullptr;
        // The dialog opens asynchronously, so the lookup is repeated until it finds the button.
        // The inner parentheses make the assignment a single expression that the macro evaluates
        // anew on every try.
        QTRY_VERIFY((confirm = fx.button(QStringLiteral("Eliminar camión"))));
        confirm->click();
        QTRY_VERIFY(removing.isReady());
        // Two requests, in this order: the registration has to be answered before the removal can
        // carry its id 55 and version 4.
        QCOMPARE(fx.requests("POST", "/fleet/trucks").size(), 2);
        const FakeRequest registration = fx.requests("POST", "/fleet/trucks")[0];
        QCOMPARE(registration.rawPath, QStringLiteral("/fleet/trucks"));
        QCOMPARE(registration.jsonObject(), QJsonObject({ { "plate", "AB-12" } }));
        const FakeRequest removal = fx.requests("POST", "/fleet/trucks")[1];
        QCOMPARE(removal.rawPath, QStringLiteral("/fleet/trucks/55/remove"));
        QCOMPARE(removal.jsonObject(), QJsonObject({ { "expected_version", 4 } }));

        // Empties the log so that the next count starts from zero and the registration above is
        // not counted again.
        fx.f.backend.clearLog();
        auto unassigning = page->remove(rowOf(page->rows(), "7777KKK"), true);
        QTRY_VERIFY((confirm = fx.button(QStringLiteral("Eliminar conductor"))));
        confirm->click();
        QTRY_VERIFY(unassigning.isReady());
        const auto posts = fx.requests("POST", "/fleet/trucks");
        QCOMPARE(posts.size(), 1);
        // The slash of the id a/b has to travel as %2F, or it would split the id into two path
        // segments. The raw path is compared because a decoded one would hide the difference.
        QCOMPARE(posts[0].rawPath, QStringLiteral("/fleet/trucks/a%2Fb/unassign"));
        QCOMPARE(posts[0].jsonObject(), QJsonObject({ { "expected_version", 0 } }));
        QVERIFY(page->error().isEmpty());
        QVERIFY(!page->busy());
    }

    // The add dialog refuses a blank plate without a request; a cancelled dialog still reloads; an edit of an
    // unregistered row registers the current plate and then renames with the answered version.
    void truckDialog()
    {
        PageFixture fx;
        fx.f.backend.on(
            "GET", "/fleet/catalog", [](const FakeRequest &) { return FakeResponse::json(200, catalog()); });
        fx.f.backend.on("POST", "/fleet/trucks", [](const FakeRequest &) {
            return FakeResponse::json(201, QJsonObject { { "id", 55 }, { "version", 4 } });
        });
        fx.f.backend.on(
            "PATCH", "/fleet/trucks/{id}", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        VehicleDirectoryPage *page = fx.open();
        // The loads made so far are the baseline, so the later check sees just the reload that
        // follows the cancelled dialog.
        const int loads = fx.requests("GET", "/fleet/catalog").size();

        auto adding = page->addTruck();
        TruckDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = fx.navigator->host()->findChild<TruckDialog *>()) && dialog->isVisible());
        // The dialog must put the focus in the plate field by itself; the test never sets it. The
        // cast gives QCOMPARE the same type on both sides.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->plateField()));
        QCOMPARE(dialog->plateField()->maxLength(), 20);
        // Three blanks are a plate of no characters once trimmed, so Return shows the error and
        // leaves the dialog open.
        QTest::keyClicks(dialog->plateField(), QStringLiteral("   "));
        QTest::keyClick(dialog->plateField(), Qt::Key_Return);
        QTRY_VERIFY(dialog->errorLabel()->isVisible());
        QCOMPARE(dialog->errorLabel()->text(), QStringLiteral("Escribe la matrícula."));
        QVERIFY(fx.requests("POST", "/fleet/trucks").isEmpty());
        // Escape ends the action as cancelled: its future becomes ready without a write.
        QTest::keyClick(dialog->plateField(), Qt::Key_Escape);
        QTRY_VERIFY(adding.isReady());
        QVERIFY(fx.requests("POST", "/fleet/trucks").isEmpty());
        QTRY_COMPARE(fx.requests("GET", "/fleet/catalog").size(), loads + 1);

        auto editing = page->editTruck(rowOf(page->rows(), "AB-12"));
        // A lookup by type could still find the dialog closed before, so the visibility check
        // keeps polling until a shown one is found.
        QTRY_VERIFY((dialog = fx.navigator->host()->findChild<TruckDialog *>()) && dialog->isVisible());
        QCOMPARE(dialog->plateField()->text(), QStringLiteral("AB-12"));
        // The surrounding blanks are cut and the case is kept: the rename below sends ab-13, not
        // AB-13.
        dialog->plateField()->setText(QStringLiteral("  ab-13  "));
        QTest::keyClick(dialog->plateField(), Qt::Key_Return);
        QTRY_VERIFY(editing.isReady());
        const auto posts = fx.requests("POST", "/fleet/trucks");
        QCOMPARE(posts.size(), 1);
        // The registration carries the plate the row has now, not the one typed. The new plate
        // goes out in the PATCH that follows, with the id and version just answered.
        QCOMPARE(posts[0].jsonObject(), QJsonObject({ { "plate", "AB-12" } }));
        const auto patches = fx.requests("PATCH", "/fleet/trucks");
        QCOMPARE(patches.size(), 1);
        QCOMPARE(patches[0].rawPath, QStringLiteral("/fleet/trucks/55"));
        QCOMPARE(patches[0].jsonObject(), QJsonObject({ { "plate", "ab-13" }, { "expected_version", 4 } }));
    }

    // The sheet lists the active drivers and contractors only; closing it sends nothing and shows nothing.
    void assignmentSheet()
    {
        PageFixture fx;
        fx.f.backend.on(
            "GET", "/fleet/catalog", [](const FakeRequest &) { return FakeResponse::json(200, catalog()); });
        // Two of the four members must be left out for different reasons: Bloqueado is a driver
        // but blocked, Tomás is active but a dispatcher.
        fx.f.backend.on("GET", "/members", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 3 }, { "full_name", "Carlos" }, { "role", "driver" },
                                 { "state", "active" }, { "plate", "1234BCD" } },
                    QJsonObject {
                        { "id", 4 }, { "full_name", "Bloqueado" }, { "role", "driver" }, { "state", "blocked" } },
                    QJsonObject {
                        { "id", 6 }, { "full_name", "Lucía" }, { "role", "contractor" }, { "state", "active" } },
                    QJsonObject {
                        { "id", 2 }, { "full_name", "Tomás" }, { "role", "dispatcher" }, { "state", "active" } } });
        });
        fx.f.backend.on("POST", "/fleet/trucks/{id}/assign",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        VehicleDirectoryPage *page = fx.open();
        const QJsonObject row = rowOf(page->rows(), "7777KKK");

        auto closed = page->assignTruck(row);
        QWidget *sheet = nullptr;
        QTRY_VERIFY((sheet = fx.navigator->host()->findChild<QWidget *>("assignDriverSheet")) && sheet->isVisible());
        QStringList names;
        for (QPushButton *entry : sheet->findChildren<QPushButton *>("assignDriverEntry"))
            names << entry->text();
        // An entry adds the member's plate when there is one, so Lucía is listed by name alone.
        QCOMPARE(names, QStringList({ "Carlos · 1234BCD", "Lucía" }));
        // The text matches Carlos through his plate 1234BCD. Entries that do not match are hidden,
        // not deleted, so index 1 is still Lucía.
        sheet->findChild<QLineEdit *>("assignSearch")->setText(QStringLiteral("1234"));
        QVERIFY(sheet->findChildren<QPushButton *>("assignDriverEntry")[0]->isVisible());
        QVERIFY(!sheet->findChildren<QPushButton *>("assignDriverEntry")[1]->isVisible());
        // Closing the sheet without a choice must still complete the future, or a caller waiting
        // for the action would hang.
        closeOverlay(sheet);
        QTRY_VERIFY(closed.isReady());
        QVERIFY(fx.requests("POST", "/fleet/trucks").isEmpty());
        QVERIFY(page->error().isEmpty());
        QVERIFY(!page->busy());

        auto assigning = page->assignTruck(row);
        QTRY_VERIFY((sheet = fx.navigator->host()->findChild<QWidget *>("assignDriverSheet")) && sheet->isVisible());
        // The second entry is Lucía, member 6. The row is already registered as a/b, so a single
        // POST is expected, with version 0 because the row has none.
        sheet->findChildren<QPushButton *>("assignDriverEntry")[1]->click();
        QTRY_VERIFY(assigning.isReady());
        const auto posts = fx.requests("POST", "/fleet/trucks");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].jsonObject(), QJsonObject({ { "member_id", 6 }, { "expected_version", 0 } }));
    }

    // A refused write (a stale version) shows the backend's text under the search field; the rows stay.
    void conflictUnderTheSearchField()
    {
        PageFixture fx;
        const QString stale = QStringLiteral("El camión ha cambiado desde que cargaste la lista. Actualiza y vuelve a "
                                             "intentarlo.");
        fx.f.backend.on(
            "GET", "/fleet/catalog", [](const FakeRequest &) { return FakeResponse::json(200, catalog()); });
        fx.f.backend.on("POST", "/fleet/trucks/{id}/availability", [stale](const FakeRequest &) {
            return FakeResponse::json(409, QJsonObject { { "detail", stale } });
        });
        VehicleDirectoryPage *page = fx.open();
        // Row 9999XYZ has operational false, so the dialog offers the opposite state and the
        // request carries true together with version 3 from the catalog.
        auto marking = page->settings(rowOf(page->rows(), "9999XYZ"));
        QPushButton *confirm = nullptr;
        // A broken-down truck is offered to work again.
        QTRY_VERIFY((confirm = fx.button(QStringLiteral("Camión funcional"))));
        confirm->click();
        QTRY_VERIFY(marking.isReady());
        const auto posts = fx.requests("POST", "/fleet/trucks");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].jsonObject(), QJsonObject({ { "operational", true }, { "expected_version", 3 } }));
        auto *error = page->findChild<QLabel *>("truckError");
        QVERIFY(error->isVisible());
        // The backend's detail is shown word for word, not replaced by a text of the page.
        QCOMPARE(error->text(), stale);
        QVERIFY(error->y() > page->searchField()->y());
        QCOMPARE(page->rows().size(), 3);
        QVERIFY(!page->busy());
    }

    // An action that ends while a poll runs gets its reload after the poll, so the rows carry the version written;
    // the cards stay the same widgets and the search text stays.
    void reloadOwedAfterARunningPoll()
    {
        PageFixture fx;
        // The handler reads both values when a request arrives, so the test can change the answer
        // between loads. Shared pointers keep them alive for as long as the handler holds its
        // copies.
        auto version = std::make_shared<QAtomicInt>(3);
        auto slow = std::make_shared<QAtomicInt>(0);
        fx.f.backend.on("GET", "/fleet/catalog", [version, slow](const FakeRequest &) {
            // The rows are built before the delay is applied, so a slow answer still carries the
            // version that was current when it was asked for.
            return FakeResponse::json(200, catalog(version->loadAcquire())).withDelay(slow->loadAcquire() ? 300 : 0);
        });
        VehicleDirectoryPage *page = fx.open();
        page->searchField()->setText(QStringLiteral("9999"));
        VehicleDirectoryRow *card = page->row(QStringLiteral("id:9"));
        QVERIFY(card);
        // The search text narrows the page to one card, which makes it visible later if a reload
        // dropped the filter.
        QCOMPARE(page->shownKeys(), QStringList({ "id:9" }));

        slow->storeRelease(1);
        const int first = fx.requests("GET", "/fleet/catalog").size();
        auto poll = page->load();
        QVERIFY(page->loading());
        // Waits until the poll has reached the backend. If the version moved sooner, the poll
        // could read 4 by itself and the reload would prove nothing.
        QTRY_COMPARE(fx.requests("GET", "/fleet/catalog").size(), first + 1);
        // The write lands after the poll's read.
        version->storeRelease(4);
        // The request that follows is answered without the delay; the 300 ms already given to the
        // poll still run.
        slow->storeRelease(0);
        const int before = fx.requests("GET", "/fleet/catalog").size();
        auto owed = page->reload();
        QTRY_VERIFY(owed.isReady());
        // Not polled on purpose: when the owed reload is ready, the poll before it must have ended
        // already.
        QVERIFY(poll.isReady());
        // Exactly one more request: the reload is neither merged into the running poll nor sent
        // twice.
        QCOMPARE(fx.requests("GET", "/fleet/catalog").size(), before + 1);
        QCOMPARE(rowOf(page->rows(), "9999XYZ")["vehicle_version"].toInt(), 4);
        // The same pointer means the card was updated in place, not rebuilt.
        QCOMPARE(page->row(QStringLiteral("id:9")), card);
        QCOMPARE(page->searchText(), QStringLiteral("9999"));
    }

    // A large fleet: the first cards are made at once and the rest as the list scrolls down to them; a poll with
    // the same answer makes and updates no card, and a poll that changes one row changes that card alone.
    void largeFleetBuiltAsScrolled()
    {
        PageFixture fx;
        auto version = std::make_shared<QAtomicInt>(1);
        fx.f.backend.on("GET", "/fleet/catalog", [version](const FakeRequest &) {
            QJsonArray rows;
            // The plates run from 1001ABC to 1400ABC. Truck 7 alone takes its version from the
            // shared value, so one step of it changes a single row.
            for (int i = 1; i <= 400; ++i)
                rows.append(QJsonObject { { "truck_id", i }, { "plate", QStringLiteral("%1ABC").arg(1000 + i) },
                    { "vehicle_version", i == 7 ? version->loadAcquire() : 1 } });
            return FakeResponse::json(200, rows);
        });
        VehicleDirectoryPage *page = fx.open();
        auto *column = page->findChild<KeyedCardColumn *>();
        QVERIFY(column);
        QVERIFY(page->row(QStringLiteral("id:1")));
        QVERIFY(!page->row(QStringLiteral("id:400")));
        // The count of cards made so far is the baseline for both polls below. The bound of 100
        // out of 400 is loose, so it does not depend on the exact height of a card.
        const int built = column->builds();
        QVERIFY2(built < 100, qPrintable(QString::number(built)));

        VehicleDirectoryRow *seventh = page->row(QStringLiteral("id:7"));
        run(page->load());
        QCOMPARE(column->builds(), built);
        QCOMPARE(page->row(QStringLiteral("id:7")), seventh);
        version->storeRelease(2);
        run(page->load());
        // The changed row must reach its existing card: no new build, the same widget, and a
        // record that now holds version 2.
        QCOMPARE(column->builds(), built);
        QCOMPARE(page->row(QStringLiteral("id:7")), seventh);
        QCOMPARE(seventh->record()["vehicle_version"].toInt(), 2);

        QScrollBar *bar = page->findChild<QScrollArea *>(QStringLiteral("truckScroll"))->verticalScrollBar();
        // The comma expression scrolls to the end again on every try, since the maximum can grow
        // as further cards are made. One jump might stop short of the last card, hence also the
        // long limit of 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            (bar->setValue(bar->maximum()), page->row(QStringLiteral("id:400")) != nullptr), 20000);
        QCOMPARE(page->shownKeys().size(), 400);
        QCOMPARE(page->shownKeys().last(), QStringLiteral("id:400"));
    }

    // Enter on a row closes the page with the row; the badge and menu follow the row.
    void chosenRowIsReturned()
    {
        PageFixture fx;
        fx.f.backend.on(
            "GET", "/fleet/catalog", [](const FakeRequest &) { return FakeResponse::json(200, catalog()); });
        // The page needs one beneath it, so that choosing a row can close it and complete the
        // future from push.
        fx.navigator->setRoot(new QWidget);
        auto *page = new VehicleDirectoryPage(fx.f.api.get());
        auto pushed = fx.navigator->push(page);
        QTRY_VERIFY(page->loadedOnce());
        VehicleDirectoryRow *broken = page->row(QStringLiteral("id:9"));
        // Asks whether the badge would show inside its row, whatever the state of the windows
        // around it.
        QVERIFY(broken->brokenBadge()->isVisibleTo(broken));
        QVERIFY(!page->row(QStringLiteral("id:a/b"))->brokenBadge()->isVisibleTo(broken));
        QCOMPARE(page->row(QStringLiteral("id:a/b"))->driverText(), QStringLiteral("Sin conductor"));
        broken->setFocus();
        QTest::keyClick(broken, Qt::Key_Return);
        QTRY_VERIFY(pushed.isReady());
        // The result is the whole row as JSON, so the caller gets the id without another request.
        QCOMPARE(run(std::move(pushed)).toJsonObject()["truck_id"].toInt(), 9);
    }
};

QTEST_MAIN(TestVehicleDirectory)
#include "test_vehicle_directory.moc"
