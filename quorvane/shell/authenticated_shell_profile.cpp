// The own profile pages, the traffic member's journeys section, and the conversation and leave-request openers.

#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/messaging/chat_inbox_page.h"
#include "quorvane/messaging/conversation_page.h"
#include "quorvane/messaging/messaging_parts.h"
#include "quorvane/planning/autonomous_trips.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/office/traffic_work_card.h"
#include "quorvane/office/selected_driver_profile_page.h"
#include "quorvane/office/traffic_archive_page.h"
#include "quorvane/office/work_calendar_page.h"
#include "quorvane/staff/shell_profile_rules.h"
#include "quorvane/shell/shell_sections.h"
#include "quorvane/shift/shift_control.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/soft_card.h"

#include <QBoxLayout>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace quorvane {

namespace {

QLabel *sheetLabel(const QString &objectName, const QString &text, int pixelSize, bool bold, const QColor &colour)
{
    QLabel *label = textLine(objectName, text, pixelSize, bold);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return label;
}

// One row of the traffic telephone sheet: the name above the number, with a phone icon; a click closes the sheet
// with the number.
QPushButton *trafficPhoneRow(const ShellProfileRules::TrafficContact &contact)
{
    // A contact without a name is shown under the generic word for traffic.
    const QString name = contact.name.value_or(quorvane::tr("Tráfico"));
    auto *row = rowButton(new QPushButton);
    row->setObjectName(QStringLiteral("trafficPhoneRow"));
    row->setCursor(Qt::PointingHandCursor);
    row->setAccessibleName(name + QStringLiteral(", ") + contact.telephone);
    // A push button takes its size from its own text and icon, both missing here, and not from the
    // labels in its layout. Without a minimum height the two lines of text would be cut off.
    row->setMinimumHeight(56);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(12, 6, 12, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *nameLabel
        = sheetLabel(QStringLiteral("trafficPhoneName"), name, AppTheme::bodySize, true, AppTheme::textPrimary);
    QLabel *phoneLabel = sheetLabel(
        QStringLiteral("trafficPhoneNumber"), contact.telephone, AppTheme::captionSize, false, AppTheme::textSecondary);
    auto *icon = plainLabel();
    icon->setPixmap(themedIcon(QStringLiteral("call"), AppTheme::primary).pixmap(22, 22));
    // Clicks on the texts or the icon pass through to the row, so its whole area works as one
    // button.
    for (QLabel *label : { nameLabel, phoneLabel, icon })
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(nameLabel);
    texts->addWidget(phoneLabel);
    line->addLayout(texts, 1);
    line->addWidget(icon);
    // Copied for the click handler, because the contact is only a reference into the caller's
    // list.
    const QString telephone = contact.telephone;
    // The sheet's result is the number as a string, the type that callTraffic tests for.
    QObject::connect(row, &QPushButton::clicked, row, [row, telephone]() { closeOverlay(row, telephone); });
    return row;
}

// One received place: a location icon, its title with the address below and a chevron; a click closes the sheet
// with the place. The row sits in a card of its own.
SoftCard *receivedPinCard(const QJsonObject &pin)
{
    const QString title = jsonText(pin.value(QStringLiteral("title")));
    const QString address = jsonText(pin.value(QStringLiteral("address")));
    auto *row = rowButton(new QPushButton);
    row->setObjectName(QStringLiteral("receivedPinRow"));
    row->setCursor(Qt::PointingHandCursor);
    // A place called "Almacén" at "Calle 1" is read out as "Almacén, Calle 1"; without an address
    // the title stands alone, with no trailing comma.
    row->setAccessibleName(address.isEmpty() ? title : title + QStringLiteral(", ") + address);
    row->setMinimumHeight(56);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(12, 6, 12, 6);
    auto *icon = plainLabel();
    icon->setPixmap(themedIcon(QStringLiteral("location_on"), QColor(0xFF2E9CF8)).pixmap(24, 24));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *titleLabel
        = sheetLabel(QStringLiteral("receivedPinTitle"), title, AppTheme::bodySize, true, AppTheme::textPrimary);
    QLabel *addressLabel = sheetLabel(
        QStringLiteral("receivedPinAddress"), address, AppTheme::captionSize, false, AppTheme::textSecondary);
    auto *chevron = plainLabel();
    chevron->setPixmap(themedIcon(QStringLiteral("chevron_right"), AppTheme::textSecondary).pixmap(20, 20));
    for (QLabel *label : { icon, titleLabel, addressLabel, chevron })
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(titleLabel);
    texts->addWidget(addressLabel);
    line->addWidget(icon);
    line->addLayout(texts, 1);
    line->addWidget(chevron);
    // The whole place is handed back, not just its id, so showReceivedPins can open it without
    // another request.
    QObject::connect(row, &QPushButton::clicked, row, [row, pin]() { closeOverlay(row, pin); });
    auto *card = new SoftCard(row, 0);
    card->setObjectName(QStringLiteral("receivedPinCard"));
    return card;
}

// A task that is already finished. Callbacks that must return a task give this one back when the
// shell no longer exists.
QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

// The profile pages' helpers that reach the shell's private state.
struct ShellProfileOps
{
    // The own hub common to both forms: the shell's own values and actions, the own menu, and the counts kept up to
    // date in place.
    static SelectedDriverProfilePage::Inputs ownInputs(AuthenticatedShell *shell, bool trafficProfile)
    {
        // The callbacks hold the guard and not the shell itself, so a click that arrives after the
        // shell was deleted does nothing. Chat, call, summary, documents and footer differ between
        // the two forms and are filled in by the callers.
        QPointer<AuthenticatedShell> guard(shell);
        SelectedDriverProfilePage::Inputs inputs;
        inputs.profile = shell->effectiveProfile();
        inputs.photoBytes = shell->m_ownPhoto;
        inputs.unreadNotifications = shell->m_counts.notifications;
        inputs.unreadChat = shell->m_counts.chat;
        inputs.incidentsByTrip = shell->m_counts.incidentsByTrip;
        inputs.ownProfile = true;
        inputs.trafficMember = trafficProfile;
        // The traffic form never counts as a contractor's, whatever the shell says about the
        // member.
        inputs.contractor = !trafficProfile && shell->contractor();
        inputs.onOpenTrip = [guard](QJsonObject trip) { return guard ? guard->openTrip(trip) : nothing(); };
        inputs.onChoosePhoto = [guard]() {
            if (guard)
                guard->choosePhoto();
        };
        inputs.onBack = [guard]() {
            if (guard)
                guard->goSection(ShellSection::home);
        };
        inputs.onOwnSettings = [guard]() {
            if (guard)
                guard->openOwnSettings();
        };
        inputs.onNotifications = [guard]() {
            if (guard)
                guard->goSection(ShellSection::notifications);
        };
        inputs.menu = shell->ownMenu();
        return inputs;
    }

    static SelectedDriverProfilePage *ownHub(
        AuthenticatedShell *shell, const QString &objectName, SelectedDriverProfilePage::Inputs inputs)
    {
        auto *page = new SelectedDriverProfilePage(shell->api(), std::move(inputs));
        page->setObjectName(objectName);
        QPointer<SelectedDriverProfilePage> target(page);
        // These are the same five values that ownInputs sets at the start. A new value that has to
        // stay up to date must be added in both places. The plain shell pointer is enough because
        // the shell itself holds this function.
        shell->m_pageUpdater = [shell, target]() {
            if (target)
                target->setShellValues(shell->effectiveProfile(), shell->m_ownPhoto, shell->m_counts.notifications,
                    shell->m_counts.chat, shell->m_counts.incidentsByTrip);
        };
        return page;
    }

    static QCoro::Task<> pushTrafficArchive(AuthenticatedShell *shell)
    {
        QPointer<AuthenticatedShell> guard(shell);
        // Without a navigator nothing is created, so no page is left behind without an owner.
        // pushChatInbox tests this in the same order.
        Navigator *nav = Navigator::of(shell);
        if (!shell->shown() || !nav)
            co_return;
        auto *page = new TrafficArchivePage(
            shell->api(), shell->myId(), [guard](QJsonObject trip) { return guard ? guard->openTrip(trip) : nothing(); },
            [guard](QJsonObject trip) { return guard ? guard->showTripAlbaran(trip) : nothing(); });
        co_await nav->push(page);
    }

    // The conversation list pushed as a page of its own, with its title and a way back.
    static QCoro::Task<> pushChatInbox(AuthenticatedShell *shell, QString titleKey, bool driverChats)
    {
        Navigator *nav = Navigator::of(shell);
        if (!shell->shown() || !nav)
            co_return;
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("chatInboxScreen"));
        // A plain child widget paints no background of its own, and the page underneath would show
        // through.
        page->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        MessagingTitleBar bar = messagingTitleBar(page);
        bar.title->setText(quorvane::tr(titleKey));
        layout->addWidget(bar.bar);
        // Stays empty for traffic members and for the list of driver chats, and is passed on to
        // the inbox in that state.
        std::function<void()> receivedPins;
        // The addresses traffic sent are listed from the chat of drivers and contractors only.
        if (!driverChats && !shell->traffic()) {
            QPointer<AuthenticatedShell> guard(shell);
            receivedPins = [guard]() {
                if (guard)
                    guard->showReceivedPins();
            };
        }
        layout->addWidget(
            new ChatInboxPage(shell->api(), ShellSectionOps::conversationOpener(shell), receivedPins, driverChats), 1);
        co_await nav->push(page);
    }
};

QWidget *AuthenticatedShell::profilePage()
{
    return traffic() ? ownTrafficProfile() : ownDriverProfile();
}

QWidget *AuthenticatedShell::ownDriverProfile()
{
    QPointer<AuthenticatedShell> guard(this);
    SelectedDriverProfilePage::Inputs inputs = ShellProfileOps::ownInputs(this, false);
    // The driver's chat button opens the inbox and the call button leads to a telephone number.
    // ownTrafficProfile connects the same two buttons to different targets.
    inputs.onChat = [guard]() {
        if (guard)
            guard->openTrafficChat();
    };
    inputs.onCall = [guard]() {
        if (guard)
            guard->callTraffic();
    };
    inputs.onTripDocuments = [guard](QJsonObject trip) { return guard ? guard->openDeCA(trip) : nothing(); };
    inputs.onTripIncidents = [guard](QJsonObject trip) {
        if (guard)
            guard->ownTripIncidents(trip);
    };
    inputs.onSummary = [guard]() {
        if (guard)
            guard->showPersonalSummary();
    };
    if (contractor()) {
        // Shifts are run from the phone: the desktop shows the control disabled, without an action.
        ShiftControl::Inputs shift;
        shift.active = false; // no shift of the member ever runs on the desktop
        shift.mobileOnly = true;
        shift.locationPending = false; // nor is its location synchronised here
        shift.busy = false;
        inputs.footer = new ShiftControl(std::move(shift));
        // Only contractors get this action, always for their own documents. The id and the name
        // are read at the click, so a change made since the page was built is respected.
        inputs.onDocuments = [guard]() {
            return guard ? guard->openCarrierDocuments(guard->myId(), guard->name()) : nothing();
        };
    }
    return ShellProfileOps::ownHub(this, QStringLiteral("driverProfilePage"), std::move(inputs));
}

QWidget *AuthenticatedShell::ownTrafficProfile()
{
    QPointer<AuthenticatedShell> guard(this);
    SelectedDriverProfilePage::Inputs inputs = ShellProfileOps::ownInputs(this, true);
    inputs.onChat = [guard]() {
        if (guard)
            guard->openDriverChats();
    };
    // For a traffic member the call button dials nothing: it opens the conversation of the traffic
    // staff.
    inputs.onCall = [guard]() {
        if (guard)
            guard->openConversation(ShellProfileRules::trafficStaffConversation, quorvane::tr("Equipo de tráfico"));
    };
    inputs.onSummary = [guard]() {
        if (guard)
            guard->staffSummary();
    };
    // Where a contractor's page opens carrier documents, this one opens the archive, whose trips
    // and delivery notes lead back to the shell through guarded callbacks.
    inputs.onDocuments = [guard]() { return guard ? ShellProfileOps::pushTrafficArchive(guard) : nothing(); };
    // The own shift card: no member id.
    inputs.footer = new TrafficWorkCard(api(), std::nullopt);
    return ShellProfileOps::ownHub(this, QStringLiteral("trafficProfilePage"), std::move(inputs));
}

QWidget *AuthenticatedShell::trafficJourneysPage()
{
    return new AutonomousTripsPage(api());
}

// Loads the traffic contacts and then takes one of three ways: a message if none can be called, a
// direct call if there is one, and a sheet to choose from if there are more.
QCoro::Task<> AuthenticatedShell::callTraffic()
{
    if (!shown() || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        const QString path = QStringLiteral("/team/traffic");
        const QJsonArray entries = co_await api->getList(path);
        if (!guard || !shown())
            co_return;
        // The rules reduce the raw list to contacts that can be called, so the counts below refer
        // to these and not to the entries received.
        const QList<ShellProfileRules::TrafficContact> contacts = ShellProfileRules::callableTrafficContacts(entries);
        if (contacts.isEmpty()) {
            showError(quorvane::tr("La empresa no ha configurado un teléfono de tráfico."));
            co_return;
        }
        if (contacts.size() == 1) {
            dial(contacts.first().telephone);
            co_return;
        }
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("trafficCallSheet"));
        QVBoxLayout *column = sheetColumn(content);
        column->addWidget(sheetTitle(quorvane::tr("Llamar a tráfico")));
        for (const ShellProfileRules::TrafficContact &contact : contacts)
            column->addWidget(trafficPhoneRow(contact));
        const QVariant chosen = co_await showBottomSheet(this, content);
        // Only a tapped row closes the sheet with a string. Closing it in another way gives a
        // different type, and nothing is dialled.
        if (!guard || !shown() || chosen.typeId() != QMetaType::QString)
            co_return;
        dial(chosen.toString());
    } catch (const std::exception &error) {
        if (guard)
            showError(failureText(error));
    }
}

QCoro::Task<> AuthenticatedShell::staffSummary()
{
    if (!shown() || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        // The month is worked out once and used for both the request and the text on the sheet, so
        // the two match even if the month changes while the request is running.
        const QString month = ShellProfileRules::monthText(Clock::now());
        const QString path = QStringLiteral("/work-calendar?month=") + ApiPath::query(month);
        const QJsonObject calendar = co_await api->get(path);
        if (!guard || !shown())
            co_return;
        const ShellProfileRules::WorkSummary summary = ShellProfileRules::workSummary(calendar);
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("staffSummarySheet"));
        QVBoxLayout *column = sheetColumn(content);
        column->addWidget(sheetTitle(quorvane::tr("Resumen de jornada")));
        // The minutes are split by whole division: 125 minutes give 125 / 60 = 2 hours and 125 %
        // 60 = 5 minutes, shown as "2 h 5 min".
        column->addWidget(sheetLabel(QStringLiteral("summaryTotal"),
            quorvane::tr("{0} h {1} min", summary.minutes / 60, summary.minutes % 60), AppTheme::headlineSize, true,
            AppTheme::textPrimary));
        column->addWidget(sheetLabel(QStringLiteral("summaryDays"),
            quorvane::tr("{0} días trabajados · {1}", summary.workedDays, month), AppTheme::bodySize, false,
            AppTheme::textPrimary));
        column->addWidget(sheetLabel(QStringLiteral("summaryHint"), quorvane::tr("Registro de horas de tu calendario."),
            AppTheme::captionSize, false, AppTheme::textSecondary));
        co_await showBottomSheet(this, content);
    } catch (const std::exception &error) {
        if (guard)
            showError(failureText(error));
    }
}

QCoro::Task<> AuthenticatedShell::showReceivedPins()
{
    // The inbox already leaves this action out for traffic members; the test here covers every
    // other way of calling it.
    if (!shown() || !m_api || traffic())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    // Declared outside the try block so that the list is still there when the sheet is built after
    // it.
    QJsonArray pins;
    try {
        pins = co_await api->getList(QStringLiteral("/pins"));
    } catch (const std::exception &error) {
        if (guard)
            guard->showError(failureText(error));
        co_return;
    }
    if (!guard || !shown())
        co_return;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("receivedPinsSheet"));
    QVBoxLayout *column = sheetColumn(content);
    QLabel *title = sheetTitle(quorvane::tr("Direcciones recibidas"));
    QFont font = AppTheme::scaledFont(title->font(), 1.1);
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    QList<QJsonObject> places;
    // Values that are not objects are dropped first, so a list holding nothing else also shows the
    // text for an empty one.
    for (const QJsonValue &value : std::as_const(pins))
        if (value.isObject())
            places.append(value.toObject());
    if (places.isEmpty()) {
        column->addWidget(sheetLabel(QStringLiteral("receivedPinsEmpty"),
            quorvane::tr("Tráfico todavía no te ha enviado direcciones."), AppTheme::bodySize, false,
            AppTheme::textSecondary));
    } else {
        // A long list scrolls inside the sheet.
        auto *list = new QWidget;
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        for (const QJsonObject &place : std::as_const(places))
            rows->addWidget(receivedPinCard(place));
        // Keeps a few cards at the top of the area instead of spreading them over its height.
        rows->addStretch(1);
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("receivedPinsList"));
        // Lets the list follow the width of the scroll area; otherwise it would keep the size of
        // its own hint.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(list);
        // The room grows by 72 for each place up to five: three places ask for 216, five for 360,
        // and eight still for 360, with the rest reached by scrolling.
        scroll->setMinimumHeight(std::min(int(places.size()), 5) * 72);
        column->addWidget(scroll, 1);
    }
    const QVariant chosen = co_await showBottomSheet(this, content);
    // Only a tapped card returns a JSON object. A sheet closed in another way ends here.
    if (!guard || !shown() || chosen.typeId() != QMetaType::QJsonObject)
        co_return;
    co_await guard->showWarehousePin(chosen.toJsonObject());
}

QCoro::Task<> AuthenticatedShell::openTrafficChat()
{
    // Not a coroutine itself: the task of pushChatInbox is handed straight to the caller, who
    // awaits it as if it were this one's. With false the inbox is the member's own, with the
    // received addresses where the role allows them.
    return ShellProfileOps::pushChatInbox(this, QStringLiteral("Chats"), false);
}

QCoro::Task<> AuthenticatedShell::openDriverChats()
{
    return ShellProfileOps::pushChatInbox(this, QStringLiteral("Chat con conductores"), true);
}

QCoro::Task<> AuthenticatedShell::openConversation(
    QString conversationId, std::optional<QString> memberName, std::optional<QString> messageId)
{
    if (!shown() || !m_api)
        co_return;
    // An empty id names no conversation (it would open "private-" with nobody).
    if (conversationId.trimmed().isEmpty())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    // From here on the converted id is used for the title, the page and the question of which side
    // the member is on, so that all three mean the same conversation.
    const QString id = ShellProfileRules::conversationId(conversationId);
    std::optional<QString> title = memberName;
    // A name given by the caller saves the request. The list of conversations is read only to find
    // a title, and the page opens even if it has none for this id.
    if (!title) {
        try {
            const QString path = QStringLiteral("/chat/conversations");
            const QJsonArray conversations = co_await api->getList(path);
            title = ShellProfileRules::conversationName(conversations, id);
        } catch (...) {
            // Without the name the conversation still opens, under the generic title.
        }
    }
    if (!guard || !shown())
        co_return;
    Navigator *nav = Navigator::of(this);
    if (!nav)
        co_return;
    // A missing name and one made only of spaces both fall back to the generic title.
    auto *page = new ConversationPage(api, id, myId(),
        title && !title->trimmed().isEmpty() ? *title : quorvane::tr("Chat"), messageId,
        ShellProfileRules::trafficSide(traffic(), id));
    co_await nav->push(page);
    // The push ends when the page is closed, so the badge is brought up to date after the member
    // has read the conversation.
    if (guard && shown())
        refreshIncidentBadge();
}

// A trip opened from a work calendar; the calendar reloads once it is closed.
static QCoro::Task<> openTripFromCalendar(QPointer<AuthenticatedShell> shell, QJsonObject trip)
{
    if (shell)
        co_await shell->openTrip(trip);
}

QCoro::Task<> AuthenticatedShell::openVacationCalendar(QJsonObject notification)
{
    // Looked up before anything else, so a notification without a request id throws even if the
    // shell is not shown. Neither this error nor a failed request is caught here, unlike in the
    // other openers, so the caller has to await the task and show the failure.
    const std::optional<QString> requestId = ShellProfileRules::vacationRequestId(notification);
    if (!requestId)
        throw QuorvaneApiException(quorvane::tr("Solicitud no encontrada."));
    if (!shown() || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    const QString path = QStringLiteral("/vacations/") + ApiPath::segment(*requestId);
    const QJsonObject request = co_await api->get(path);
    if (!guard || !shown())
        co_return;
    Navigator *nav = Navigator::of(this);
    if (!nav)
        co_return;
    WorkCalendarPage::Inputs inputs;
    // Member and name come from the loaded request, not from the shell's own profile, so the
    // calendar opens for the person who asked for the leave.
    inputs.memberId = jsonText(request.value(QStringLiteral("member_id")));
    inputs.memberName = jsonText(request.value(QStringLiteral("driver_name")));
    inputs.focusVacationId = *requestId;
    const QDate start = QDate::fromString(jsonText(request.value(QStringLiteral("from_date"))), Qt::ISODate);
    // An unreadable or missing start leaves the date unset, and the calendar then opens without
    // one.
    if (start.isValid())
        inputs.startDate = start;
    inputs.onOpenTrip = [guard](QJsonObject trip) { return openTripFromCalendar(guard, trip); };
    auto *page = new WorkCalendarPage(api, std::move(inputs));
    co_await nav->push(page);
}

QCoro::Task<> AuthenticatedShell::openWorkCalendar(
    std::optional<QString> memberId, std::optional<QString> memberName, bool contractor)
{
    // There is no wait between this lookup and the push, so the navigator needs no second test.
    // The guard below serves only the callback, which may run much later.
    Navigator *nav = Navigator::of(this);
    if (!shown() || !m_api || !nav)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    WorkCalendarPage::Inputs inputs;
    inputs.contractor = contractor;
    inputs.memberId = memberId;
    inputs.memberName = memberName;
    inputs.onOpenTrip = [guard](QJsonObject trip) { return openTripFromCalendar(guard, trip); };
    co_await nav->push(new WorkCalendarPage(m_api, std::move(inputs)));
}

} // namespace quorvane
