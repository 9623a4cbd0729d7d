// The place pages against the fake backend: the place editor's checks, bodies and photo retry, the facility areas'
// saves and removals, the shared locations search and feed, the pin position page, the zone editor's drawing and the
// zone event rows.
#include "api/api_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "platform/navigator.h"
#include "quorvane/fleet/fleet_display_controls.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/facility_areas_page.h"
#include "quorvane/maps/map_page_parts.h"
#include "quorvane/maps/pin_helpers.h"
#include "quorvane/maps/place_markers.h"
#include "quorvane/company_maps/shared_locations_page.h"
#include "quorvane/maps/warehouse_pin_dialog.h"
#include "quorvane/maps/zone_editor_page.h"
#include "quorvane/maps/zone_events_page.h"
#include "quorvane/maps/zone_fleet_layer.h"
#include "quorvane/trailers/roadside_trailers.h"
#include "quorvane/trips/route_markers.h"
#include "quorvane/ui/field_reveal.h"
#include "support/held_answer.h"
#include "support/images.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPlainTextEdit>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Drives the place pages as a user would, by setting fields, tapping, saving and choosing, and
// then checks the requests that reached a fake backend and what the page shows. The shared helpers
// at the top sign a client in, pick out recorded requests, put the application in the foreground
// and build square zones. Answers are prepared per route, and some are delayed, made to fail or
// held back to bring out retries and late arrivals. Marker tests compare picture keys to see which
// markers were drawn again. Texts are checked in Spanish, which is set before each test.
QByteArray png()
{
    return quorvane::test::plainPng(8, 8, Qt::red);
}

// A client already signed in to its own fake backend. Each test makes its own, so the request
// counts start from nothing.
struct Signed
{
    Signed() { f.signIn(tokenExpiringIn(3600)); }
    ApiFixture f;
    // Compares the actual path, such as "/pins/41", not the route pattern, and returns the matches
    // in the order recorded, so first() and last() mean the earliest and the latest request.
    QList<FakeRequest> sent(const QString &method, const QString &path) const
    {
        QList<FakeRequest> list;
        for (const FakeRequest &r : f.backend.requests()) {
            if (r.method == method && r.path == path)
                list.append(r);
        }
        return list;
    }
};

// A warehouse that has neither a role nor a zone yet. facilitySaves relies on this: the first dock
// area has to turn it into a facility.
const QJsonObject facility { { "id", 5 }, { "kind", "warehouse" }, { "title", "Plataforma" }, { "address", "Calle 4" },
    { "lat", 40.43 }, { "lng", -3.55 }, { "notes", "Puerta norte" }, { "automation_role", QJsonValue() },
    { "zone", QJsonValue() } };

// The application in the foreground for one test.
struct Foreground
{
    Foreground() { AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed); }
    // The state is shared by the program, and a failed check returns from the test early, so the
    // destructor is what puts it back.
    ~Foreground() { AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown); }
};

// The corners go round in order, south-west, south-east, north-east, north-west, so the sides do
// not cross. The half side is in degrees; 0.001 is about 111 m of latitude.
ZonePoints square(double lat, double lng, double half)
{
    return { { lat - half, lng - half }, { lat - half, lng + half }, { lat + half, lng + half }, { lat + half, lng - half } };
}

} // namespace

class MapsPagesTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function and data row, so a test that switched to English and stopped
    // early does not affect the next one.
    void init() { UiStrings::currentLanguage = QStringLiteral("es"); }

    // An empty error means that the form may be saved. The column "full" becomes the right to edit
    // places.
    void dialogCheckOrder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("zone");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("aliases");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("error");
        const QString names = pinAliasLabel(4);
        QString many;
        for (int i = 0; i < 21; ++i)
            many += QStringLiteral("Nave %1\n").arg(i);
        QTest::addColumn<QString>("field"); // the field the error is shown under
        // The name "x" is too short as well, so this row proves that the missing zone is reported
        // first.
        QTest::newRow("parking zone before name") << "parking" << false << "x"
                                                  << "" << true << "Marca la zona del parking antes de guardar."
                                                  << "pinZone";
        // Blanks around the name do not count: " x " is a single letter.
        QTest::newRow("one letter") << "warehouse" << false << " x "
                                    << "" << true << "Escribe el nombre de la empresa o almacén."
                                    << "pinName";
        QTest::newRow("two letters") << "warehouse" << false << "ab"
                                     << "" << true << ""
                                     << "";
        QTest::newRow("21 names") << "warehouse" << false << "ab" << many << true << names << "pin-alternate-names";
        // One line of 181 characters, one more than the longest name allowed.
        QTest::newRow("181 characters") << "warehouse" << false << "ab" << QString(181, QLatin1Char('n')) << true
                                        << names << "pin-alternate-names";
        QTest::newRow("one character") << "warehouse" << false << "ab"
                                       << "n" << true << names << "pin-alternate-names";
        QTest::newRow("parking with zone") << "parking" << true << "ab"
                                           << "" << true << ""
                                           << "";
        // Without the right to edit places, a parking can be saved with no zone.
        QTest::newRow("basic parking") << "parking" << false << "ab"
                                       << "" << false << ""
                                       << "";
    }
    void dialogCheckOrder()
    {
        QFETCH(QString, kind);
        QFETCH(bool, zone);
        QFETCH(QString, name);
        QFETCH(QString, aliases);
        QFETCH(bool, full);
        QFETCH(QString, error);
        Signed s;
        WarehousePinDialog::Options options;
        options.api = s.f.api.get();
        options.canEditPins = full;
        options.kind = kind;
        WarehousePinDialog dialog(options);
        dialog.nameField()->setText(name);
        // The dialog may have no field for other names, so it is filled only when there is one.
        if (dialog.aliasesField())
            dialog.aliasesField()->setPlainText(aliases);
        if (zone)
            dialog.setZone(square(40, -3, 0.001));
        // The check can be asked for without saving, and it changes nothing on the screen.
        QCOMPARE(dialog.validationError(), error);
        if (error.isEmpty())
            return;
        // Saving shows the refusal right under the field to correct, not at the foot of the form.
        QFETCH(QString, field);
        QCOMPARE(dialog.faultyField()->objectName(), field);
        dialog.saveButton()->click();
        QLabel *line = fieldErrorLine(&dialog);
        QVERIFY(line);
        QCOMPARE(line->text(), error);
        // The error line is put into the same layout as the faulty field, so its place can be
        // checked by index: exactly one after the field.
        auto *box = qobject_cast<QBoxLayout *>(line->parentWidget()->layout());
        QVERIFY(box);
        QCOMPARE(box->indexOf(line), box->indexOf(dialog.faultyField()) + 1);
        // The dialog is never shown, so isVisible() would be false whatever happened.
        // isVisibleTo() tells whether the label would appear if the dialog were.
        QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("pinError"))->isVisibleTo(&dialog));
        // The refusal comes before the save begins, so the form stays ready for another try.
        QVERIFY(!dialog.saving());
    }

    void dialogBodies()
    {
        Signed s;
        WarehousePinDialog::Options options;
        options.api = s.f.api.get();
        options.canEditPins = true;
        options.position = LatLng { 40.4168, -3.7038 };
        WarehousePinDialog dialog(options);
        dialog.nameField()->setText(QStringLiteral("  Nave  "));
        dialog.aliasesField()->setPlainText(QStringLiteral("  Nave  2 \r\n\r\nNave 2\nnave 2"));
        dialog.setZone(square(40.4168, -3.7038, 0.001));
        QJsonObject body = dialog.body();
        // With no address chosen, the position stands in for it, written with six decimals.
        QCOMPARE(body.value("address").toString(), QStringLiteral("GPS: 40.416800, -3.703800"));
        QCOMPARE(body.value("title").toString(), QStringLiteral("Nave"));
        // The names are cleaned by the same rules as in the helper: the repeat is dropped, the
        // lower-case variant stays.
        QCOMPARE(body.value("alternate_names").toArray(), (QJsonArray { "Nave 2", "nave 2" }));
        QCOMPARE(body.value("zone").toArray().size(), 4);
        dialog.setKind(QStringLiteral("parking"));
        // A parking has no role in a facility, so changing the kind also empties the role.
        QVERIFY(!dialog.automationRole());

        // Details only: the place of another member, without the right to edit places.
        WarehousePinDialog::Options details;
        details.api = s.f.api.get();
        details.canEditPins = false;
        details.pin = QJsonObject { { "id", 9 }, { "title", "Old" }, { "notes", "n" }, { "zone", QJsonArray {} } };
        WarehousePinDialog limited(details);
        QVERIFY(limited.detailsOnly());
        limited.nameField()->setText(QStringLiteral("Nuevo"));
        s.f.backend.on("PATCH", "/pins/{id}", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "id", 9 } });
        });
        run(limited.save());
        const QList<FakeRequest> patches = s.sent("PATCH", "/pins/9");
        QCOMPARE(patches.size(), 1);
        // Only the two details are sent. Keys of a QJsonObject come sorted, hence notes before
        // title. Sending the zone or the position too would ask for a change that this member may
        // not make.
        QCOMPARE(patches.first().jsonObject().keys(), (QStringList { "notes", "title" }));
    }

    void dialogPhotoRetry()
    {
        Signed s;
        QMutex lock;
        bool uploadFails = true;
        s.f.backend.on("GET", "/pins", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        // The new place gets the id 41, which the second save has to remember.
        s.f.backend.on("POST", "/pins", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "id", 41 } });
        });
        s.f.backend.on("PATCH", "/pins/{id}", [](const FakeRequest &r) {
            return FakeResponse::json(200, QJsonObject { { "id", r.pathParam("id").toInt() } });
        });
        s.f.backend.on("POST", "/pins/{id}/photo", [&](const FakeRequest &) {
            // The handler takes the same lock as the test, so the flag is never read while it is
            // being changed.
            QMutexLocker locked(&lock);
            if (uploadFails)
                return FakeResponse::json(500, QJsonObject { { "detail", "Fallo" } });
            return FakeResponse::json(200, QJsonObject { { "has_photo", true } });
        });
        QList<QJsonObject> saved;
        WarehousePinDialog::Options options;
        options.api = s.f.api.get();
        options.canEditPins = true;
        options.position = LatLng { 40.4, -3.7 };
        options.onSaved = [&](QJsonObject record) { saved.append(record); };
        WarehousePinDialog dialog(options);
        dialog.nameField()->setText(QStringLiteral("Nave Sur"));
        dialog.takePhoto(QStringLiteral("Foto.PNG"), png());
        run(dialog.save());
        // The place counts as saved although the photo failed: the record exists on the backend,
        // and only the upload is left to do.
        QVERIFY(dialog.saved());
        QVERIFY(dialog.errorText().startsWith(
            QStringLiteral("Ubicación guardada. Falta subir la foto: pulsa Guardar para reintentarlo.\n")));
        // There is nothing left to cancel once the place exists, so the button now offers to
        // close.
        QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("Cerrar"));
        QCOMPARE(saved.size(), 1);
        {
            // The lock is held only for this block. Kept during the save below, it would block the
            // upload handler while the test waits for its answer.
            QMutexLocker locked(&lock);
            uploadFails = false;
        }
        run(dialog.save());
        // The second save changes place 41 instead of creating another one, so a retry leaves no
        // duplicate.
        QCOMPARE(s.sent("POST", "/pins").size(), 1);
        QCOMPARE(s.sent("PATCH", "/pins/41").size(), 1);
        const QList<FakeRequest> uploads = s.sent("POST", "/pins/41/photo");
        // One failed upload and one that worked, both to the place created by the first save.
        QCOMPARE(uploads.size(), 2);
        // The type is right although the file name ends in upper-case letters.
        QCOMPARE(uploads.last().part("file")->contentType, QStringLiteral("image/png"));
        QCOMPARE(saved.last().value("has_photo"), QJsonValue(true));
        // A photo above 10 MB is refused before anything is sent.
        dialog.takePhoto(QStringLiteral("big.jpg"), QByteArray(WarehousePinDialog::maxPhotoBytes + 1, 'x'));
        QCOMPARE(dialog.errorText(), QStringLiteral("Elige una foto JPG, PNG o WebP de hasta 10 MB."));
    }

    void dialogSavedRecordKeepsThePlace()
    {
        // An answer of little more than the id must not strip the place's photo, rights and visit flags.
        Signed s;
        // The answer has the id and nothing else, so every other value in the record must come
        // from the place the dialog was opened with.
        s.f.backend.on("PATCH", "/pins/{id}", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "id", 7 } });
        });
        s.f.backend.on("GET", "/pins", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        QJsonObject pin { { "id", 7 }, { "kind", "warehouse" }, { "title", "Nave" }, { "has_photo", false },
            { "can_edit", true }, { "visited", false }, { "lat", 40.0 }, { "lng", -3.0 } };
        QJsonObject record;
        WarehousePinDialog::Options options;
        options.api = s.f.api.get();
        options.canEditPins = true;
        options.pin = pin;
        options.position = LatLng { 40, -3 };
        options.onSaved = [&](QJsonObject saved) { record = saved; };
        WarehousePinDialog dialog(options);
        run(dialog.save());
        // A key lost on the way would be undefined and differ from both true and false, so these
        // comparisons also prove that the keys are there.
        QCOMPARE(record.value("can_edit"), QJsonValue(true));
        QCOMPARE(record.value("visited"), QJsonValue(false));
        QCOMPARE(record.value("has_photo"), QJsonValue(false));
        QCOMPARE(record.value("title"), QJsonValue("Nave"));
    }

    // The fake backend keeps state here: patches of place 5 are merged into the root, and created
    // areas join the list that the next read returns. The steps build on each other, from a plain
    // warehouse to a facility with a dock and a site zone and then back to one without a site
    // zone, so their order matters.
    void facilitySaves()
    {
        Signed s;
        QMutex lock;
        // A copy, so the changes do not reach the constant that other tests use.
        QJsonObject root = facility;
        QList<QJsonObject> areas;
        s.f.backend.on("GET", "/pins", [&](const FakeRequest &) {
            QMutexLocker locked(&lock);
            QJsonArray all { root };
            for (const QJsonObject &a : areas)
                all.append(a);
            // Another place 1 km away with a zone, and one 3 km away.
            all.append(QJsonObject { { "id", 80 }, { "title", "Vecino" }, { "lat", 40.439 }, { "lng", -3.55 },
                { "zone", zonePolygonJson(square(40.439, -3.55, 0.001)) } });
            all.append(QJsonObject { { "id", 81 }, { "title", "Lejos" }, { "lat", 40.457 }, { "lng", -3.55 },
                { "zone", zonePolygonJson(square(40.457, -3.55, 0.001)) } });
            return FakeResponse::json(200, all);
        });
        s.f.backend.on("PATCH", "/pins/{id}", [&](const FakeRequest &r) {
            QMutexLocker locked(&lock);
            // Patches of other places are answered too but change nothing.
            if (r.pathParam("id") == "5") {
                for (const QString &key : r.jsonObject().keys())
                    root[key] = r.jsonObject().value(key);
            }
            return FakeResponse::json(200, QJsonObject { { "id", r.pathParam("id").toInt() } });
        });
        s.f.backend.on("POST", "/pins", [&](const FakeRequest &r) {
            QMutexLocker locked(&lock);
            QJsonObject area = r.jsonObject();
            // Ids start at 100, apart from the root's 5 and the neighbours' 80 and 81, so the
            // first area is 100.
            area["id"] = 100 + int(areas.size());
            area["facility_pin_id"] = 5;
            areas.append(area);
            return FakeResponse::json(200, QJsonObject { { "id", area["id"] } });
        });
        s.f.backend.on("POST", "/pins/{id}/archive", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "ok", true } });
        });
        FacilityAreasPage page(s.f.api.get(), facility);
        QTRY_VERIFY(page.loaded());
        // The root has no zone of its own yet and no area belongs to it.
        QCOMPARE(page.ownZones().size(), 0);
        QCOMPARE(page.nearby().size(), 1); // 1 km away: drawn grey; 3 km away: not
        QCOMPARE(page.nearby().first().value("id").toInt(), 80);

        // A degenerate outline changes nothing on the backend.
        run(page.save({ { 40.43, -3.55 }, { 40.43, -3.551 }, { 40.43, -3.552 } }, false));
        // Three points on one latitude enclose nothing, so no point inside can be found for the
        // new area.
        QVERIFY(!page.errorText().isEmpty()); // the generic failure text
        QCOMPARE(s.sent("PATCH", "/pins/5").size() + s.sent("POST", "/pins").size(), 0);
        // A failed save must release the page too, or no further save could start.
        QVERIFY(!page.busy());

        // The first dock area: the root becomes a facility first.
        const ZonePoints dock = square(40.43, -3.55, 0.0005);
        run(page.save(dock, false));
        QCOMPARE(s.sent("PATCH", "/pins/5").size(), 1);
        // The role has to be there before the area, because the area names this place as its
        // facility.
        QCOMPARE(s.sent("PATCH", "/pins/5").first().jsonObject().value("automation_role").toString(),
            QStringLiteral("facility"));
        const QJsonObject created = s.sent("POST", "/pins").first().jsonObject();
        // The title is made of the facility's title, the name of the role and a number counted
        // from 1.
        QCOMPARE(created.value("title").toString(), QStringLiteral("Plataforma · Zona de muelles 1"));
        QCOMPARE(created.value("facility_pin_id").toInt(), 5);
        // The area's own position is taken from its outline, so it has to lie inside it.
        QVERIFY(zoneContains({ created.value("lat").toDouble(), created.value("lng").toDouble() }, dock));
        QCOMPARE(page.selected()->value("id").toInt(), 100);
        // The new area is selected and the role stays on dock, the one it was saved with.
        QCOMPARE(page.role(), QStringLiteral("dock"));

        // The whole site: only the root's PATCH, with its own values and the new zone.
        page.setRole(QStringLiteral("facility"));
        run(page.save(square(40.43, -3.55, 0.002), false));
        // The last PATCH is the one to look at, since the first gave the root its role.
        const QJsonObject site = s.sent("PATCH", "/pins/5").last().jsonObject();
        // The notes travel with the zone, so saving the site does not lose them.
        QCOMPARE(site.value("notes").toString(), QStringLiteral("Puerta norte"));
        QCOMPARE(site.value("zone").toArray().size(), 4);
        QCOMPARE(s.sent("POST", "/pins").size(), 1);
        // The dock area and the site's zone, which belongs to the root itself.
        QCOMPARE(page.ownZones().size(), 2);

        // Removing the area archives it; removing the root's zone keeps the facility.
        page.choose(areas.first());
        run(page.remove(true));
        QCOMPARE(s.sent("POST", "/pins/100/archive").size(), 1);
        // After the removal nothing is selected, so a further action cannot reach the archived
        // area.
        QVERIFY(!page.selected());
        page.choose(page.root());
        run(page.remove(true));
        const QJsonObject cleared = s.sent("PATCH", "/pins/5").last().jsonObject();
        // isNull() is false for a missing key, so this proves that null was really sent. Without
        // the key the backend would keep the old zone.
        QVERIFY(cleared.value("zone").isNull());
        QCOMPARE(cleared.value("automation_role").toString(), QStringLiteral("facility"));
        QCOMPARE(zoneOwnershipSummary(2), QStringLiteral("Zonas propias: 2 · Zonas cercanas: gris"));
    }

    // The zone editor inside the facility areas is on screen while the areas page is the navigator's current page:
    // its trucks keep reading the fleet, and a page pushed over the areas takes it off screen.
    void facilityEditorInsideANavigator()
    {
        Signed s;
        const Foreground foreground;
        s.f.backend.on(
            "GET", "/pins", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray { facility }); });
        s.f.backend.on(
            "GET", "/fleet/vehicles", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        auto *navigator = new Navigator;
        const std::unique_ptr<QWidget> host(navigator->host());
        host->resize(900, 800);
        navigator->setRoot(new QWidget);
        auto *page = new FacilityAreasPage(s.f.api.get(), facility);
        auto pushed = navigator->push(page);
        // The editor may appear only once the places have been read, so both are waited for.
        QTRY_VERIFY(page->loaded() && page->editor());
        QVERIFY(pageActive(page->editor()));
        // Counts the fleet requests recorded so far; it is called anew each time a wait polls it.
        const auto reads = [&s]() { return s.sent("GET", "/fleet/vehicles").size(); };
        QTRY_VERIFY(reads() >= 1);
        const qsizetype first = reads();
        // One read could come from opening the page. A further one within three periods shows that
        // the timer is running.
        QTRY_VERIFY_WITH_TIMEOUT(reads() > first, 3 * ZoneFleetLayer::periodMs);
        auto covered = navigator->push(new QWidget);
        // The editor is a part of the areas page, so it must go inactive with the page around it
        // although nothing happened to the editor itself.
        QVERIFY(!pageActive(page->editor()));
        navigator->pop();
        QVERIFY(pageActive(page->editor()));
    }

    void sharedLocationsSearchAndFeed()
    {
        Signed s;
        QMutex lock;
        AnswerGate gate; // holds the answer for "ab" until the one for "abc" is shown
        // The handler gets its own holder of the gate. It blocks for "ab" alone, while other
        // requests are answered at once, so the answers can be made to arrive in the wrong order.
        s.f.backend.on("GET", "/pins", [&, hold = gate.holder()](const FakeRequest &r) {
            const QString search = r.query.value("search");
            if (search == "ab") {
                hold(r);
                return FakeResponse::json(200, QJsonArray { QJsonObject { { "id", 1 }, { "title", "old" } } });
            }
            if (!search.isEmpty())
                return FakeResponse::json(200, QJsonArray { QJsonObject { { "id", 2 }, { "title", "new" } } });
            return FakeResponse::json(200, QJsonArray {});
        });
        SharedLocationsPage page(s.f.api.get(), [](QJsonObject) {}, {});
        // The place searches alone (the page also reads the roadside trailers).
        const auto searches = [&s]() { return s.sent("GET", "/pins").size(); };
        page.searchPins(QStringLiteral(" a "));
        // Waits longer than the search delay; otherwise the zero below would only show that the
        // search had not started yet.
        QTest::qWait(SharedLocationsPage::searchDelayMs + 100);
        QCOMPARE(searches(), 0); // one letter: local matches only
        page.searchPins(QStringLiteral("ab"));
        // Waiting for this request before typing on makes sure that "ab" was really sent and not
        // replaced during the delay.
        QTRY_COMPARE(searches(), 1);
        page.searchPins(QStringLiteral("abc"));
        QTRY_COMPARE(searches(), 2);
        QTRY_COMPARE(page.listedPlaces().size(), 1);
        QCOMPARE(page.listedPlaces().first().value("title").toString(), QStringLiteral("new"));
        QVERIFY(gate.waitUntilHeld());
        gate.release(networkOf(s.f.api.get()));
        // Without this wait the last check could run before the late answer arrived and would
        // prove nothing.
        QVERIFY(gate.waitUntilReceived()); // the late answer for "ab" arrives and is dropped
        QCOMPARE(page.listedPlaces().first().value("title").toString(), QStringLiteral("new"));

        // Two identical answers rebuild once; areas and places without a position get no marker.
        const QJsonArray list { QJsonObject { { "id", 1 }, { "title", "A" }, { "lat", 40.4 }, { "lng", -3.7 } },
            QJsonObject { { "id", 2 }, { "title", "Area" }, { "lat", 40.4 }, { "lng", -3.7 }, { "facility_pin_id", 1 } },
            QJsonObject { { "id", 3 }, { "title", "Sin posición" }, { "lat", "x" }, { "lng", -3.7 } } };
        // The search is emptied first, so that no search text narrows the list, and the count is
        // taken after it, as emptying the search may rebuild too.
        page.searchPins(QString());
        const int before = page.rebuilds();
        page.accept(list);
        page.accept(list);
        QCOMPARE(page.rebuilds(), before + 1);
        // The area of a facility is left out, while the place without a position is still listed.
        // Only "A" has both a row and a marker.
        QCOMPARE(page.shownPlaces().size(), 2);
        QCOMPARE(page.markers()->markers().size(), 1);
        // A changed list redraws only the markers whose look changed: a new title keeps the picture, a parking
        // kind draws a new one.
        const qint64 picture = page.markers()->markers().first().pixmap.cacheKey();
        // Equal cache keys mean the very same picture, so the key shows whether a marker was drawn
        // again even if the result would look alike.
        QJsonArray renamed = list;
        QJsonObject first = renamed[0].toObject();
        first["title"] = "B";
        renamed[0] = first;
        page.accept(renamed);
        QCOMPARE(page.rebuilds(), before + 2);
        QCOMPARE(page.markers()->markers().first().pixmap.cacheKey(), picture);
        first["kind"] = "parking";
        renamed[0] = first;
        page.accept(renamed);
        // The kind decides the look of the marker, unlike the title, so here the old picture must
        // not be reused.
        QVERIFY(page.markers()->markers().first().pixmap.cacheKey() != picture);

        // Items that are not places are skipped; places that trade positions in the list keep their own ids.
        const QJsonObject seven { { "id", 7 }, { "title", "A" }, { "lat", 40.4 }, { "lng", -3.7 } };
        const QJsonObject eight { { "id", 8 }, { "title", "B" }, { "lat", 40.5 }, { "lng", -3.6 } };
        const auto keys = [&page]() {
            QStringList shown;
            for (const MapMarker &marker : page.markers()->markers())
                shown.append(marker.key);
            return shown;
        };
        page.accept(QJsonArray { seven, 5, eight });
        // The number 5 is dropped from the stored places too, so the positions of places and
        // markers do not drift apart.
        QCOMPARE(page.pins(), QJsonArray({ seven, eight }));
        QCOMPARE(keys(), QStringList({ "warehouse-pin:7", "warehouse-pin:8" }));
        page.accept(QJsonArray { eight, seven });
        // The markers follow the order of the new list, each with the key of its own place.
        QCOMPARE(keys(), QStringList({ "warehouse-pin:8", "warehouse-pin:7" }));
    }

    // The places map shows the trailers left at the roadside, read at once and again while it is on screen.
    void sharedLocationsShowRoadsideTrailers()
    {
        Signed s;
        const Foreground foreground;
        s.f.backend.on("GET", "/pins", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        s.f.backend.on("GET", "/roadside-trailers", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 3 }, { "trailer_plate", "R-1234" }, { "lat", 40.45 },
                    { "lng", -3.6 }, { "accuracy_m", 8 } } });
        });
        SharedLocationsPage page(s.f.api.get(), [](QJsonObject) {}, {});
        // The layer has to exist and also be on the map: markers in a layer that was never added
        // would not be drawn.
        QVERIFY(page.roadsideTrailers());
        QVERIFY(page.map()->layers().contains(page.roadsideTrailers()));
        QTRY_COMPARE(page.roadsideTrailers()->markers().size(), 1);
        // The prefix keeps a trailer's key apart from that of a place with the same id.
        QCOMPARE(page.roadsideTrailers()->markers().first().key, QStringLiteral("roadside-3"));
    }

    void sharedLocationsMarkersFollowTheirPlaces()
    {
        // There is no client here: places come in through accept and photos through the cache, so
        // no answer from a backend can disturb the pictures.
        SharedLocationsPage page(nullptr, [](QJsonObject) {}, {});
        const QJsonObject plain { { "id", "x7" }, { "title", "A" }, { "lat", 40.4 }, { "lng", -3.7 } };
        const QJsonObject parking { { "id", 8 }, { "kind", "parking" }, { "title", "P" }, { "lat", 40.5 },
            { "lng", -3.6 } };
        const QJsonObject photo { { "id", 9 }, { "title", "F" }, { "lat", 40.45 }, { "lng", -3.65 },
            { "has_photo", true }, { "photo_version", 1 } };
        // Pairs each marker's key with the identity of its picture, in drawing order, so one
        // comparison covers order, keys and reuse.
        const auto shown = [&page]() {
            QList<QPair<QString, qint64>> markers;
            for (const MapMarker &marker : page.markers()->markers())
                markers.append({ marker.key, marker.pixmap.cacheKey() });
            return markers;
        };
        page.accept(QJsonArray { plain, parking, photo });
        const auto first = shown();
        QCOMPARE(first.size(), 3);
        // Places that trade positions, one renamed, keep their own pictures and keys, in the new order.
        QJsonObject renamed = plain;
        renamed["title"] = "B";
        page.accept(QJsonArray { photo, renamed, parking });
        // The new list is photo, plain, parking, which were at 2, 0 and 1 before. The rename does
        // not count, since the title is not part of the picture.
        QCOMPARE(shown(), QList({ first[2], first[0], first[1] }));
        // Fewer places and more again: the places that stayed keep their pictures.
        page.accept(QJsonArray { parking });
        QCOMPARE(shown(), QList({ first[1] }));
        page.accept(QJsonArray { photo, renamed, parking });
        QCOMPARE(shown().size(), 3);
        // Only the parking stayed in the list all the time, so only its picture is required to be
        // the old one.
        QCOMPARE(shown()[2], first[1]);
        // A place listed twice, once where it was: both markers are drawn.
        page.accept(QJsonArray { plain, parking });
        // The second entry takes the position where the parking was before and the first one the
        // position of another place; neither may end up without a picture.
        page.accept(QJsonArray { parking, parking });
        QCOMPARE(shown().size(), 2);
        for (const MapMarker &marker : page.markers()->markers()) {
            QCOMPARE(marker.key, QStringLiteral("warehouse-pin:8"));
            QVERIFY(!marker.pixmap.isNull());
        }
        page.accept(QJsonArray { photo, renamed, parking });

        // The photo arriving redraws its marker alone; dropped from the cache, the marker goes back to the fallback.
        const auto before = shown();
        const QByteArray bytes = png();
        // The loader gives its bytes to the inner coroutine as a parameter, which is copied into
        // the coroutine's frame and so outlives the temporary lambda.
        page.photoCache()->get(
            QStringLiteral("9"), [bytes]() { return [](QByteArray b) -> QCoro::Task<QByteArray> { co_return b; }(bytes); },
            {});
        QTRY_VERIFY(shown()[0].second != before[0].second);
        const auto withPhoto = shown();
        // The photo's place comes first in the list, so mid(1) stands for the other two, which
        // must not be redrawn.
        QCOMPARE(withPhoto.mid(1), before.mid(1));
        page.photoCache()->forget(QStringLiteral("9"));
        // Forgetting a photo does not by itself show on the map in this test; setting the empty
        // search again makes the page bring its markers up to date.
        page.searchPins(QString());
        QVERIFY(shown()[0].second != withPhoto[0].second);
        QCOMPARE(shown().mid(1), before.mid(1));
    }

    // Every map page shows its credits in the bottom right corner, 4 pixels from both edges.
    void creditsAtTheBottomRight_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("places") << "places";
        QTest::newRow("zone editor") << "zone";
        QTest::newRow("pin position") << "pin";
    }
    void creditsAtTheBottomRight()
    {
        QFETCH(QString, kind);
        std::unique_ptr<QWidget> page;
        if (kind == QLatin1String("places")) {
            page = std::make_unique<SharedLocationsPage>(
                nullptr, [](QJsonObject) {}, nullptr);
        } else if (kind == QLatin1String("zone")) {
            ZoneEditorOptions options;
            options.pinPosition = LatLng { 40.4168, -3.7038 };
            page = std::make_unique<ZoneEditorPage>(options);
        } else {
            PinPositionPage::Options options;
            options.initialPosition = LatLng { 40.4168, -3.7038 };
            page = std::make_unique<PinPositionPage>(options);
        }
        page->resize(900, 700);
        page->show();
        MapView *map = page->findChild<MapView *>();
        QVERIFY(map);
        // The layout needs a moment after show(), and until the map has its size the position of
        // the credits means nothing.
        QTRY_VERIFY(map->width() > 300);
        auto *credits = map->findChild<MapImageryAttribution *>();
        QVERIFY(credits);
        // QRect::right() is the last pixel inside, x + width - 1, so 1 is added to get the edge.
        // The height below is compared in the same way.
        QTRY_COMPARE(credits->geometry().right() + 1, map->width() - 4);
        QCOMPARE(credits->geometry().bottom() + 1, map->height() - 4);
    }

    // One parking pin on every map: the places' markers, the pin position page and the recorded route draw the same
    // teardrop, filled with its blue gradient, with its tip at the middle of its bottom edge.
    void oneParkingPin()
    {
        // The scale 1.0 makes one image pixel equal one unit on the map, so sizes and pixel
        // positions can be compared directly.
        const QImage pin = parkingMapPin(parkingMapPinSize, std::nullopt, 1.0).toImage();
        QCOMPARE(pin.size(), QSize(48, 56));
        const QJsonObject parking { { "id", 7 }, { "kind", "parking" }, { "lat", 40.4 }, { "lng", -3.7 } };
        const std::optional<MapMarker> marker = warehousePinMarker(parking, std::nullopt, 1.0);
        QVERIFY(marker);
        QCOMPARE(marker->pixmap.toImage(), pin);
        QCOMPARE(marker->size, QSizeF(48, 56));
        // The recorded route uses a smaller size, so it is compared with the same drawing made at
        // 34 and not with the pin above.
        QCOMPARE(routeParkingPixmap(1.0).toImage(), parkingMapPin(34, std::nullopt, 1.0).toImage());

        PinPositionPage::Options options;
        options.initialPosition = LatLng { 40.4168, -3.7038 };
        options.parkingMode = true;
        PinPositionPage page(options);
        page.choose(LatLng { 40.4168, -3.7038 });
        MarkerLayer *layer = nullptr;
        // The page has several layers, so the one wanted is found by its type and by having a
        // marker.
        for (MapLayer *candidate : page.map()->layers()) {
            if (auto *markers = qobject_cast<MarkerLayer *>(candidate); markers && !markers->markers().isEmpty())
                layer = markers;
        }
        QVERIFY(layer);
        // Images of different formats do not compare as equal even if they look the same, so the
        // format is matched first.
        QCOMPARE(layer->markers().first().pixmap.toImage().convertToFormat(pin.format()), pin);

        // The gradient runs from a lighter blue at the top left to a darker one at the bottom right.
        const QColor upper = pin.pixelColor(16, 14);
        const QColor lower = pin.pixelColor(32, 38);
        // Strong blue with little red. This also prepares the letter count below, where a high red
        // value can only be white.
        QVERIFY2(upper.blue() > 200 && upper.red() < 80, qPrintable(upper.name()));
        QVERIFY(lower.blue() < upper.blue() && lower.green() < upper.green());
        // The middle column, x = 24 of 48, six rows above the bottom edge.
        QVERIFY(pin.pixelColor(24, 50).alpha() > 0); // the tip
        // The bottom left corner is empty, so the shape really narrows to a tip and is not a
        // filled rectangle.
        QCOMPARE(pin.pixelColor(1, 54).alpha(), 0);
        int letter = 0; // white pixels of the "P" inside the body
        // The square from 12 to 35 in both directions has 576 pixels. Each white one adds 1, as
        // true counts as 1; asking for more than 40 leaves room for differences in fonts and
        // smoothing.
        for (int y = 12; y < 36; ++y) {
            for (int x = 12; x < 36; ++x)
                letter += pin.pixelColor(x, y).red() > 230;
        }
        QVERIFY(letter > 40);
    }

    void pinPositionTaps()
    {
        Signed s;
        QStringList reported;
        PinPositionPage::Options options;
        options.initialPosition = LatLng { 40.4168, -3.7038 };
        options.api = s.f.api.get();
        options.onAddressChanged = [&](QString text) { reported.append(text); };
        PinPositionPage page(options);
        page.chooseAddress(QJsonObject { { "address", "Calle Mayor 1" }, { "lat", 40.4168 }, { "lng", -3.7038 } });
        // This address has no usable position, so it is ignored as a whole: its text is not
        // reported either.
        page.chooseAddress(QJsonObject { { "address", "Sin punto" }, { "lat", "x" } });
        QCOMPARE(reported, QStringList { "Calle Mayor 1" });
        // 40 m north keeps the address, 60 m north drops it.
        page.choose(LatLng { 40.4168 + 40 / 111034.0, -3.7038 });
        // 111034 is the length in metres of a degree of latitude here, so 40 m is about 0.00036
        // degrees. No new report means that the address still holds.
        QCOMPARE(reported.size(), 1);
        // The distance is measured from the address and not from the last tap: this point is only
        // 20 m from the previous one but 60 m from the address.
        page.choose(LatLng { 40.4168 + 60 / 111034.0, -3.7038 });
        // An empty text tells the listener that the address no longer fits.
        QCOMPARE(reported.last(), QString());
        QCOMPARE(page.position().lat, 40.4168 + 60 / 111034.0);
    }

    void zoneEditorDrawing()
    {
        Signed s;
        ZoneEditorOptions options;
        options.api = s.f.api.get();
        options.pinPosition = LatLng { 40.4168, -3.7038 };
        options.requirePin = true;
        options.allowExitMark = true;
        ZoneEditorPage page(options);
        page.resize(900, 800);
        page.show();
        // Screen points are turned into coordinates by the map's camera, so the map must have its
        // real size first.
        QTRY_VERIFY(page.map()->width() > 300);
        // Freehand: 256 points become 129, then the new point is appended.
        page.setMode(ZoneDrawingMode::Freehand);
        ZonePoints many;
        for (int i = 0; i < 256; ++i)
            many.append(page.map()->camera().screenToLatLng(QPointF(10 + i, 10 + (i % 2) * 5)));
        // The points are set directly because drawing them one at a time would trigger the
        // thinning on the way.
        page.setPointsForTesting(many, false);
        page.add(QPointF(100, 200));
        // 128 even points and the last one make 129; the new one is number 130.
        QCOMPARE(page.points().size(), 130);
        // Lines: the 513th point is refused; undo and close make it savable.
        page.setMode(ZoneDrawingMode::Lines);
        ZonePoints full;
        // A grid of 32 columns and 16 rows, 20 pixels apart, from (20, 20) to (640, 320), gives
        // 512 different points within the map.
        for (int i = 0; i < 512; ++i)
            full.append(page.map()->camera().screenToLatLng(QPointF(20 + (i % 32) * 20, 20 + (i / 32) * 20)));
        page.setPointsForTesting(full, false);
        page.add(QPointF(850, 750));
        QCOMPARE(page.points().size(), 512);
        QCOMPARE(page.errorText(), QStringLiteral("Cierra el contorno para guardar la zona."));
        // Undo makes room below the limit, so the message about it has to go too.
        page.undo();
        QVERIFY(page.errorText().isEmpty());
        page.closeOutline();
        QVERIFY(page.closed());
        // A small triangle away from the pin: closing on the first point, then refused for the pin.
        page.clearPoints();
        page.tap(QPointF(50, 50));
        page.tap(QPointF(150, 50));
        page.tap(QPointF(100, 52)); // only 2 points: a tap near the first adds a point
        QCOMPARE(page.points().size(), 3);
        // This is about 2 pixels from the first point. With three points an outline is possible,
        // so the tap closes it instead of adding a fourth.
        page.tap(QPointF(52, 51));
        QVERIFY(page.closed());
        // The outline is closed and has an inside, so the missing pin is the only thing left to
        // refuse.
        run(page.save());
        QCOMPARE(page.errorText(), QStringLiteral("La zona debe incluir el pin de la empresa."));
        // The exit chip sets the mark; drawing chips restore the opening value; moving the map keeps it.
        page.setMode(ZoneDrawingMode::Exit);
        QVERIFY(page.exitMark());
        page.setMode(ZoneDrawingMode::Move);
        QVERIFY(page.exitMark());
        page.setMode(ZoneDrawingMode::Lines);
        QVERIFY(!page.exitMark());
        // Undo also works on a closed outline: it opens it and takes away the last of the three
        // points.
        page.undo();
        QVERIFY(!page.closed());
        QCOMPARE(page.points().size(), 2);
    }

    void zoneEventRows_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enters");
        // A site event does not fall back to the label, so without a company name the title ends
        // after the separator. The dock row below does use the label.
        QTest::newRow("site enter without names") << QJsonObject { { "kind", "site_enter" }, { "label", "L" } }
                                                  << "Entrada recinto · " << true;
        QTest::newRow("dock enter label") << QJsonObject { { "kind", "dock_enter" }, { "label", "L" } }
                                          << "Entrada muelle · L" << true;
        // The company name wins over the title, and the waiting role turns the arrival into one at
        // a parking.
        QTest::newRow("waiting arrival") << QJsonObject { { "kind", "arrival" }, { "area_role", "waiting" },
            { "company_name", "C" }, { "title", "T" } } << "Llegada parking · C" << true;
        QTest::newRow("arrival") << QJsonObject { { "kind", "arrival" }, { "title", "T" } } << "Llegada a T" << true;
        QTest::newRow("departure") << QJsonObject { { "kind", "departure" }, { "title", "T" } } << "Salida de T" << false;
        // A kind that is not known reads as a departure, and the label stands in for the missing
        // title.
        QTest::newRow("unknown kind") << QJsonObject { { "kind", "x" }, { "label", "L" } } << "Salida de L" << false;
        QTest::newRow("site exit") << QJsonObject { { "kind", "site_exit" }, { "company_name", "C" } }
                                   << "Salida recinto · C" << false;
    }
    void zoneEventRows()
    {
        QFETCH(QJsonObject, event);
        QFETCH(QString, title);
        QFETCH(bool, enters);
        QCOMPARE(zoneEventTitle(event), title);
        // The direction is asked for separately from the title, so it does not depend on the
        // language of the text.
        QCOMPARE(zoneEventEnters(event), enters);
    }

    void zoneEventTimesAndFleetDetails()
    {
        const QJsonObject event { { "plate", "1234ABC" }, { "occurred_at", "2026-05-04T08:05:00Z" } };
        QCOMPARE(zoneEventSubtitle(event), QStringLiteral("1234ABC · 4 may 2026 10:05")); // Madrid in May: UTC+2
        UiStrings::currentLanguage = QStringLiteral("en");
        // The language changes only how the month is written; the time stays that of Madrid.
        QCOMPARE(zoneEventSubtitle(event), QStringLiteral("1234ABC · 4 May 2026 10:05"));
        UiStrings::currentLanguage = QStringLiteral("es");
        // A time that cannot be read leaves its part empty, while the plate and the separator
        // stay.
        QCOMPARE(zoneEventSubtitle(QJsonObject { { "plate", "P" }, { "occurred_at", "nope" } }), QStringLiteral("P · "));
        // A truck without a last position shows a dash in place of the time.
        QCOMPARE(ZoneFleetLayer::detailsText(QJsonObject { { "plate", "P" } }), QStringLiteral("P\nÚltima señal —"));
        // Only the hour is shown, again in Madrid time: 05:05 UTC is 07:05 there in May.
        QCOMPARE(ZoneFleetLayer::detailsText(QJsonObject { { "plate", "P" },
                     { "last_position", QJsonObject { { "recorded_at", "2026-05-04T05:05:00Z" } } } }),
            QStringLiteral("P\nÚltima señal 07:05"));
    }
};

// The pages are widgets and need a QApplication, which QTEST_MAIN creates when the test is built
// with Qt Widgets.
QTEST_MAIN(MapsPagesTest)
#include "test_maps_pages.moc"
