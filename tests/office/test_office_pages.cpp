// The work calendar page against the in-process fake backend: loads, month changes, leave decisions and notes.

#include "api/api_test_support.h"
#include "office_fixture.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/work_calendar_page.h"
#include "support/held_answer.h"

#include <QJsonArray>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Adds page opening to the base fixture, which supplies the backend, the navigator and the request
// and widget lookups used below. Each test builds its own, so recorded requests start from zero
// and counts such as "three loads" hold per test.
struct Fixture : OfficeFixture
{
    WorkCalendarPage *open(WorkCalendarPage::Inputs inputs = {})
    {
        auto *page = new WorkCalendarPage(f.api.get(), std::move(inputs));
        // The result of push() is dropped: these tests never wait for the page to be popped, they
        // read its state through the returned pointer.
        navigator->push(page);
        return page;
    }
};

// Builds the backend's answer for the month asked for. Only the worked day follows the argument
// ("2026-03" gives "2026-03-07"); the three requests keep fixed dates. The entry in "days" that is
// no object must be skipped by the page, and the mix of number and text ids forces comparison as
// text.
QJsonObject month(const QString &monthText)
{
    return QJsonObject {
        { "member_id", 31 },
        { "can_request_vacation", true },
        { "can_manage_vacations", true },
        { "days",
            QJsonArray { QJsonObject { { "date", monthText + "-07" }, { "worked", true }, { "work_minutes", 95 },
                             { "notes",
                                 QJsonArray { QJsonObject {
                                     { "body", "Descarga lenta en el puerto" }, { "author_name", "Tráfico" } } } } },
                "no es un día" } },
        { "vacations",
            QJsonArray { QJsonObject { { "id", 1 }, { "status", "approved" }, { "from_date", "2026-01-02" },
                             { "to_date", "2026-01-03" } },
                QJsonObject {
                    { "id", 2 }, { "status", "pending" }, { "from_date", "2026-03-20" }, { "to_date", "2026-03-21" } },
                QJsonObject { { "id", "a/9" }, { "kind", "medical" }, { "status", "pending" },
                    { "from_date", "2026-03-10" }, { "to_date", "2026-03-12" } } } },
    };
}

// Texts of the labels with this object name under root, at any depth. Comparing the whole list
// also checks how many there are, so a leftover label from an earlier selection fails the test.
QStringList labels(QWidget *root, const QString &name)
{
    QStringList out;
    for (QLabel *label : root->findChildren<QLabel *>(name))
        out << label->text();
    return out;
}

} // namespace

// Each test registers its handlers before opening the page, because opening it starts the first
// load, then drives the real widgets and compares both the page's state and the recorded requests.
class TestOfficePages : public QObject
{
    Q_OBJECT

private slots:
    // The answer fills the day detail, the focused request comes first (ids compared as text) and the member id
    // goes into the query encoded.
    void loadsTheMonth()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/work-calendar",
            [](const FakeRequest &r) { return FakeResponse::json(200, month(r.query.value("month"))); });
        WorkCalendarPage::Inputs inputs;
        // The ampersand would end the parameter if it were put into the query raw, and the backend
        // would then read only "31".
        inputs.memberId = QStringLiteral("31&x");
        inputs.focusVacationId = QStringLiteral("a/9");
        WorkCalendarPage *page = fx.open(inputs);
        QTRY_VERIFY_WITH_TIMEOUT(page->loaded(), 10000);
        const QList<FakeRequest> loads = fx.requests("GET", "/work-calendar");
        // The test passes in no month, so the page has to arrive at March 2026 by itself.
        QCOMPARE(loads.first().query.value("month"), QStringLiteral("2026-03"));
        QCOMPARE(loads.first().query.value("member_id"), QStringLiteral("31&x"));
        // After the load the id in the answer (the number 31) replaces the one passed in, and is
        // kept as text.
        QCOMPARE(page->memberId(), QStringLiteral("31"));
        QCOMPARE(page->vacations().size(), 3);
        // The focused request moves to the front while the others keep the answer's order, so the
        // approved request 1 comes before the pending request 2 here.
        QCOMPARE(page->vacations().at(0).value("id").toString(), QStringLiteral("a/9"));
        QCOMPARE(page->vacations().at(1).value("id").toInt(), 1);
        // The page shows the 7th without any selectDay() call; its 95 minutes read as 1 h 35 min.
        QTRY_COMPARE(labels(page, "workedLine"), QStringList { "Jornada registrada: 1 h 35 min" });
        QCOMPARE(labels(page, "noteBody"), QStringList { "Descarga lenta en el puerto" });
        // The cards are ordered differently from vacations(): pending request 2 stands before
        // approved request 1. Days count both ends, so 10 to 12 March is 3 days.
        QCOMPARE(labels(page, "requestHeading"),
            (QStringList { "Baja médica · Solicitud pendiente · 3 días", "Solicitud pendiente · 2 días",
                "Vacaciones aceptadas · 2 días" }));
        QTRY_VERIFY(fx.visible("addNote"));
        QTRY_VERIFY(fx.visible("requestApprove"));
        QVERIFY(!fx.visible("requestCancel"));

        // An empty day of the same month.
        page->selectDay(QDate(2026, 3, 8));
        QTRY_COMPARE(labels(page, "workedLine"), QStringList { "Sin jornada registrada" });
        QCOMPARE(labels(page, "noTrips"), QStringList { "No hay viajes para esta fecha." });
        QCOMPARE(labels(page, "tripCount"), QStringList { "Viajes con actividad: 0" });
        // Still one load: selecting a day of the month already loaded reads the data in hand and
        // asks the backend nothing.
        QCOMPARE(fx.requests("GET", "/work-calendar").size(), 1);
    }

    // A quick move forward and back applies only the newest answer; a failure keeps the data and shows its text.
    void newestLoadWins()
    {
        Fixture fx;
        AnswerGate gate; // holds the April answer until the move back is shown
        // Three kinds of answer by month: May fails, April is held back, and March is answered at
        // once. Only April denies adding notes, so an April answer applied by mistake would show
        // in canAddNotes() below.
        fx.f.backend.on("GET", "/work-calendar", [hold = gate.holder()](const FakeRequest &r) {
            const QString m = r.query.value("month");
            if (m == QLatin1String("2026-05"))
                return FakeResponse::json(500, QJsonObject { { "detail", "Error interno" } });
            QJsonObject answer = month(m);
            answer.insert("can_add_notes", m != QLatin1String("2026-04"));
            if (m == QLatin1String("2026-04"))
                hold(r);
            return FakeResponse::json(200, answer);
        });
        WorkCalendarPage *page = fx.open();
        QTRY_VERIFY_WITH_TIMEOUT(page->loaded() && !page->loading(), 10000);
        page->moveMonth(1);
        page->moveMonth(-1);
        // March, April and March again: moving back asks anew and does not reuse the first answer.
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests("GET", "/work-calendar").size(), 3, 10000);
        // April is still held at this point, so loading() has to follow the newest load alone and
        // not wait for the overtaken one.
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        QVERIFY(gate.waitUntilHeld());
        gate.release(networkOf(fx.f.api.get()));
        QVERIFY(gate.waitUntilReceived()); // the overtaken April answer arrives and must change nothing
        // Changing the month selects its first day, which is why the 7th is no longer selected
        // after going forward and back.
        QCOMPARE(page->selected(), QDate(2026, 3, 1));
        QVERIFY(page->canAddNotes());
        // The April answer has its worked day on 7 April, so this lookup would come up empty had
        // it replaced the March data.
        QVERIFY(page->day(QDate(2026, 3, 7)).value("worked").toBool());

        // Two months on from March is May, whose answer is the 500. The page must stay loaded and
        // show the error as well.
        page->moveMonth(2);
        QTRY_VERIFY_WITH_TIMEOUT(!page->error().isEmpty() && !page->loading(), 10000);
        QVERIFY(page->loaded());
        QTRY_VERIFY(fx.visible("calendarError"));
    }

    // Approving sends the request's dates as read to its encoded path and reloads; a note is sent trimmed with the
    // member; "Volver" sends nothing.
    void decisionsAndNotes()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/work-calendar",
            [](const FakeRequest &r) { return FakeResponse::json(200, month(r.query.value("month"))); });
        fx.f.backend.on(
            "PATCH", "/vacations/{id}", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject()); });
        fx.f.backend.on(
            "POST", "/work-calendar/notes", [](const FakeRequest &) { return FakeResponse::json(201, QJsonObject()); });
        WorkCalendarPage::Inputs inputs;
        // Two requests are pending and both could be approved; the focus brings a/9 to the front,
        // and the button and dates read below are expected to be its own.
        inputs.focusVacationId = QStringLiteral("a/9");
        WorkCalendarPage *page = fx.open(inputs);
        QTRY_VERIFY_WITH_TIMEOUT(page->loaded() && !page->loading(), 10000);
        QPushButton *approve = nullptr;
        // The assignment inside the condition is repeated on each try, so the pointer is filled as
        // soon as the button shows. The extra parentheses mark the assignment as intended.
        QTRY_VERIFY((approve = fx.visible<QPushButton>("requestApprove")));
        QCOMPARE(approve->text(), QStringLiteral("Aceptar solicitud"));
        // The request's days are written as dates of the language, never as the backend's ISO text.
        QLabel *dates = fx.visible<QLabel>(QStringLiteral("requestDates"));
        QVERIFY(dates);
        QCOMPARE(dates->text(), QStringLiteral("10 mar 2026 → 12 mar 2026"));
        approve->click();
        QPushButton *yes = nullptr;
        QTRY_VERIFY((yes = fx.buttonWithText("Confirmar")));
        yes->click();
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests("PATCH", "/vacations/").size(), 1, 10000);
        const FakeRequest patch = fx.requests("PATCH", "/vacations/").first();
        // The slash in the id has to travel as %2F; left raw it would split the id into two path
        // segments.
        QCOMPARE(patch.rawPath, QStringLiteral("/vacations/a%2F9"));
        // The whole object is compared, so an extra key fails too. The dates are those the page
        // had read for the request, sent along as the state the decision was based on.
        QCOMPARE(patch.jsonObject(),
            (QJsonObject { { "status", "approved" }, { "expected_from_date", "2026-03-10" },
                { "expected_to_date", "2026-03-12" } }));
        // The second load is the reload after the decision. The page must be idle again before the
        // note dialog is opened.
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests("GET", "/work-calendar").size(), 2, 10000);
        QTRY_VERIFY(!page->busy());

        // "Volver" in the note dialog.
        fx.visible<QPushButton>("addNote")->click();
        QPushButton *back = nullptr;
        QTRY_VERIFY((back = fx.visible<QPushButton>("noteBack")));
        back->click();
        QTRY_VERIFY(!fx.visible("noteDialog"));

        fx.visible<QPushButton>("addNote")->click();
        QPlainTextEdit *edit = nullptr;
        QTRY_VERIFY((edit = fx.visible<QPlainTextEdit>("noteText")));
        edit->setPlainText(QStringLiteral("   "));
        fx.visible<QPushButton>("noteSave")->click(); // only spaces: nothing happens
        // This holds at once, as the dialog was already open. The proof that blanks were not sent
        // comes from the request check below, where the first recorded note must be the real text.
        QTRY_VERIFY(fx.visible("noteDialog"));
        edit->setPlainText(QStringLiteral("  Hoy más horas \n"));
        fx.visible<QPushButton>("noteSave")->click();
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests("POST", "/work-calendar/notes").size(), 1, 10000);
        // No member was passed in, so "31" comes from the answer's number. The day is the selected
        // one, and trimming takes the trailing line break along with the spaces.
        QCOMPARE(fx.requests("POST", "/work-calendar/notes").first().jsonObject(),
            (QJsonObject { { "day", "2026-03-07" }, { "body", "Hoy más horas" }, { "member_id", "31" } }));
        // Third load: opening, after the approval, and after the note.
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests("GET", "/work-calendar").size(), 3, 10000);
    }

    // A reload that brings the same month keeps the page's widgets, and with them the focus.
    void aReloadKeepsThePageInPlace()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/work-calendar",
            [](const FakeRequest &r) { return FakeResponse::json(200, month(r.query.value("month"))); });
        WorkCalendarPage *page = fx.open();
        QTRY_VERIFY_WITH_TIMEOUT(page->loaded() && !page->loading(), 10000);
        // A QPointer turns null when its widget is destroyed, so the check after the reload tells
        // a kept button from a new one that only looks the same.
        QPointer<QPushButton> add;
        QTRY_VERIFY((add = fx.visible<QPushButton>("addNote")));
        QPointer<QWidget> cell = fx.visible<QToolButton>("dayCell");
        QVERIFY(cell);
        add->setFocus();
        QTRY_VERIFY(add->hasFocus());
        run(page->load());
        QTRY_VERIFY(!page->loading());
        // Widgets replaced through deleteLater() would still be alive here; running the deferred
        // deletions now makes the pointer check below meaningful.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(add && cell);
        QVERIFY(add->isVisible() && add->isEnabled());
        QVERIFY(add->hasFocus());
        QCOMPARE(fx.requests("GET", "/work-calendar").size(), 2);
    }

    // The leave pickers say what they ask and what their last step does.
    void leavePickersNameTheirRequest_data()
    {
        QTest::addColumn<QString>("kind"); // empty: an edit of the pending vacation
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("save");
        QTest::newRow("vacation") << "vacation" << "Selecciona tus vacaciones" << "Solicitar";
        QTest::newRow("medical") << "medical" << "Selecciona la baja médica" << "Solicitar";
        QTest::newRow("day off") << "day_off" << "Selecciona el día libre" << "Solicitar";
        QTest::newRow("edit") << "" << "Ajustar fechas de vacaciones" << "Guardar fechas";
    }
    void leavePickersNameTheirRequest()
    {
        QFETCH(QString, kind);
        QFETCH(QString, heading);
        QFETCH(QString, save);
        Fixture fx;
        fx.f.backend.on("GET", "/work-calendar",
            [](const FakeRequest &r) { return FakeResponse::json(200, month(r.query.value("month"))); });
        WorkCalendarPage *page = fx.open();
        QTRY_VERIFY_WITH_TIMEOUT(page->loaded() && !page->loading(), 10000);
        std::optional<QJsonObject> existing;
        if (kind.isEmpty())
            existing = QJsonObject { { "id", 2 }, { "kind", "vacation" }, { "status", "pending" },
                { "from_date", "2026-03-20" }, { "to_date", "2026-03-21" } };
        // The coroutine is started and kept, not waited for: the test has to click through the
        // dialogs while it is suspended. Its end is checked through isReady() after cancelling.
        QCoro::Task<> choosing = page->chooseVacation(existing);
        // A new request first asks for its kind; an edit already has one and goes straight to the
        // dates.
        if (!kind.isEmpty()) {
            QPushButton *choice = nullptr;
            QTRY_VERIFY((choice = fx.visible<QPushButton>("leaveKind_" + kind)));
            choice->click();
        }
        QLabel *title = nullptr;
        // The text is part of the waiting condition, since the kind dialog may still be on screen
        // when the first title is found.
        QTRY_VERIFY((title = fx.visible<QLabel>("dialogTitle")) && title->text() == heading);
        QCOMPARE(fx.visible<QLabel>("datePickerStep")->text(), QStringLiteral("Inicio · Paso 1 de 2"));
        // No date is clicked, so both steps must start with one already chosen for the next button
        // to work.
        fx.buttonWithText("Siguiente")->click();
        QPushButton *last = nullptr;
        QTRY_VERIFY((last = fx.buttonWithText(save)));
        QCOMPARE(fx.visible<QLabel>("datePickerStep")->text(), QStringLiteral("Fin · Paso 2 de 2"));
        // Cancelling at the last step still has to finish the coroutine, and must do so without
        // sending a request.
        fx.buttonWithText("Cancelar")->click();
        QTRY_VERIFY(choosing.isReady());
        QVERIFY(fx.requests("POST", "/vacations").isEmpty());
    }

    // A contractor gets no leave controls and a trip day gets the activity mark.
    void contractorHasNoLeave()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/work-calendar", [](const FakeRequest &r) {
            QJsonObject answer = month(r.query.value("month"));
            // Only the days are replaced. The answer still carries the three requests and both
            // leave permissions, so the empty results below come from the contractor flag and not
            // from missing data.
            answer.insert("days",
                QJsonArray { QJsonObject { { "date", "2026-03-09" }, { "vacation_status", "approved" },
                    { "trips", QJsonArray { QJsonObject { { "id", 4 }, { "reference", "R-4" } } } } } });
            return FakeResponse::json(200, answer);
        });
        WorkCalendarPage::Inputs inputs;
        inputs.contractor = true;
        WorkCalendarPage *page = fx.open(inputs);
        QTRY_VERIFY_WITH_TIMEOUT(page->loaded() && !page->loading(), 10000);
        QVERIFY(!page->canRequestVacation());
        QVERIFY(!page->canManageVacations());
        QVERIFY(page->vacations().isEmpty());
        QVERIFY(!fx.visible("requestVacation"));
        QVERIFY(!fx.visible("requestCard"));
        for (QToolButton *cell : page->findChildren<QToolButton *>("dayCell"))
            if (cell->property("day").toString() == QLatin1String("2026-03-09")) {
                QVERIFY(cell->text().contains(QStringLiteral("●")));
                // The day is marked as approved leave in the answer, yet its cell must not carry
                // this colour for a contractor.
                QVERIFY(!cell->styleSheet().contains(QStringLiteral("#B9E6BE"), Qt::CaseInsensitive));
            }
    }
};

// The test class is declared in this source file and not in a header, so moc's output is included
// below; without it the build lacks the code that lets Qt find the slots.
QTEST_MAIN(TestOfficePages)
#include "test_office_pages.moc"
