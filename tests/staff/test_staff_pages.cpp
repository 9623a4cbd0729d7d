// The staff pages against the in-process fake backend: the directory's loads, menus and actions, account creation,
// the avatar, the staff profile page, the profile settings and the user guide.

#include "api/signed_in_page_fixture.h"
#include "platform/app_lifecycle.h"
#include "platform/clipboard.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/selected_driver_profile_page.h"
#include "quorvane/staff/create_worker_dialog.h"
#include "quorvane/staff/driver_absence_badge.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/staff/profile_settings_page.h"
#include "quorvane/staff/staff_dialog.h"
#include "quorvane/staff/staff_directory.h"
#include "quorvane/office/staff_profile_page.h"
#include "quorvane/staff/user_guide_page.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"
#include "support/held_answer.h"
#include "support/images.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include <atomic>

using namespace quorvane;
using namespace quorvane::test;

namespace {

QByteArray png()
{
    return quorvane::test::plainPng(4, 4, Qt::red);
}

// The static keeps one string for the whole run, so the token the test signs in with and the one
// the backend handler looks for in the Authorization header are the same text, however much time
// passes between the two calls.
QString oldToken()
{
    static const QString token = tokenExpiringIn(3600, QStringLiteral("12"), QStringLiteral("old"));
    return token;
}

// Each test builds its own fixture on the stack, with its fake backend, signed-in API object and
// navigator, so handlers and recorded requests don't carry over from one test to the next. The
// size passed on matters to the tests that check layout; two of them resize the navigator's host
// to something smaller.
struct PageFixture : SignedInPageFixture
{
    PageFixture() : SignedInPageFixture(QSize(900, 700)) { }
    // Searches everything below the navigator's host and skips hidden widgets, so one of the same
    // name that is not on show is passed over. A null result means nothing fitting is visible yet,
    // which lets callers poll it inside QTRY_VERIFY until a dialog has opened.
    template<typename T = QWidget> T *overlayChild(const QString &name) const
    {
        for (T *w : navigator->host()->findChildren<T *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }
};

// Four members chosen for their differences: an id with a slash in it, numeric ids, a dispatcher
// and an owner, and one with no role, plate or state. Tests pick members by position, 0 being the
// driver and 1 the dispatcher, and compare the shown order, so reordering this array breaks them.
// Only the driver's name varies, which tells one answer from another.
QJsonArray staffList(const QString &name)
{
    return QJsonArray {
        QJsonObject { { "id", "a/b" }, { "role", "driver" }, { "full_name", name }, { "state", "blocked" },
            { "plate", "1234BCD" }, { "username", "luis" }, { "has_profile_photo", false },
            { "absence", QJsonObject { { "kind", "medical" }, { "days_remaining", 2.7 } } } },
        QJsonObject { { "id", 2 }, { "role", "dispatcher" }, { "full_name", "Rosa Rutas" }, { "state", "active" } },
        QJsonObject { { "id", 1 }, { "role", "owner" }, { "full_name", "Olga" }, { "state", "active" } },
        QJsonObject { { "id", 9 }, { "full_name", "Sin Rol" }, { "extras_month_count", 3 } },
    };
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. The usual course is to register backend handlers, put the page in the navigator, drive
// it through its widgets or by running its coroutines, then check both the widgets and the
// requests the backend recorded. The interface language is set through a static call and outlives
// a fixture, so the tests that change it put Spanish back.
class TestStaffPages : public QObject
{
    Q_OBJECT

private slots:
    // Two overlapping loads: the answer of the older one arrives last and is dropped. (Identical GETs share one
    // request, so the second load runs under a renewed token, which makes it a request of its own.)
    void directoryOverlappingLoads()
    {
        PageFixture fx;
        AnswerGate gate; // holds the older load's answer until the newer one is applied
        fx.f.backend.on("GET", "/staff", [hold = gate.holder()](const FakeRequest &r) {
            const bool old = r.header("Authorization").contains(oldToken().toUtf8());
            // The token tells the two loads apart. Only the older request is held, so the newer
            // one can be answered while the older is still under way.
            if (old)
                hold(r);
            return FakeResponse::json(200, staffList(old ? "Viejo" : "Nuevo"));
        });
        fx.f.signIn(oldToken());
        auto *directory = new StaffDirectory(fx.f.api.get(), "dispatcher", {});
        fx.navigator->setRoot(directory);
        // The older request must have reached the backend before the token changes. Otherwise the
        // two loads might not overlap and the test would prove nothing.
        QVERIFY(gate.waitUntilHeld());
        fx.f.signIn(tokenExpiringIn(3600, QStringLiteral("12"), QStringLiteral("b")));
        run(directory->load());
        QCOMPARE(directory->members()[0]["full_name"].toString(), QStringLiteral("Nuevo"));
        gate.release(networkOf(fx.f.api.get()));
        QVERIFY(gate.waitUntilReceived()); // the older answer arrives last and must change nothing
        QCOMPARE(directory->members()[0]["full_name"].toString(), QStringLiteral("Nuevo"));
        QVERIFY(directory->error().isEmpty());
        QVERIFY(!directory->firstLoad());
        // Drivers view: the driver and the member without a role, in the answer's order.
        QCOMPARE(directory->shownIds(), QStringList({ "a/b", "9" }));
        directory->setCoordinators(true);
        // The other two members, an owner and a dispatcher, again in the order of the answer
        // rather than sorted by id or name.
        QCOMPARE(directory->shownIds(), QStringList({ "2", "1" }));
        // A dispatcher gets no menu on coordinators.
        QVERIFY(!directory->row("2")->menuButton()->isVisibleTo(directory->row("2")));
        directory->setCoordinators(false);
        // The pointer is kept for the end of the test, where the same widget must still be there
        // after two view switches and a search.
        StaffDirectoryRow *row = directory->row("a/b");
        // isVisibleTo asks whether the button would show if its row did, so the result does not
        // depend on the window or the scroll area around it.
        QVERIFY(row->menuButton()->isVisibleTo(row));
        QCOMPARE(row->subtitle(), QStringLiteral("1234BCD · Conductor"));
        QVERIFY(row->stateLine()->isVisibleTo(row));
        // The answer says 2.7 days, and the badge drops the fraction instead of rounding to 3.
        QCOMPARE(row->absenceBadge()->daysText(), QStringLiteral("Días restantes: 2"));
        QVERIFY(directory->row("9")->extrasChip()->isVisibleTo(directory->row("9")));
        QCOMPARE(directory->row("9")->subtitle(), QStringLiteral("Sin matrícula · Conductor"));
        // Search by part of a plate keeps the row widget itself.
        directory->searchField()->setText(QStringLiteral(" 34B "));
        QCOMPARE(directory->shownIds(), QStringList({ "a/b" }));
        QCOMPARE(directory->row("a/b"), row);
    }

    // A quick action posts to the member's path with the id as one encoded segment, then reloads and refreshes the
    // shell; a refused member (not manageable) sends nothing.
    void directoryQuickActions()
    {
        PageFixture fx;
        fx.f.backend.on(
            "GET", "/staff", [](const FakeRequest &) { return FakeResponse::json(200, staffList("Luis")); });
        fx.f.backend.on("POST", "/staff/members/{id}/unblock",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        fx.f.backend.on("POST", "/staff/members/{id}/silence", [](const FakeRequest &) {
            return FakeResponse::json(422, QJsonObject { { "detail", "No puedes administrar a este miembro." } });
        });
        // The counter lives on the test's stack and the callback holds a reference to it. It tells
        // an action that went through from one that was refused.
        int refreshed = 0;
        StaffDirectory::Callbacks callbacks;
        callbacks.refreshShell = [&refreshed]() -> QCoro::Task<> {
            ++refreshed;
            co_return;
        };
        auto *directory = new StaffDirectory(fx.f.api.get(), "dispatcher", std::move(callbacks));
        fx.navigator->setRoot(directory);
        QTRY_VERIFY(!directory->firstLoad());
        // A copy of the member as first loaded. It stays usable after the reload that follows the
        // action, and serves both actions on the driver below.
        const QJsonObject driver = directory->members()[0].toObject();
        run(directory->select("unblock", driver));
        const QList<FakeRequest> posts = fx.f.backend.requests();
        bool found = false;
        // The raw path has to be compared here. Once decoded, the id's slash looks like a
        // separator and a/b reads the same whether or not it was encoded, while the raw form must
        // hold a%2Fb.
        for (const FakeRequest &r : posts)
            found = found || (r.method == "POST" && r.rawPath == QStringLiteral("/staff/members/a%2Fb/unblock"));
        QVERIFY(found);
        QCOMPARE(refreshed, 1);
        QVERIFY(!directory->busy());

        // Unmuting has no path of its own: it posts to the same silence path with zero minutes.
        // The backend answers 422 here, so the detail text must reach the page as its error and
        // the shell must not be refreshed, which leaves the counter at 1.
        run(directory->select("unmute", driver));
        QCOMPARE(
            fx.requests("POST", "/staff/members/a/b/silence").first().jsonObject(), QJsonObject({ { "minutes", 0 } }));
        QCOMPARE(directory->error(), QStringLiteral("No puedes administrar a este miembro."));
        QCOMPARE(refreshed, 1);

        // The count covers requests of every kind, so an unchanged number shows that the refused
        // action neither posted nor reloaded the list.
        const int before = fx.f.backend.requestCount();
        run(directory->select("mute15", directory->members()[1].toObject())); // a dispatcher: refused here
        QCOMPARE(fx.f.backend.requestCount(), before);
    }

    // The reasoned dialog asks for a reason and sends it trimmed; Esc closes it while nothing is sent.
    void directoryReasonedDialog()
    {
        PageFixture fx;
        fx.f.backend.on(
            "GET", "/staff", [](const FakeRequest &) { return FakeResponse::json(200, staffList("Luis")); });
        fx.f.backend.on("POST", "/staff/members/{id}/remove",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        auto *directory = new StaffDirectory(fx.f.api.get(), "owner", {});
        fx.navigator->setRoot(directory);
        QTRY_VERIFY(!directory->firstLoad());
        // The coroutine is kept in a variable instead of being run to its end, because it finishes
        // only after the dialog is answered and the test has to press the buttons meanwhile.
        QCoro::Task<> task = directory->reasoned(directory->members()[0].toObject(), true);
        StaffDialogFrame *frame = nullptr;
        QTRY_VERIFY((frame = fx.overlayChild<StaffDialogFrame>("removeMemberDialog")));
        // Confirming with an empty field shows the message and leaves the dialog open, as the same
        // frame is used again below. The single request counted at the end shows that this press
        // sent nothing.
        frame->findChild<QPushButton *>("dialogConfirm")->click();
        QCOMPARE(frame->findChild<QLabel *>("reasonError")->text(), QStringLiteral("Escribe el motivo."));
        auto *reason = frame->findChild<QPlainTextEdit *>("reasonField");
        // The field itself cuts the text: 2100 characters go in and 2000 remain, so the limit
        // holds for text set in one go as well as for typing.
        reason->setPlainText(QString(2100, 'x'));
        QCOMPARE(reason->toPlainText().size(), 2000);
        reason->setPlainText(QStringLiteral("  Baja voluntaria  "));
        frame->findChild<QPushButton *>("dialogConfirm")->click();
        QTRY_VERIFY(task.isReady());
        QCOMPARE(fx.requests("POST", "/staff/members/a/b/remove").size(), 1);
        QCOMPARE(fx.requests("POST", "/staff/members/a/b/remove").first().jsonObject(),
            QJsonObject({ { "reason", "Baja voluntaria" } }));
    }

    // A taken e-mail stays under its field through further presses of "Crear" until the e-mail is edited.
    void createWorkerTakenEmail()
    {
        PageFixture fx;
        // The backend refuses every creation, so the number of recorded posts tells whether the
        // dialog sent a request or stopped by itself.
        fx.f.backend.on("POST", "/members", [](const FakeRequest &) {
            return FakeResponse::json(409,
                QJsonObject { { "detail",
                    QJsonObject { { "message", "Ese correo electrónico ya está registrado." },
                        { "code", "email_already_registered" } } } });
        });
        auto *dialog = new CreateWorkerDialog(fx.f.api.get(), "driver", QJsonObject { { "code", "SUR" } });
        fx.navigator->setRoot(dialog);
        dialog->nameField()->edit()->setText("Luis Pardo");
        dialog->usernameField()->edit()->setText("luis");
        dialog->passwordField()->edit()->setText("Secreto12");
        dialog->emailField()->edit()->setText("luis@demo.invalid");
        // Typed in lower case with spaces around it; the body must carry AB12CD, trimmed and in
        // capitals.
        dialog->plateField()->edit()->setText(" ab12cd ");
        // The second choice turns the driver into a contractor, which has to show both in the
        // dialog's title and in the role that is sent.
        dialog->roleChoice()->setCurrentIndex(1);
        QCOMPARE(dialog->title(), QStringLiteral("Crear autónomo"));
        run(dialog->save());
        QCOMPARE(fx.requests("POST", "/members").size(), 1);
        const QJsonObject body = fx.requests("POST", "/members").first().jsonObject();
        QCOMPARE(body.value("plate").toString(), QStringLiteral("AB12CD"));
        QCOMPARE(body.value("role").toString(), QStringLiteral("contractor"));
        QCOMPARE(dialog->emailError(), QStringLiteral("Ese correo electrónico ya está registrado."));
        QCOMPARE(dialog->emailField()->error(), dialog->emailError());
        run(dialog->save());
        QCOMPARE(fx.requests("POST", "/members").size(), 1); // the taken address is not sent again
        QCOMPARE(dialog->emailField()->error(), dialog->emailError());
        // Editing the address clears the message and lifts the block. The next save therefore
        // reaches the backend again and brings the count to 2, although the answer is still a
        // refusal.
        dialog->emailField()->edit()->setText("otro@demo.invalid");
        QVERIFY(dialog->emailError().isEmpty());
        run(dialog->save());
        QCOMPARE(fx.requests("POST", "/members").size(), 2);
    }

    // A failed "Crear" in a dialog too short for the form: the first field to correct comes into view with the
    // focus and its message beside it, wherever the form was scrolled. The fields reach the frame's right edge, and
    // every push button wears one of the application's looks.
    void createWorkerShowsFirstFaultyField()
    {
        PageFixture fx;
        // The host is made low on purpose. If the whole form fitted, every field would be in view
        // anyway and the scrolling would go untested.
        fx.navigator->host()->resize(900, 430);
        QCoro::Task<std::optional<QJsonObject>> task = CreateWorkerDialog::show(
            fx.navigator->host(), fx.f.api.get(), "driver", QJsonObject { { "code", "SUR" } });
        CreateWorkerDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = fx.overlayChild<CreateWorkerDialog>("createWorkerDialog")));
        StaffDialogFrame *frame = nullptr;
        // Walks up from the form to the nearest enclosing frame, since the scroll area and the
        // other buttons belong to the frame and not to the form. The loop ends at the first match
        // or when there are no more parents.
        for (QWidget *up = dialog->parentWidget(); up && !frame; up = up->parentWidget())
            frame = qobject_cast<StaffDialogFrame *>(up);
        QVERIFY(frame);
        auto *scroll = frame->findChild<QScrollArea *>();
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0); // the form is longer than the dialog
        QCOMPARE(dialog->width(), scroll->widget()->width());
        QLayout *card = frame->parentWidget()->layout();
        QVERIFY(card);
        // The frame fills the dialog's card up to its margin.
        QTRY_COMPARE(frame->geometry().right(), frame->parentWidget()->width() - 1 - card->contentsMargins().right());
        for (QPushButton *button : frame->findChildren<QPushButton *>())
            QVERIFY2(hasApplicationLook(button), qPrintable(button->objectName() + ' ' + button->text()));
        QVERIFY(hasApplicationLook(dialog->createButton()));

        // Two fields are left faulty: the password is empty and the e-mail is malformed. The focus
        // must go to the password, the first of them.
        dialog->nameField()->edit()->setText("Luis Pardo");
        dialog->usernameField()->edit()->setText("luis");
        dialog->emailField()->edit()->setText("no-es-correo");
        // The form starts at its very bottom, so the field cannot pass the check below merely
        // because the form was never scrolled.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        dialog->createButton()->click();
        QTRY_VERIFY(dialog->passwordField()->edit()->hasFocus());
        QVERIFY(!dialog->passwordField()->error().isEmpty());
        // The error text is looked for in a visible label inside the field, because error() alone
        // would not show that the user can see it.
        QLabel *message = nullptr;
        for (QLabel *label : dialog->passwordField()->findChildren<QLabel *>())
            if (label->isVisible() && label->text() == dialog->passwordField()->error())
                message = label;
        QVERIFY(message);
        int ruleShown = 0; // the password rule shows once, as the error, not again as the hint under it
        for (QLabel *label : dialog->findChildren<QLabel *>())
            ruleShown += label->isVisible() && label->text() == dialog->passwordField()->error();
        QCOMPARE(ruleShown, 1);
        QWidget *viewport = scroll->viewport();
        // The casts give the braced list a single element type, without which the loop would not
        // compile for two different widget classes.
        for (QWidget *shown : { static_cast<QWidget *>(dialog->passwordField()->edit()), static_cast<QWidget *>(message) }) {
            // The widget's rectangle is moved into the viewport's coordinates and must lie wholly
            // inside it, so an input or message cut off at the edge fails too. The message printed
            // on failure gives its position, its size and the height of the viewport.
            const QRect inView(shown->mapTo(viewport, QPoint(0, 0)), shown->size());
            QVERIFY2(viewport->rect().contains(inView), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5").arg(inView.x())
                .arg(inView.y()).arg(inView.width()).arg(inView.height()).arg(viewport->height())));
        }
        QCOMPARE(fx.requests("POST", "/members").size(), 0);
        // Closing the frame is what lets the pending show() finish. Waiting for it here ends the
        // coroutine while the fixture it works with still exists.
        frame->close();
        QTRY_VERIFY(task.isReady());
    }

    // The summary and the copied lines with and without the temporary password, and with the shell's company.
    void createWorkerSummary_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<QString>("code");
        QTest::newRow("temporary, own company")
            << QJsonObject { { "temporary_password_set", true }, { "company", QJsonObject { { "code", "NORTE" } } } }
            << true << "NORTE";
        // This reply names no company and sets no temporary password, so the code has to come from
        // the company given to the dialog, and the summary must show the note about the link
        // instead of a password.
        QTest::newRow("link, shell's company") << QJsonObject { { "id", 40 } } << false << "SUR";
    }
    void createWorkerSummary()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, temporary);
        QFETCH(QString, code);
        PageFixture fx;
        fx.f.backend.on("POST", "/members", [reply](const FakeRequest &) { return FakeResponse::json(201, reply); });
        auto *dialog = new CreateWorkerDialog(fx.f.api.get(), "driver", QJsonObject { { "code", "SUR" } });
        fx.navigator->setRoot(dialog);
        dialog->nameField()->edit()->setText("Luis Pardo");
        // User name and password are both typed with spaces around them and treated differently:
        // the name is trimmed, while the password goes out and is copied exactly as typed, since a
        // space may be part of it.
        dialog->usernameField()->edit()->setText(" luis ");
        dialog->passwordField()->edit()->setText(" Secreto12 ");
        dialog->emailField()->edit()->setText("luis@demo.invalid");
        run(dialog->save());
        QVERIFY(dialog->reply());
        QCOMPARE(fx.requests("POST", "/members").first().jsonObject().value("password").toString(),
            QStringLiteral(" Secreto12 "));
        // A default QJsonValue is null, whereas a missing key reads as undefined, and the two do
        // not compare equal. The plate left blank must therefore be sent as an explicit null, not
        // left out.
        QCOMPARE(fx.requests("POST", "/members").first().jsonObject().value("plate"), QJsonValue());
        QCOMPARE(dialog->temporaryAccepted(), temporary);
        // The mask has eight dots while the typed password has eleven characters with its spaces,
        // so the summary does not give its length away.
        QCOMPARE(dialog->summaryPassword()->text(), QStringLiteral("••••••••"));
        const QStringList lines = dialog->accessText().split('\n');
        QCOMPARE(lines.value(1), QStringLiteral("Código de empresa: ") + code);
        QCOMPARE(lines.value(2), QStringLiteral("Usuario: luis"));
        QCOMPARE(lines.size(), temporary ? 4 : 3);
        if (temporary)
            QCOMPARE(lines.value(3), QStringLiteral("Contraseña temporal:  Secreto12 "));
        // The inequality of the two flags means exactly one holds: the link note shows when there
        // is no temporary password, and hides when there is.
        QVERIFY(dialog->findChild<QLabel *>("summaryLinkNote")->isVisibleTo(dialog) != temporary);
    }

    // Refusals fall back to the initial; other failures keep the photo; a change of another member or another
    // account concerns nobody else; a change of this member loads even when the record says there is no photo.
    void avatar()
    {
        PageFixture fx;
        // The test sets status to choose the next answer and reads fetches to count the photo
        // requests that arrived. Both are atomic, so the handler can use them from a thread other
        // than the test's.
        std::atomic<int> status { 200 };
        std::atomic<int> fetches { 0 };
        const QByteArray bytes = png();
        AnswerGate failed; // the server error's answer, let go when the test is ready to see it arrive
        fx.f.backend.on("GET", "/members/{id}/photo", [&status, &fetches, bytes, hold = failed.holder()](const FakeRequest &r) {
            ++fetches;
            // Read once into a local, so an answer held at the gate keeps the status it arrived
            // with even if the test changes the variable meanwhile.
            const int s = status.load();
            if (s == 500)
                hold(r);
            return s == 200 ? FakeResponse::bytes(200, "image/png", bytes) : FakeResponse::json(s, QJsonObject {});
        });
        auto *box = new QWidget;
        fx.navigator->setRoot(box);
        auto *avatar = new MemberAvatar(fx.f.api.get(), "7", "ana", 24, box);
        QTRY_VERIFY(avatar->hasPhoto());
        QCOMPARE(avatar->initial(), QStringLiteral("A"));
        status = 500;
        // A new photo state makes the avatar load again, even with no word on whether a photo
        // exists. The first load was fetch 1, so this one must be fetch 2.
        avatar->setPhotoState(QStringLiteral("2"), std::nullopt);
        QVERIFY(failed.waitUntilHeld());
        QCOMPARE(fetches.load(), 2);
        failed.release(networkOf(fx.f.api.get()));
        // The avatar had a photo before the failure, so checking earlier would pass whatever the
        // failure did. The answer must have arrived first.
        QVERIFY(failed.waitUntilReceived());
        QVERIFY(avatar->hasPhoto()); // a server error keeps the last photo
        status = 404;
        avatar->setPhotoState(QStringLiteral("3"), std::nullopt);
        // Unlike the server error, a 404 says there is no photo, so the old one goes and the
        // initial shows.
        QTRY_VERIFY(!avatar->hasPhoto());

        // Another member's change reloads nothing here; this member's change loads although the flag says none.
        status = 200;
        avatar->setPhotoState(QStringLiteral("3"), false);
        // Lets any request caused by the call above finish, so that it is not counted after the
        // number is taken.
        QTest::qWait(30);
        const int before = fetches.load();
        MemberAvatar::changed(fx.f.api.get(), "8");
        // There is no event to wait for when nothing should happen. The pause gives an unwanted
        // request the time to show up in the count.
        QTest::qWait(50);
        QCOMPARE(fetches.load(), before);
        MemberAvatar::changed(fx.f.api.get(), "7");
        QTRY_VERIFY(avatar->hasPhoto());

        // Another account (another member's token): the photo is cleared and loaded again.
        auto *empty = new MemberAvatar(fx.f.api.get(), "", "", 12, box);
        fx.f.signIn(tokenExpiringIn(3600, QStringLiteral("13")));
        avatar->setPhotoState(QStringLiteral("3"), false);
        // Checked at once, with no waiting, so the previous account's photo must be gone before
        // anything new arrives.
        QVERIFY(!avatar->hasPhoto());
        QCOMPARE(empty->initial(), QStringLiteral("Q"));
    }

    // A member whose role became driver is refused with "Conductor no encontrado" and "Reintentar"; a retry that
    // finds a traffic member shows the hub and hands the profile to the opener first.
    void staffProfileRoleBecameDriver()
    {
        PageFixture fx;
        // Turns the same member from driver to dispatcher between the first load and the retry, so
        // only the answer differs and the page stays the same.
        std::atomic<bool> driver { true };
        fx.f.backend.on("GET", "/staff/members/{id}/profile", [&driver](const FakeRequest &r) {
            return FakeResponse::json(200,
                QJsonObject { { "id", r.pathParam("id") }, { "role", driver ? "driver" : "dispatcher" },
                    { "full_name", "Rosa" } });
        });
        // The days mix a fractional number of minutes, a day not worked and with no minutes, and a
        // bare 7 that is no object at all. The summary has to pass over the last two without
        // failing.
        fx.f.backend.on("GET", "/work-calendar", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "days",
                    QJsonArray { QJsonObject { { "work_minutes", 100.9 }, { "worked", true } },
                        QJsonObject { { "work_minutes", 35 }, { "worked", true } }, QJsonObject { { "worked", false } },
                        7 } } });
        });
        QList<QJsonObject> loaded;
        StaffProfilePage::Callbacks callbacks;
        callbacks.onProfileLoaded = [&loaded](QJsonObject profile) { loaded << profile; };
        auto *page = new StaffProfilePage(fx.f.api.get(), QJsonObject { { "id", 2 } }, std::move(callbacks));
        fx.navigator->setRoot(page);
        QTRY_VERIFY(!page->firstLoad());
        // The request itself succeeds; it is the driver role in the answer that the page refuses.
        // The list of loaded profiles must stay empty, as a refused profile is not handed on.
        QCOMPARE(page->error(), QStringLiteral("Conductor no encontrado"));
        QVERIFY(page->retryButton()->isVisible());
        QVERIFY(loaded.isEmpty());
        driver = false;
        page->retryButton()->click();
        QTRY_VERIFY(page->profile());
        QVERIFY(page->error().isEmpty());
        QCOMPARE(loaded.size(), 1);
        QVERIFY(page->hub()->isVisible());
        // One title bar with one way back: the hub's.
        const auto visibleBacks = [page]() {
            QStringList names;
            for (QPushButton *b : page->findChildren<QPushButton *>())
                if (b->isVisible() && (b->objectName() == "profileBack" || b->objectName() == "page-back"))
                    names << b->objectName();
            return names;
        };
        QCOMPARE(visibleBacks(), QStringList { "profileBack" });

        // Held, not run to its end, because the summary opens an overlay that has to be read while
        // the coroutine is waiting.
        QCoro::Task<> summary = page->summary();
        QLabel *total = nullptr;
        QTRY_VERIFY((total = fx.overlayChild<QLabel>("summaryTotal")));
        // 100.9 and 35 make 135.9 minutes; without the fraction that is 135, or 2 hours and 15
        // minutes. Two entries are marked as worked, hence the two days in the next check.
        QCOMPARE(total->text(), QStringLiteral("2 h 15 min"));
        QVERIFY(fx.overlayChild<QLabel>("summaryDays")->text().startsWith(QStringLiteral("2 días trabajados · ")));
        // The summary read names the member (the hub's cards make reads of their own meanwhile).
        bool summaryForMember = false;
        // Each request to the calendar path overwrites the flag, so the last one recorded decides,
        // and requests to other paths don't touch it.
        for (const FakeRequest &request : fx.f.backend.requests()) {
            if (request.path == QLatin1String("/work-calendar"))
                summaryForMember = request.query.value("member_id") == QStringLiteral("2");
        }
        QVERIFY(summaryForMember);
    }

    // Another member's settings: choosing the same state shows no dialog; a reset empties its fields and keeps the
    // page; bad passwords send nothing.
    void profileSettingsOfAnotherMember()
    {
        PageFixture fx;
        fx.f.backend.on(
            "PATCH", "/members/{id}", [](const FakeRequest &r) { return FakeResponse::json(200, r.jsonObject()); });
        fx.f.backend.on("POST", "/members/{id}/reset-password", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "status", "ok" } });
        });
        // A plain page lies underneath, so the settings page has something to return to when it
        // closes. The task from push() becomes ready at that moment, which is how the test sees
        // the closing.
        auto *root = new QWidget;
        fx.navigator->setRoot(root);
        const QJsonObject member { { "id", "7" }, { "role", "driver" }, { "full_name", "Luis" },
            { "identity_number", "12345678z" }, { "plate", "1234BCD" }, { "state", "paused" },
            { "extras_allowed", true } };
        auto *page = new ProfileSettingsPage(fx.f.api.get(), member, false, false);
        QCoro::Task<QVariant> pushed = fx.navigator->push(page);
        QCOMPARE(page->stateChoice()->currentData().toString(), QStringLiteral("paused"));
        // The paused state is already the current one, and a combo box does not signal a change of
        // index when the index stays the same. No dialog may come up, and the saved body must
        // leave the state out.
        page->stateChoice()->setCurrentIndex(1); // "Pausado" again
        page->resetOwn()->setText("Trafico12");
        page->resetNew()->setText("Nueva1234");
        // One character longer than the new password, so the two entries differ. The page must
        // stop before any request goes out.
        page->resetRepeat()->setText("Nueva12345");
        run(page->resetAccess());
        QVERIFY(fx.requests("POST", "/members/7/reset-password").isEmpty());
        QVERIFY(page->error().startsWith(QStringLiteral("Comprueba tu contraseña de tráfico")));
        page->resetRepeat()->setText("Nueva1234");
        run(page->resetAccess());
        // Only the two passwords are sent; the repeated one is for the page's own check and stays
        // out of the body.
        QCOMPARE(fx.requests("POST", "/members/7/reset-password").first().jsonObject(),
            QJsonObject({ { "current_password", "Trafico12" }, { "new_password", "Nueva1234" } }));
        QVERIFY(page->resetOwn()->text().isEmpty() && page->resetNew()->text().isEmpty());
        QVERIFY(page->message().startsWith(QStringLiteral("Contraseña restablecida.")));
        // A reset is not a save: the page must still be on top, ready for the edits below.
        QCOMPARE(fx.navigator->currentPage(), page);

        // Not a valid identity number, so save() stops with its message and the page stays open.
        // The first PATCH recorded is therefore the one from the corrected form, whose lower-case
        // number must go out in capitals.
        page->identityField()->setText("12.34");
        run(page->save());
        QCOMPARE(page->error(), QStringLiteral("Completa el DNI/NIE del conductor en su perfil."));
        page->identityField()->setText("x1234567l");
        page->plateField()->clear();
        run(page->save());
        QTRY_VERIFY(pushed.isReady());
        const QJsonObject body = fx.requests("PATCH", "/members/7").first().jsonObject();
        QVERIFY(!body.contains("state"));
        QCOMPARE(body.value("identity_number").toString(), QStringLiteral("X1234567L"));
        QCOMPARE(body.value("plate").toString(), QString());
        QCOMPARE(body.value("extras_allowed").toBool(), true);
        QCOMPARE(body.value("assignments_allowed").toBool(), false);
    }

    // The own password: the check message and nothing sent for a short password; success closes and signs out.
    void ownPassword()
    {
        PageFixture fx;
        fx.f.backend.on("POST", "/auth/change-password", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "status", "ok" } });
        });
        fx.navigator->setRoot(new QWidget);
        int signedOut = 0;
        // The last argument is run after the password has been changed. Here it only counts, so
        // the test can tell that it ran exactly once.
        auto *page = new ProfileSettingsPage(fx.f.api.get(), QJsonObject { { "id", 3 }, { "role", "owner" } }, true,
            false, [&signedOut]() -> QCoro::Task<> {
                ++signedOut;
                co_return;
            });
        QCoro::Task<QVariant> pushed = fx.navigator->push(page);
        page->currentPassword()->setText("Vieja1234");
        // Both entries agree, so the mismatch rule is met and the refusal can only come from the
        // length: Corta1 has six characters.
        page->newPassword()->setText("Corta1");
        page->repeatPassword()->setText("Corta1");
        run(page->password());
        QVERIFY(page->error().startsWith(QStringLiteral("Comprueba la contraseña actual")));
        QCOMPARE(fx.f.count("POST", "/auth/change-password"), 0);
        page->newPassword()->setText("Nueva1234");
        page->repeatPassword()->setText("Nueva1234");
        run(page->password());
        // Success closes the page by itself, and by then the sign-out callback must have run.
        QTRY_VERIFY(pushed.isReady());
        QCOMPARE(signedOut, 1);
    }

    // Unreachable backend: the bundled guide in the interface language, offline, with confirmation disabled.
    // Reachable: a reading of an older guide is ignored, and a receipt with confirmed false is a failure.
    void userGuide()
    {
        PageFixture fx;
        UiStrings::setCurrentLanguage(QStringLiteral("ro"));
        // Nothing is registered for the guide paths yet, so the page cannot get a guide from the
        // backend and has to use the bundled one. The empty role must end up as the choice of all
        // roles.
        auto *offline = new UserGuidePage(fx.f.api.get(), QStringLiteral(""), true);
        fx.navigator->setRoot(offline);
        QCOMPARE(offline->selectedRole(), QStringLiteral("all"));
        QTRY_VERIFY(!offline->loading());
        QVERIFY(offline->guide());
        QCOMPARE(offline->language(), QStringLiteral("ro"));
        QCOMPARE(offline->guide()->value("sections")[0]["title"].toString(), QStringLiteral("Primii pași"));
        QVERIFY(!offline->serverGuide());
        // The box alone is not enough: with no guide from the backend there is no version to
        // confirm, so the button stays disabled.
        offline->readBox()->setChecked(true);
        QVERIFY(!offline->confirmButton()->isEnabled());
        // Set before the second page is built, as that page asks the backend for the guide in the
        // current language.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));

        // One entry for drivers and one for owners, so the role filter has something to leave out.
        // The accent in the first title serves the search further down.
        const QJsonObject guide { { "version", 4 }, { "guide_hash", "h4" },
            { "sections",
                QJsonArray { QJsonObject { { "title", "Uno" },
                    { "entries",
                        QJsonArray { QJsonObject { { "id", "a" }, { "title", "Camión" }, { "body", "b" },
                                         { "buttons", QJsonArray { "X" } }, { "roles", QJsonArray { "driver" } } },
                            QJsonObject { { "id", "b" }, { "title", "Oficina" }, { "body", "c" },
                                { "buttons", QJsonArray {} }, { "roles", QJsonArray { "owner" } } } } } } } } };
        fx.f.backend.on(
            "GET", "/help/user-guide", [guide](const FakeRequest &) { return FakeResponse::json(200, guide); });
        // The hash matches the guide's and only the version, 3 against 4, is behind. That
        // difference alone must be enough for the page to ignore the reading.
        fx.f.backend.on("GET", "/help/user-guide/reading", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "version", 3 }, { "guide_hash", "h4" }, { "confirmed", true },
                    { "read_at", "2026-01-01T10:00:00Z" } });
        });
        // Echoes what was sent with only confirmed turned round, so version, hash and language all
        // match and that one flag is what must make the receipt fail.
        fx.f.backend.on("POST", "/help/user-guide/reading", [](const FakeRequest &r) {
            QJsonObject reply = r.jsonObject();
            reply.insert("confirmed", false);
            return FakeResponse::json(200, reply);
        });
        auto *page = new UserGuidePage(fx.f.api.get(), QStringLiteral("driver"), true);
        fx.navigator->setRoot(page);
        QTRY_VERIFY(page->serverGuide());
        QTRY_VERIFY(!page->loading());
        QCOMPARE(fx.requests("GET", "/help/user-guide").last().query.value("language"), QStringLiteral("es"));
        QVERIFY(!page->reading()); // an older version's reading
        QCOMPARE(page->shownEntryIds(), QStringList({ "a" }));
        page->setSelectedRole(QStringLiteral("all"));
        QCOMPARE(page->shownEntryIds(), QStringList({ "a", "b" }));
        // The magnifier in the empty field is its one visible button: named like the field, it puts the cursor there.
        QList<QToolButton *> icons;
        for (QToolButton *icon : page->searchField()->findChildren<QToolButton *>())
            if (icon->isVisible())
                icons << icon;
        QCOMPARE(icons.size(), 1);
        QCOMPARE(icons.first()->toolTip(), quorvane::tr("Buscar botón, tarea o problema"));
        QTest::mouseClick(icons.first(), Qt::LeftButton);
        QCOMPARE(page->window()->focusWidget(), page->searchField());
        // Typed in capitals and without the accent, it must still find Camión, so the search
        // ignores both.
        page->searchField()->setText(QStringLiteral("CAMION"));
        QCOMPARE(page->shownEntryIds(), QStringList({ "a" }));
        page->readBox()->setChecked(true);
        QVERIFY(page->confirmButton()->isEnabled());
        run(page->confirm());
        QCOMPARE(fx.requests("POST", "/help/user-guide/reading").first().jsonObject(),
            QJsonObject({ { "version", 4 }, { "guide_hash", "h4" }, { "language", "es" }, { "confirmed", true } }));
        // The refused receipt must not be taken over as a reading, and the box stays ticked so the
        // reader can confirm again without going back to it.
        QVERIFY(!page->reading());
        QCOMPARE(page->error(), UiStrings::serverError(QStringLiteral("Invalid reading receipt")));
        QVERIFY(page->readChecked());
    }

    // An opened entry shows its whole text, and stays open (the same tile) while the reader ticks the reading box
    // or the page reloads; a new search text opens the entries it finds.
    void anOpenedGuideEntryStaysWholeAndOpen()
    {
        PageFixture fx;
        // Six repetitions in a host only 520 wide make the text wrap over many lines, which a
        // label cut to a fixed height could not show in full.
        const QString body = QStringLiteral("Primera frase de la ayuda, bastante larga para ocupar varias líneas en "
                                            "una columna estrecha. ")
                                 .repeated(6)
                                 .trimmed();
        const QJsonObject guide { { "version", 4 }, { "guide_hash", "h4" },
            { "sections",
                QJsonArray { QJsonObject { { "title", "Uno" },
                    { "entries",
                        QJsonArray { QJsonObject { { "id", "a" }, { "title", "Camión" }, { "body", body },
                                         { "buttons", QJsonArray { "X" } }, { "roles", QJsonArray { "driver" } } },
                            QJsonObject { { "id", "b" }, { "title", "Oficina" }, { "body", "c" },
                                { "buttons", QJsonArray {} }, { "roles", QJsonArray { "driver" } } } } } } } } };
        fx.f.backend.on(
            "GET", "/help/user-guide", [guide](const FakeRequest &) { return FakeResponse::json(200, guide); });
        fx.f.backend.on("GET", "/help/user-guide/reading", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject {});
        });
        fx.navigator->host()->resize(520, 700);
        auto *page = new UserGuidePage(fx.f.api.get(), QStringLiteral("driver"), true);
        fx.navigator->setRoot(page);
        QTRY_VERIFY(page->serverGuide() && !page->loading());
        // Finds an entry's tile by its entryId property and takes visible widgets only. It
        // searches anew on each call, since the search may replace or hide tiles.
        const auto tileOf = [page](const QString &id) -> QWidget * {
            for (QWidget *w : page->findChildren<QWidget *>())
                if (w->property("entryId").toString() == id && w->isVisible())
                    return w;
            return nullptr;
        };
        // A QPointer turns null when its widget is deleted. That is how the test learns, after the
        // reload, whether the tile was kept or built afresh.
        QPointer<QWidget> tile;
        QTRY_VERIFY((tile = tileOf("a")));
        auto *header = tile->findChild<QPushButton *>("guideEntryHeader");
        QVERIFY(!header->isChecked());
        header->click();
        auto *text = tile->findChild<QLabel *>("guideEntryBody");
        // heightForWidth gives the height the wrapped text needs at the label's present width, so
        // a smaller label would cut it off. The check is repeated because the layout settles only
        // after the click.
        QTRY_VERIFY(text->isVisible() && text->height() >= text->heightForWidth(text->width()));
        // Guards the check before it: a text that fitted on a line or two would pass there without
        // testing anything.
        QVERIFY(text->height() > 3 * text->fontMetrics().lineSpacing());

        page->readBox()->setChecked(true);
        run(page->load());
        // Widgets given up with deleteLater() go only when their deferred deletion is handled.
        // Forcing that here makes sure a replaced tile would really be gone, and the pointer null,
        // before the next line looks at it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(tile);
        QVERIFY(header->isChecked() && text->isVisible());
        QCOMPARE(page->shownEntryIds(), QStringList({ "a", "b" }));

        page->searchField()->setText(QStringLiteral("oficina"));
        QCOMPARE(page->shownEntryIds(), QStringList({ "b" }));
        QTRY_VERIFY(tileOf("b"));
        // Nobody clicked this entry, so its checked header shows that the search opened it.
        QVERIFY(tileOf("b")->findChild<QPushButton *>("guideEntryHeader")->isChecked());

        // The role chips stay inside the column in every language, the longest names wrapping onto another row.
        const QStringList languages { "es", "ro", "en", "fr", "it", "bg", "de", "pl" };
        for (const QString &language : languages) {
            UiStrings::setCurrentLanguage(language);
            // Looked up again for each language, together with its chips, so the checks do not
            // rest on widgets a change of language may have replaced.
            QWidget *row = page->findChild<QWidget *>(QStringLiteral("guideRoles"));
            QVERIFY(row);
            const QList<QPushButton *> chips = row->findChildren<QPushButton *>();
            QVERIFY(!chips.isEmpty());
            // Returns the text of the first badly placed chip, or an empty string when all are
            // well. A chip is badly placed if it passes the row's right edge, is narrower than its
            // size hint, reaches below the row or overlaps another. In a row 500 wide the last
            // allowed right edge is 499.
            const auto misplaced = [&]() -> QString {
                for (QPushButton *chip : chips) {
                    if (chip->geometry().right() >= row->width() || chip->width() < chip->sizeHint().width()
                        || row->height() < chip->geometry().bottom())
                        return chip->text();
                    for (QPushButton *other : chips) {
                        if (other != chip && other->geometry().intersects(chip->geometry()))
                            return chip->text();
                    }
                }
                return {};
            };
            // Repeated until the layout has caught up with the new texts; if it never does, the
            // message names the language and the chip.
            QTRY_VERIFY2(misplaced().isEmpty(), qPrintable(language + QLatin1String(": ") + misplaced()));
        }
        // The language is not part of the fixture, so without this the tests run afterwards would
        // see Polish, the last of the list.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestStaffPages)
#include "test_staff_pages.moc"
