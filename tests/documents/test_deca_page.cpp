/*
 * Drives the DeCA page in a real, shown window against a fake backend and checks what a person
 * would see and what is sent. A test registers its answers first, then opens the page, waits until
 * loading ends and acts on widgets found by object name. Trip documents and manual ones share the
 * page but differ in path, in locked fields and in the request id, so both modes are covered.
 * Requests are counted as well, since several rules are about sending nothing or sending once.
 */
#include "api/api_test_support.h"
#include "platform/navigator.h"
#include "quorvane/documents/deca_page.h"
#include "quorvane/documents/deca_records.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/field_reveal.h"
#include "support/held_answer.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// A shown window with a navigator and a client signed in as member 12.
struct PageFixture : ApiFixture
{
    // The host fills the window without margins, so positions mapped to the window and the
    // window's height can be compared directly. The layout makes the window the host's parent. As
    // a member of the derived struct, the window is destroyed before the client in the base, so
    // pages go before the client they point to.
    PageFixture()
    {
        signIn(tokenExpiringIn(3600, QStringLiteral("12")));
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        navigator->setRoot(new QWidget);
        window.resize(700, 800);
        window.show();
    }

    // An absent root in manual mode means a document that has not been issued yet. The navigator
    // holds the page after the push; tests use the returned pointer only while the fixture lives.
    DeCAPage *open(QJsonObject trip, bool manual = false, std::optional<QString> root = std::nullopt)
    {
        auto *page = new DeCAPage(api.get(), std::move(trip), manual, std::move(root), QStringLiteral("33"));
        navigator->push(page);
        return page;
    }

    // The search covers the whole window and not just the given widget, so sheets and forms placed
    // outside the page are found too. Widgets that exist but are hidden are skipped. Null thus
    // means "not on screen", whether the widget is hidden or was never made, and the negative
    // checks depend on that.
    template<typename T = QWidget> T *visible(QWidget *root, const QString &name) const
    {
        for (T *widget : root->window()->findChildren<T *>(name))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }

    QWidget window;
    Navigator *navigator = nullptr;
};

// Serves both as the proposed draft and as the data of an issued version. Origin and destination
// are left out: a trip supplies them, and openManualForm adds them for a manual document. The null
// trailer plate is deliberate, since the sent record must carry it as null.
QJsonObject draftAnswer()
{
    return QJsonObject { { "fields",
        QJsonObject { { "driver_name", "Pedro Gil" }, { "driver_identity_number", "12345678Z" },
            { "contractual_shipper_name", "Frutas del Ebro" }, { "contractual_shipper_tax_id", "B50123456" },
            { "contractual_shipper_address", "Calle Mayor 12" }, { "actual_carrier_name", "Transportes Demo" },
            { "actual_carrier_tax_id", "B99000001" }, { "cargo_description", "Fruta" }, { "tractor_plate", "1234LKM" },
            { "cargo_weight_kg", 1200 }, { "trailer_plate", QJsonValue::Null } } } };
}

// The bounding box of the dark pixels of an image.
QRect darkArea(const QImage &image)
{
    // Starts as a null rectangle, which adds nothing when united with the first dark pixel. An
    // image without dark pixels therefore gives width 0 and fails the caller's minimum size.
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                area |= QRect(x, y, 1, 1);
    return area;
}

} // namespace

class DecaPageTest : public QObject
{
    Q_OBJECT

private slots:
    // The application's look and font size, so that widths are measured as the user sees them.
    void initTestCase() { AppTheme::apply(*qApp); }

    void aTripWithoutDecaOffersOnlyTheFirstIssue()
    {
        PageFixture f;
        f.backend.on(
            "GET", "/trips/{id}/deca", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        DeCAPage *page = f.open(QJsonObject { { "id", 7 } });
        QTRY_VERIFY(!page->loading());
        QVERIFY(f.visible(page, "deca-empty"));
        QVERIFY(f.visible(page, "deca-create"));
        QVERIFY(!f.visible(page, "deca-other-shipment"));
        // One request is expected: showing the empty state must not cause the list to be read
        // again.
        QCOMPARE(f.count("GET", "/trips/7/deca"), 1);
    }

    void aManualPageWithoutRootSendsNothing()
    {
        PageFixture f;
        DeCAPage *page = f.open(QJsonObject {}, true);
        QTRY_VERIFY(!page->loading());
        QVERIFY(f.visible(page, "deca-create"));
        auto *text = f.visible<QLabel>(page, "deca-empty-text");
        QVERIFY(text && text->text().startsWith(QStringLiteral("Documento manual")));
        // Without a root there is no list to ask for, so loading has to end by itself. The total
        // covers each path and method, not just the manual ones.
        QCOMPARE(f.backend.requestCount(), 0);
    }

    void theQrSheetOpensOnlyForSecureTargets_data()
    {
        QTest::addColumn<int>("windowHeight");
        QTest::newRow("tall window") << 800;
        // At half the height the sheet has to give way somewhere, and it may do so neither by
        // pushing its button out of the window nor by cutting the code.
        QTest::newRow("short window") << 400;
    }

    void theQrSheetOpensOnlyForSecureTargets()
    {
        QFETCH(int, windowHeight);
        PageFixture f;
        f.window.resize(700, windowHeight);
        f.backend.on(
            "GET", "/trips/{id}/deca", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        DeCAPage *page = f.open(QJsonObject { { "id", 7 } });
        QTRY_VERIFY(!page->loading());
        // A plain http address must be refused even though the record is otherwise complete. The
        // next call passes an https one under public_url, so both keys are exercised.
        page->showQR(QJsonObject { { "revision", 1 }, { "download_url", "http://example.com/a.pdf" } });
        // Something that must not appear cannot be waited for, so the event loop gets a moment to
        // show a sheet before its absence is checked.
        QTest::qWait(50);
        QVERIFY(!f.visible(page, "deca-qr-sheet"));
        // A signed public link, as long as real ones are: a larger code than a short address gives.
        page->showQR(QJsonObject { { "revision", 3 },
            { "public_url", "https://docs.example.com/public/deca/3-7?token=0f5c2b1e8d7a4c1b9e2f3a4b5c6d7e8f9a0b1c2d" } });
        QTRY_VERIFY(f.visible(page, "deca-qr-sheet"));
        // The whole sheet stays inside the window, its button included.
        auto *open = f.visible<QPushButton>(page, "deca-qr-open");
        // Before the layout has run the button may still sit at the top, where the check of its
        // lower edge would pass without meaning anything.
        QTRY_VERIFY(open->mapTo(&f.window, QPoint(0, 0)).y() > 0); // laid out
        QTRY_VERIFY2(open->mapTo(&f.window, QPoint(0, open->height())).y() <= f.window.height(),
            qPrintable(QStringLiteral("button ends at %1 in a window of %2")
                           .arg(open->mapTo(&f.window, QPoint(0, open->height())).y())
                           .arg(f.window.height())));
        // The code is drawn whole: its dark modules span a square, never a band cut off at the top and bottom.
        const QRect code = darkArea(f.visible(page, "deca-qr-image")->grab().toImage());
        QVERIFY2(std::abs(code.width() - code.height()) <= 2 && code.width() >= 100,
            qPrintable(QStringLiteral("%1 x %2").arg(code.width()).arg(code.height())));
    }

    void theFormChecksTheReviewFirstAndMarksTheServersFields()
    {
        PageFixture f;
        f.backend.on(
            "GET", "/trips/{id}/deca", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        f.backend.on("GET", "/trips/{id}/deca/draft",
            [](const FakeRequest &) { return FakeResponse::json(200, draftAnswer()); });
        // The answer has the shape of a validation error: loc leads through body and fields to the
        // key of the field, which the form has to turn into that field's caption.
        f.backend.on("POST", "/trips/{id}/deca", [](const FakeRequest &) {
            return FakeResponse::json(422,
                QJsonObject { { "detail",
                    QJsonArray { QJsonObject { { "loc", QJsonArray { "body", "fields", "cargo_weight_kg" } },
                        { "msg", "Peso no válido" }, { "type", "value_error" } } } } });
        });
        DeCAPage *page = f.open(QJsonObject { { "id", 7 }, { "origin", "Zaragoza" }, { "destination", "Barcelona" },
            { "scheduled_at", "2019-02-03T08:00:00Z" } });
        QTRY_VERIFY(!page->loading());
        page->showIssueForm();
        QPushButton *submit = nullptr;
        // The form needs the draft from the backend, so its button is waited for.
        QTRY_VERIFY((submit = f.visible<QPushButton>(page, "deca-submit")));
        // Origin and destination come from the trip; the driver fields are locked in trip mode.
        QCOMPARE(f.visible<QLineEdit>(page, "deca-input-origin")->text(), QStringLiteral("Zaragoza"));
        QVERIFY(f.visible<QLineEdit>(page, "deca-input-driver_name")->isReadOnly());
        QCOMPARE(f.visible<QLineEdit>(page, "deca-input-cargo_weight_kg")->text(), QStringLiteral("1200"));
        // Every field shows its caption above it, the saved-business and saved-plate ones too.
        const QList<QFrame *> frames = page->window()->findChildren<QFrame *>("deca-field");
        int captioned = 0;
        for (QFrame *frame : frames) {
            // The key ties a frame to its label. Frames without one are passed over and not
            // counted.
            const QString key = frame->property("fieldKey").toString();
            if (key.isEmpty())
                continue;
            auto *caption = frame->findChild<QLabel *>("deca-caption");
            QVERIFY2(caption && caption->isVisible() && caption->text() == decaFieldLabel(key), qPrintable(key));
            ++captioned;
        }
        // The loop alone would also pass if no frames were found, so the number is fixed. Adding
        // or removing a field of the form means changing it here.
        QCOMPARE(captioned, 26);
        // The fields fit the form's width: nothing is cut off at the right, no sideways scrolling.
        auto *form = f.visible(page, "deca-issue-form");
        auto *scroll = form->findChild<QScrollArea *>();
        QTRY_VERIFY2(scroll->widget()->width() <= scroll->viewport()->width(),
            qPrintable(QStringLiteral("%1 in %2").arg(scroll->widget()->width()).arg(scroll->viewport()->width())));

        // Without the review box only the review error shows and nothing is sent.
        f.visible<QLineEdit>(page, "deca-input-tractor_plate")->clear();
        submit->click();
        QTRY_VERIFY(f.visible(page, "deca-review-error"));
        QVERIFY(!f.visible(page, "deca-form-error"));
        QCOMPARE(f.count("POST", "/trips/7/deca"), 0);

        // The review box is ticked by clicking its (wrapping) text.
        auto *reviewed = f.visible<QCheckBox>(page, "deca-reviewed");
        // A check box does not wrap its own text, so the text is a separate label beside it.
        // Clicking there has to tick the box, and ticking must take the review error away at once.
        QTest::mouseClick(reviewed->parentWidget()->findChild<QLabel *>(), Qt::LeftButton);
        QVERIFY(reviewed->isChecked());
        QVERIFY(!f.visible(page, "deca-review-error"));
        submit->click();
        QLabel *error = nullptr;
        QTRY_VERIFY((error = f.visible<QLabel>(page, "deca-form-error")));
        QVERIFY(error->text().contains(QStringLiteral("Matrícula tractora")));
        QCOMPARE(f.count("POST", "/trips/7/deca"), 0);
        // The first field to correct has the focus, in view, with the message right under it.
        auto *tractor = f.visible<QLineEdit>(page, "deca-input-tractor_plate");
        QLabel *line = nullptr;
        // The line under the field repeats the form's message, so it is compared with that one and
        // not with a fixed text.
        QTRY_VERIFY((line = fieldErrorLine(form)) && line->isVisible());
        QCOMPARE(line->text(), error->text());
        // The cast gives both sides the same pointer type, which QTRY_COMPARE requires.
        QTRY_COMPARE(tractor->window()->focusWidget(), static_cast<QWidget *>(tractor));
        for (QWidget *shown : { static_cast<QWidget *>(tractor), static_cast<QWidget *>(line) }) {
            // Each rectangle is mapped into the viewport and must lie in it completely; a field or
            // message that is half scrolled away fails.
            const QRect inView(shown->mapTo(scroll->viewport(), QPoint(0, 0)), shown->size());
            QVERIFY(scroll->viewport()->rect().contains(inView));
        }

        f.visible<QLineEdit>(page, "deca-input-tractor_plate")->setText("1234LKM");
        submit->click();
        QTRY_COMPARE(f.count("POST", "/trips/7/deca"), 1);
        // The server's loc ended in cargo_weight_kg, and the message names the field by its
        // Spanish caption.
        QTRY_VERIFY(error->text().contains(QStringLiteral("Peso en kg (si se conoce)")));
        const QJsonObject body = f.backend.requests().last().jsonObject();
        QCOMPARE(body.value("shipment_ref").toString(), QStringLiteral("principal"));
        // A request id belongs to manual documents; a trip's record goes out without one.
        QVERIFY(!body.contains("request_id"));
        // The key has to be present with null. A missing key would read as undefined, for which
        // isNull() is false, so leaving the plate out fails here too.
        QVERIFY(body.value("fields").toObject().value("trailer_plate").isNull());
        // A trip day before the picker's first day is clamped when the picker opens; the record keeps the trip's.
        QCOMPARE(body.value("fields").toObject().value("transport_date").toString(), QStringLiteral("2019-02-03"));
        // After a refusal the form must be ready for another try, with neither the button nor the
        // page left busy.
        QTRY_VERIFY(submit->isEnabled());
        QVERIFY(!page->busy());
    }

    // A refresh overtaken by a later one is dropped when its answer comes last.
    void aStaleRefreshIsDropped()
    {
        PageFixture f;
        HeldAnswer held(f.backend, "GET", "/trips/{id}/deca",
            FakeResponse::json(200, QJsonArray { QJsonObject { { "id", "1" }, { "revision", 1 } } }));
        DeCAPage *page = f.open(QJsonObject { { "id", 7 } });
        // The first request has to be inside the held handler before the route gets its new
        // answer; otherwise it could pick up version 2 itself and nothing would be stale.
        QVERIFY(held.waitUntilHeld());
        f.backend.on("GET", "/trips/{id}/deca", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "id", "2" }, { "revision", 2 } } });
        });
        // A version issued meanwhile (a write: the next read is a request of its own), then the refresh after it.
        f.backend.on("POST", "/trips/{id}/deca", [](const FakeRequest &) {
            return FakeResponse::json(201, QJsonObject { { "id", "2" }, { "revision", 2 } });
        });
        run(f.api->post("/trips/7/deca", QJsonObject {}));
        page->refresh();
        QTRY_VERIFY(!page->loading() && page->documents().size() == 1);
        QCOMPARE(page->documents().first().value("id").toString(), QStringLiteral("2"));
        held.release(networkOf(api(f)));
        // The old answer must have reached the client before the list is checked again. Without
        // this wait the check would pass simply because version 1 had not come back yet.
        QVERIFY(held.waitUntilReceived());
        QCOMPARE(page->documents().first().value("id").toString(), QStringLiteral("2"));
        // Dropping an answer must not leave the page in its loading state.
        QVERIFY(!page->loading());
    }

    // The banner shows when the driver's or carrier's data of the draft differ from the current version's.
    void theChangeBannerShowsChangedProfileData_data()
    {
        QTest::addColumn<QString>("draftName");
        QTest::addColumn<bool>("banner");
        // The issued version is draftAnswer(), which has this very driver name. It also has
        // carrier data that the draft of this test lacks, and still no banner is expected: a field
        // missing from the draft does not count as a change.
        QTest::newRow("the same data") << "Pedro Gil" << false;
        QTest::newRow("a renamed driver") << "Pedro Gil Sanz" << true;
    }

    void theChangeBannerShowsChangedProfileData()
    {
        QFETCH(QString, draftName);
        QFETCH(bool, banner);
        PageFixture f;
        f.backend.on("GET", "/trips/{id}/deca", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "id", "1" }, { "revision", 1 } } });
        });
        f.backend.on("GET", "/trips/{id}/deca/draft", [draftName](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "fields", QJsonObject { { "driver_name", draftName } } } });
        });
        f.backend.on("GET", "/trips/{id}/deca/1/data", [](const FakeRequest &) { return FakeResponse::json(200, draftAnswer()); });
        DeCAPage *page = f.open(QJsonObject { { "id", 7 } });
        // The comparison needs the issued version's data as well as the draft, so the test waits
        // until that request has been made too.
        QTRY_VERIFY(!page->loading() && f.count("GET", "/trips/7/deca/1/data") == 1);
        QTRY_COMPARE(f.visible(page, "deca-profile-changed") != nullptr, banner);
    }

    // A manual document's root is the answer's root_id, else its id; an answer with neither is an error.
    void theManualRootComesFromTheAnswer_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("root");
        // root_id wins over id when both are there, and a number is turned into text: 90 gives
        // "90" and 91 is ignored.
        QTest::newRow("root_id") << QJsonObject { { "root_id", 90 }, { "id", 91 } } << "90";
        QTest::newRow("id") << QJsonObject { { "id", "80" } } << "80";
        QTest::newRow("neither") << QJsonObject { { "revision", 1 } } << QString();
    }

    void theManualRootComesFromTheAnswer()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, root);
        PageFixture f;
        f.backend.on("POST", "/manual-deca", [answer](const FakeRequest &) { return FakeResponse::json(201, answer); });
        // Once the root is known the page can read the versions under it, so that path has an
        // answer ready, an empty list.
        f.backend.on("GET", "/manual-deca/{root}", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        DeCAPage *page = f.open(QJsonObject {}, true);
        QPushButton *submit = openManualForm(f, page);
        submit->click();
        QTRY_COMPARE(f.count("POST", "/manual-deca"), 1);
        if (root.isEmpty()) {
            QLabel *error = nullptr;
            QTRY_VERIFY((error = f.visible<QLabel>(page, "deca-form-error")));
            QVERIFY(error->text().contains(QStringLiteral("La respuesta del servidor no identifica el documento.")));
            // A success status alone is not enough. Without an id the page must keep its root
            // unset and not invent an empty one, since later paths are built from it.
            QVERIFY(!page->rootId());
        } else {
            QTRY_COMPARE(page->rootId().value_or(QString()), root);
        }
    }

    // One manual form sent again after a failed send carries the same request id: the backend adds one version.
    void aManualFormSentAgainKeepsItsRequestId()
    {
        PageFixture f;
        f.backend.on("POST", "/manual-deca", [](const FakeRequest &) {
            return FakeResponse::json(500, QJsonObject { { "detail", "Error interno" } });
        });
        DeCAPage *page = f.open(QJsonObject {}, true);
        QPushButton *submit = openManualForm(f, page);
        submit->click();
        QTRY_COMPARE(f.count("POST", "/manual-deca"), 1);
        QLabel *error = nullptr;
        QTRY_VERIFY((error = f.visible<QLabel>(page, "deca-form-error")));
        // A click on a disabled button does nothing, so the second send has to wait until the
        // first has released the form.
        QTRY_VERIFY(submit->isEnabled());
        submit->click();
        QTRY_COMPARE(f.count("POST", "/manual-deca"), 2);
        QList<QString> ids;
        // The log also holds the request for the draft, so only the POST requests are taken.
        for (const FakeRequest &r : f.backend.requests())
            if (r.method == "POST")
                ids << r.jsonObject().value("request_id").toString();
        QCOMPARE(ids.size(), 2);
        QCOMPARE(ids.at(1), ids.at(0));
        // Two missing ids would be equal as well; the fixed length of 32 characters shows that a
        // real one was sent.
        QCOMPARE(ids.first().size(), 32);
    }

private:
    static QuorvaneApi *api(PageFixture &f) { return f.api.get(); }

    // Opens a manual page's issue form from a complete draft and ticks its review box; the form's submit button.
    static QPushButton *openManualForm(PageFixture &f, DeCAPage *page)
    {
        // A manual document has no trip to supply origin and destination, so they are added to the
        // draft. The nested object taken out of a QJsonObject is a copy: it has to be put back
        // after the change, or the answer would go out without them.
        f.backend.on("GET", "/manual-deca/draft", [](const FakeRequest &) {
            QJsonObject answer = draftAnswer();
            QJsonObject fields = answer.value("fields").toObject();
            fields.insert("origin", "Zaragoza");
            fields.insert("destination", "Barcelona");
            answer.insert("fields", fields);
            return FakeResponse::json(200, answer);
        });
        // Buttons are counted before the form opens, so that one left from an earlier form in the
        // same window is not mistaken for the new one.
        const int before = page->window()->findChildren<QPushButton *>("deca-submit").size();
        page->showIssueForm();
        QPushButton *submit = nullptr;
        const auto found = [&]() {
            const QList<QPushButton *> all = page->window()->findChildren<QPushButton *>("deca-submit");
            if (all.size() <= before)
                return false;
            // Taken as the newest of the buttons, and accepted only once visible, so the caller
            // does not click into a form that is still being built.
            submit = all.last();
            return submit->isVisible();
        };
        if (!QTest::qWaitFor(found, 5000))
            return nullptr;
        auto *reviewed = f.visible<QCheckBox>(page, "deca-reviewed");
        // Ticked only when it is not ticked yet. The box is set directly here; the click on its
        // text is checked in the trip form's test.
        if (reviewed && !reviewed->isChecked())
            reviewed->setChecked(true);
        return submit;
    }
};

QTEST_MAIN(DecaPageTest)
#include "test_deca_page.moc"
