// The members section, the member openers, account creation and the "add trip" choice.

#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/office/daily_billing_page.h"
#include "quorvane/office/selected_driver_profile_page.h"

#include "quorvane/api/quorvane_api_exception.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/auth/contractor_documents_page.h"
#include "quorvane/auth/contractor_invitations_page.h"
#include "quorvane/planning/automatic_trip.h"
#include "quorvane/planning/trip_planner_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/office/work_calendar_page.h"
#include "quorvane/messaging/urgent_staff_messages.h"
#include "quorvane/shell/shell_sections.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_result.h"
#include "quorvane/staff/create_worker_dialog.h"
#include "quorvane/staff/profile_settings_page.h"
#include "quorvane/staff/staff_directory.h"
#include "quorvane/office/staff_profile_page.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/themed_icon.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quorvane {

namespace {

using MemberRef = AuthenticatedShell::MemberRef;

// Whether a page handed back a record (a saved trip, a created account, a changed profile).
bool isRecord(const QVariant &value)
{
    // A page may return the shared member pointer itself. A null pointer inside a valid variant is
    // still no record, so the pointer is tested as well as the type.
    if (value.metaType() == QMetaType::fromType<MemberRef>())
        return bool(value.value<MemberRef>());
    return pageRecord(value).has_value();
}

// A finished task for callbacks that must return one when there is no shell to act on.
QCoro::Task<> nothing()
{
    co_return;
}

// Reads the record from either form that isRecord accepts. An empty object comes back when there
// is none, so callers test isRecord first to tell a missing record from an empty one.
QJsonObject recordFrom(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<MemberRef>()) {
        const MemberRef ref = value.value<MemberRef>();
        return ref ? *ref : QJsonObject();
    }
    return pageRecord(value).value_or(QJsonObject());
}

QString memberId(const QJsonObject &member)
{
    return jsonText(member.value(QStringLiteral("id")));
}

QString fullName(const QJsonObject &member)
{
    return jsonText(member.value(QStringLiteral("full_name")));
}

// A changed profile replaces every entry of the member map that the caller handed over. A page that reports
// nothing usable leaves the map as it is rather than emptying it.
void replaceEntries(const MemberRef &member, const QVariant &changed)
{
    // Writes through the shared pointer, so everyone holding this member sees the new values.
    // Fields missing from the new record disappear, since nothing is merged.
    if (member && isRecord(changed))
        *member = recordFrom(changed);
}

// The reference shown after a trip was saved, or the word "guardado" when the trip has none.
QString savedReference(const QJsonObject &trip)
{
    const QString reference = jsonText(trip.value(QStringLiteral("reference")));
    return reference.isEmpty() ? quorvane::tr("guardado") : reference;
}

// A choice of the sheet: a row with the choice's icon, its title and, under it, what the choice does.
QPushButton *sheetEntry(const QString &objectName, const QString &icon, const QString &title, const QString &subtitle,
    const QString &result)
{
    // The two texts share one label, split by a line break. Without a subtitle, as for the manual
    // trip, the label is the title alone and has no empty second line.
    auto *entry = rowButton(new QPushButton(themedIcon(icon, AppTheme::primary),
        subtitle.isEmpty() ? title : title + QLatin1Char('\n') + subtitle));
    entry->setIconSize(QSize(24, 24));
    entry->setObjectName(objectName);
    entry->setCursor(Qt::PointingHandCursor);
    // The result is captured by value because the click comes long after this function returned.
    // Closing the overlay with it delivers the text to whoever awaits the sheet.
    QObject::connect(entry, &QPushButton::clicked, entry, [entry, result]() { closeOverlay(entry, result); });
    return entry;
}

// Builds the sheet that createTrip awaits. The results "automatic" and "manual" must stay the same
// as the texts compared there, or a choice would do nothing.
QWidget *addTripSheet()
{
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("addTripSheet"));
    QVBoxLayout *column = sheetColumn(sheet);
    column->addWidget(sheetTitle(quorvane::tr("Añadir viaje")));
    column->addWidget(sheetEntry(QStringLiteral("automaticTripEntry"), QStringLiteral("upload_file"),
        quorvane::tr("Viaje automático · Foto o PDF"), quorvane::tr("Leer una orden de carga y revisar los datos"),
        QStringLiteral("automatic")));
    column->addWidget(sheetEntry(QStringLiteral("manualTripEntry"), QStringLiteral("edit"),
        quorvane::tr("Crear viaje manualmente"), {}, QStringLiteral("manual")));
    return sheet;
}

// Pushes a page that plans a trip and, when it closes with the saved trip, refreshes and confirms with the trip's
// reference. Errors of the page and of the refresh are shown, never thrown.
QCoro::Task<> planTrip(AuthenticatedShell *shell, QWidget *page, bool automatic)
{
    QPointer<AuthenticatedShell> guard(shell);
    Navigator *navigator = Navigator::of(shell);
    // Without a navigator nobody takes over the page, so it is deleted here to avoid a leak.
    if (!navigator) {
        delete page;
        co_return;
    }
    try {
        const QVariant saved = co_await navigator->push(page);
        // Closing the planner without a saved trip ends quietly, with neither refresh nor message.
        if (!guard || !guard->shown() || !isRecord(saved))
            co_return;
        const QJsonObject trip = recordFrom(saved);
        co_await guard->refresh();
        // The refresh suspends as well, so the shell has to be checked again before the message.
        if (!guard || !guard->shown())
            co_return;
        const QString reference = savedReference(trip);
        // showError also carries confirmations. An automatic trip with reference "A-12" reads
        // "Viaje confirmado: A-12", and a manual one without a reference reads "Viaje programado:
        // guardado".
        guard->showError(automatic ? quorvane::tr("Viaje confirmado: {0}", reference)
                                   : quorvane::tr("Viaje programado: {0}", reference));
    } catch (const std::exception &error) {
        if (guard && guard->shown())
            guard->showError(failureText(error));
    }
}

} // namespace

// Builds the staff directory and connects its actions to the shell. Callbacks that return a task
// fall back to a finished one when the shell is gone; the others simply do nothing.
QWidget *AuthenticatedShell::membersPage()
{
    QPointer<AuthenticatedShell> guard(this);
    StaffDirectory::Callbacks callbacks;
    callbacks.showMember = [guard](QJsonObject member) {
        // The row is copied into a new shared object, so edits made on the member's page change
        // this copy and not the directory's row. The directory sees them through the refresh.
        return guard ? guard->showMember(std::make_shared<QJsonObject>(member)) : nothing();
    };
    callbacks.createMember = [guard]() { return guard ? guard->createMember() : nothing(); };
    callbacks.inviteContractor = [guard]() {
        // One null test on the navigator covers three cases: the shell is gone, it is not shown,
        // or it has no navigator.
        Navigator *navigator = guard && guard->shown() ? Navigator::of(guard) : nullptr;
        if (navigator)
            navigator->push(new InviteContractorPage(guard->api()));
    };
    callbacks.openBilling = [guard]() {
        Navigator *navigator = guard && guard->shown() ? Navigator::of(guard) : nullptr;
        if (!navigator)
            return;
        // Opens the driver's profile directly, without the choice by role that showMember makes or
        // its refresh on closing.
        auto *billing = new DailyBillingPage(guard->api(), [guard](QJsonObject member) {
            return guard ? guard->showSelectedDriverProfile(std::make_shared<QJsonObject>(member)) : nothing();
        });
        navigator->push(billing);
    };
    callbacks.refreshShell = [guard]() { return guard ? guard->refresh() : nothing(); };
    callbacks.urgentMessage = [guard](QJsonObject member) {
        return guard && guard->shown() ? composeUrgentStaffMessage(guard, guard->api(), member) : nothing();
    };
    callbacks.openExtras = [guard](QJsonObject member) {
        if (!guard)
            return;
        // The member arrives by value, so the flag marks only this copy. showSelectedDriverProfile
        // reads it and opens the page with the extras.
        member.insert(QStringLiteral("open_extras"), true);
        guard->showSelectedDriverProfile(std::make_shared<QJsonObject>(member));
    };
    callbacks.quickGuide = [guard]() {
        if (guard)
            guard->startQuickStart();
    };
    // The directory's create-driver button carries the name the first-use guide points at.
    auto *page = new StaffDirectory(m_api, role(), std::move(callbacks), directoryKey);
    page->setObjectName(QStringLiteral("membersPage"));
    // A new run of the first-use guide raises the generation, which builds a fresh directory.
    page->setProperty("key", QStringLiteral("quick-start-directory-%1").arg(m_directoryGeneration));
    return page;
}

// Opens the page that fits the member's role, for traffic only. The member is shared, not copied,
// so what a page loads or changes is visible to the callbacks created here.
QCoro::Task<> AuthenticatedShell::showMember(MemberRef member)
{
    if (!traffic() || !member || !shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    const QString memberRole = jsonText(member->value(QStringLiteral("role")));
    const QString id = memberId(*member);

    // The order matters: a traffic colleague first, then a contractor waiting for review, then everybody else.
    if (memberRole == QLatin1String("owner") || memberRole == QLatin1String("dispatcher")) {
        // The signed-in member's own entry leads to the profile section instead of a colleague's
        // page.
        if (id == myId()) {
            goSection(ShellSection::profile);
            co_return;
        }
        Navigator *navigator = Navigator::of(this);
        if (!navigator)
            co_return;
        StaffProfilePage::Callbacks callbacks;
        callbacks.onChat = [guard, member]() {
            if (guard)
                guard->openConversation(memberId(*member), optionalJsonText(*member, QStringLiteral("full_name")));
        };
        callbacks.onCall = [guard, member]() {
            if (guard)
                guard->dial(optionalJsonText(*member, QStringLiteral("telephone")));
        };
        callbacks.onWorkCalendar = [guard, member]() {
            // The navigator is looked up again at the click, since the shell may have been hidden
            // or destroyed after the page opened.
            Navigator *nav = guard && guard->shown() ? Navigator::of(guard) : nullptr;
            if (!nav)
                return;
            WorkCalendarPage::Inputs inputs;
            inputs.memberId = memberId(*member);
            inputs.memberName = optionalJsonText(*member, QStringLiteral("full_name"));
            inputs.onOpenTrip = [guard](QJsonObject trip) { return guard ? guard->openTrip(trip) : nothing(); };
            auto *calendar = new WorkCalendarPage(guard->api(), std::move(inputs));
            nav->push(calendar);
        };
        callbacks.onOpenTrip = [guard](QJsonObject trip) { return guard ? guard->openTrip(trip) : nothing(); };
        callbacks.onTripDocuments = [guard](QJsonObject trip) {
            if (guard)
                guard->showTripAlbaran(trip);
        };
        // The page keeps the caller's map up to date: chat, phone and calendar use the same name and telephone.
        callbacks.onProfileLoaded = [member](QJsonObject profile) { *member = profile; };
        auto *page = new StaffProfilePage(m_api, *member, std::move(callbacks));
        // Closing a colleague's page triggers no refresh, unlike the driver profile at the end of
        // this method.
        co_await navigator->push(page);
        co_return;
    }

    // Both conditions are needed: a contractor in any other state gets the ordinary profile, where
    // the documents remain reachable through onDocuments.
    if (memberRole == QLatin1String("contractor")
        && jsonText(member->value(QStringLiteral("state"))) == QLatin1String("pending_review")) {
        // The documents page refreshes the shell itself when it closes.
        const QString name = fullName(*member);
        // Returning right after this call avoids a second refresh on top of the one
        // openCarrierDocuments makes.
        co_await openCarrierDocuments(id, name);
        co_return;
    }

    co_await showSelectedDriverProfile(member);
    if (!guard || !shown())
        co_return;
    // Runs whenever the profile closes, whether or not something was edited on it.
    co_await refresh();
}

// Collects everything the driver profile needs and waits until it closes. It does not refresh on
// closing; showMember adds that for its own callers.
QCoro::Task<> AuthenticatedShell::showSelectedDriverProfile(MemberRef member)
{
    if (!member || !shown())
        co_return;
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    const bool isContractor = jsonText(member->value(QStringLiteral("role"))) == QLatin1String("contractor");

    SelectedDriverProfilePage::Inputs inputs;
    // The page keeps its own copy; an edit made on it comes back through onProfileChanged.
    inputs.profile = *member;
    // A missing flag reads as false, so the extras open only for a member marked by the
    // directory's openExtras callback.
    inputs.openExtras = member->value(QStringLiteral("open_extras")).toBool();
    inputs.contractor = isContractor;
    inputs.onOpenTrip = [guard](QJsonObject trip) { return guard ? guard->openTrip(trip) : nothing(); };
    inputs.onChat = [guard, member]() {
        if (guard)
            guard->openConversation(memberId(*member), optionalJsonText(*member, QStringLiteral("full_name")));
    };
    inputs.onCall = [guard, member]() {
        if (guard)
            guard->dial(optionalJsonText(*member, QStringLiteral("telephone")));
    };
    // The trip choice opens with this member's id, which both ways of creating a trip pass on to
    // their page.
    inputs.onCreateTrip = [guard, member]() { return guard ? guard->createTrip(memberId(*member)) : nothing(); };
    inputs.onTripDocuments = [guard](QJsonObject trip) {
        if (!guard)
            return nothing();
        // Who is looking decides the document: traffic gets showTripAlbaran, everybody else
        // openDeCA.
        return guard->traffic() ? guard->showTripAlbaran(trip) : guard->openDeCA(trip);
    };
    inputs.onEditTrip = [guard](QJsonObject trip) { return guard ? guard->editAssignedJourney(trip) : nothing(); };
    inputs.onTripIncidents = [guard](QJsonObject trip) {
        if (guard)
            guard->showTripIncidents(trip);
    };
    // The shared member is updated before the guard is tested, because that needs no shell. Chat,
    // call and trip creation then use the new values at once, while the refresh runs on unawaited.
    inputs.onProfileChanged = [guard, member](QJsonObject changed) {
        *member = changed;
        if (guard)
            guard->refresh();
    };
    // For other roles the documents callback stays unset.
    if (isContractor) {
        inputs.onDocuments = [guard, member]() {
            return guard ? guard->openCarrierDocuments(memberId(*member), fullName(*member)) : nothing();
        };
    }
    auto *page = new SelectedDriverProfilePage(m_api, std::move(inputs));
    co_await navigator->push(page);
}

// Opens the settings of one member. Only a returned record changes anything: it is written into
// the shared member first, and then the shell is refreshed.
QCoro::Task<> AuthenticatedShell::openMemberSettings(MemberRef member)
{
    Navigator *navigator = shown() ? Navigator::of(this) : nullptr;
    if (!navigator || !member)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    const QVariant saved = co_await navigator->push(new ProfileSettingsPage(m_api, *member, false, false));
    if (!guard || !shown() || !isRecord(saved))
        co_return;
    replaceEntries(member, saved);
    co_await refresh();
}

QCoro::Task<> AuthenticatedShell::openCarrierDocuments(QString contractorId, QString name)
{
    if (!shown() || !m_api)
        co_return;
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    // Only traffic reviews another member's documents; anybody else always gets the own file.
    std::optional<QString> reviewed;
    if (traffic())
        reviewed = contractorId;
    auto *page = new ContractorDocumentsPage(m_api, reviewed, name, false);
    co_await navigator->push(page);
    if (!guard || !shown())
        co_return;
    // Runs on closing whatever the page returned; showMember relies on this and does no refresh of
    // its own for contractors under review.
    co_await refresh();
}

QCoro::Task<> AuthenticatedShell::createMember()
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    const std::optional<QJsonObject> created
        = co_await CreateWorkerDialog::show(this, m_api, QStringLiteral("driver"), m_company);
    // An empty optional means that the dialog was closed without creating an account, so neither
    // refresh nor confirmation follows.
    if (!guard || !shown() || !created)
        co_return;
    co_await refresh();
    if (!guard || !shown())
        co_return;
    showError(quorvane::tr("Cuenta creada. El correo con los datos de acceso está preparado para enviarse."));
}

// Asks how to create the trip and then opens the matching page. An empty member id means that no
// driver is chosen beforehand.
QCoro::Task<> AuthenticatedShell::createTrip(QString memberId)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QWidget *sheet = addTripSheet();
    const QVariant choice = co_await showBottomSheet(this, sheet, true);
    if (!guard || !shown())
        co_return;
    // A sheet dismissed without a choice gives an invalid value, whose text is empty. It matches
    // neither result, so the method ends without opening a page.
    const QString picked = choice.toString();
    if (picked == QLatin1String("automatic")) {
        co_await automaticTrip(memberId);
        co_return;
    }
    if (picked != QLatin1String("manual"))
        co_return;
    TripPlanInputs inputs;
    // An empty id leaves the field at its default instead of passing an empty text as a chosen
    // member.
    if (!memberId.isEmpty())
        inputs.memberId = memberId;
    auto *page = new TripPlannerPage(m_api, inputs);
    co_await planTrip(this, page, false);
}

// Goes straight to the automatic planner, without the sheet. The last argument of planTrip selects
// the wording for a confirmed trip instead of a scheduled one.
QCoro::Task<> AuthenticatedShell::automaticTrip(QString memberId)
{
    if (!shown())
        co_return;
    auto *page = new AutomaticTripPage(m_api, memberId);
    co_await planTrip(this, page, true);
}

} // namespace quorvane
