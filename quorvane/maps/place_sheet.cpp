/*
 * Builds two bottom sheets: one shows a place with the actions the user may take, the other sends
 * the place to a chosen member. offeredActions turns the rights and the pin's flags into names,
 * and the PlaceSheet constructor adds a button for each name it finds, using the name as the
 * object name too. Most clicks go through closeThen, which closes the sheet before it runs the
 * caller's callback. In the second sheet a click starts a coroutine that posts to the backend and
 * may outlive the widget, so it works from copies and a guarded pointer.
 */
#include "quorvane/maps/place_sheet.h"

#include "platform/overlay.h"

#include "platform/dialogs.h"
#include "platform/url_launcher.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/pin_helpers.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane {

namespace {

const QColor iconBlue(0x21, 0x64, 0xDE);

// A value that is not a JSON string reads as empty, so a missing title leaves a blank label.
QString text(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

bool isParking(const QJsonObject &pin)
{
    return pin.value(QStringLiteral("kind")).toString() == QLatin1String("parking");
}

bool hasFacility(const QJsonObject &pin)
{
    const QJsonValue facility = pin.value(QStringLiteral("facility_pin_id"));
    return !(facility.isNull() || facility.isUndefined());
}

QPushButton *outlined(const QString &objectName, const QString &label, const QString &icon)
{
    auto *button = outlinedButton(new QPushButton(themedIcon(icon, AppTheme::primary), label));
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // In a QDialog, Enter can press an auto-default button; turning that off keeps an action such
    // as removal from starting that way.
    button->setAutoDefault(false);
    // A column of actions reads from the left; the padding keeps the words off the frame.
    button->setStyleSheet(
        button->styleSheet() + QStringLiteral("QPushButton { text-align: left; padding: 8px 16px; }"));
    return button;
}

QLabel *plain(const QString &value)
{
    auto *label = plainLabel(value);
    // QLabel guesses the format by default, so a title or note that holds tags would be rendered
    // as rich text; this shows it literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

bool canEditPins(const QJsonObject &profile)
{
    return profile.value(QStringLiteral("can_edit_pins")) == QJsonValue(true);
}

bool canCreatePins(const QJsonObject &profile, bool traffic)
{
    // An explicit true or false wins over the rest: with `can_create_pins` false even a traffic
    // user gets false. Only when the value is missing or not a boolean do the other two rights
    // decide.
    const QJsonValue own = profile.value(QStringLiteral("can_create_pins"));
    if (own.isBool())
        return own.toBool();
    return traffic || canEditPins(profile);
}

bool mayEditPin(const QJsonObject &pin, bool canEditPins)
{
    // This flag is enough by itself. Otherwise `can_edit` needs a second condition, either the
    // user's own right or `can_automate` on the pin. Each flag must be the JSON value true, so a 1
    // or a "true" does not count.
    if (pin.value(QStringLiteral("can_edit_details")) == QJsonValue(true))
        return true;
    return pin.value(QStringLiteral("can_edit")) == QJsonValue(true)
        && (canEditPins || pin.value(QStringLiteral("can_automate")) == QJsonValue(true));
}

QStringList PlaceSheet::offeredActions(const QJsonObject &pin, PlaceRights rights)
{
    // The constructor only asks whether a name is in the list, so the order here does not lay out
    // the buttons. A new action needs both its name here and a button there.
    QStringList offered;
    if (rights.canEditPins && pin.value(QStringLiteral("can_automate")) == QJsonValue(true)
        && pin.value(QStringLiteral("zone")).isArray())
        offered << QStringLiteral("placeZoneEvents");
    if (rights.traffic || rights.canEditPins) {
        // A missing `can_edit` passes here, as only an explicit false blocks the areas, whereas
        // removal below demands an explicit true.
        if (rights.canEditPins && pin.value(QStringLiteral("can_edit")) != QJsonValue(false) && !isParking(pin)
            && !hasFacility(pin))
            offered << QStringLiteral("placeFacilityAreas");
        if (rights.traffic)
            offered << QStringLiteral("placeDeposits");
        // A traffic user without canEditPins on a pin with `can_edit_details` gets only
        // placeEditDetails out of the three edit actions; placeEdit and placeRemove also need
        // canEditPins.
        if (mayEditPin(pin, rights.canEditPins)) {
            if (rights.canEditPins)
                offered << QStringLiteral("placeEdit");
            offered << QStringLiteral("placeEditDetails");
            if (rights.canEditPins && pin.value(QStringLiteral("can_edit")) == QJsonValue(true))
                offered << QStringLiteral("placeRemove");
        }
        if (rights.traffic)
            offered << QStringLiteral("placeShare");
    }
    offered << QStringLiteral("placeDirections") << QStringLiteral("placeWhatsApp");
    return offered;
}

PlaceSheet::PlaceSheet(QJsonObject pin, PlaceRights rights, PlaceSheetActions actions, QWidget *parent)
    : QWidget(parent), m_pin(std::move(pin)), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("placeSheet"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the scroll area's width, so the labels wrap, and a sheet taller
    // than its height limit scrolls vertically.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(18, 0, 18, 30);
    column->setSpacing(0);
    scroll->setWidget(content);

    auto *title = plain(text(m_pin.value(QStringLiteral("title"))));
    title->setObjectName(QStringLiteral("placeTitle"));
    QFont titleFont = AppTheme::scaledFont(title->font(), 1.75);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addSpacing(8);
    column->addWidget(plain(text(m_pin.value(QStringLiteral("address")))));
    const QStringList aliases = pinAliasNames(m_pin);
    if (!aliases.isEmpty()) {
        auto *names = plain(quorvane::tr("También conocido como") + QStringLiteral(": ")
            + aliases.join(QStringLiteral(" · ")));
        names->setObjectName(QStringLiteral("placeAliases"));
        names->setStyleSheet(QStringLiteral("color: #607D8B;"));
        column->addWidget(names);
    }
    const QStringList offered = offeredActions(m_pin, rights);
    if (offered.contains(QStringLiteral("placeZoneEvents"))) {
        auto *events = outlined(QStringLiteral("placeZoneEvents"), quorvane::tr("Llegadas y salidas automáticas"),
            QStringLiteral("history"));
        connect(events, &QPushButton::clicked, this, [this]() {
            if (!m_actions.openZoneEvents)
                return;
            const QString path = pinPath(m_pin.value(QStringLiteral("id"))) + QStringLiteral("/zone-events");
            const QString title = quorvane::tr("Llegadas y salidas · {0}", text(m_pin.value(QStringLiteral("title"))));
            // The sheet stays open beneath the events page and comes back when that page closes.
            const auto open = [action = m_actions.openZoneEvents, path, title]() { action(path, title); };
            if (Overlay *overlay = Overlay::containing(this))
                overlay->stepAsideFor(open);
            else
                open();
        });
        column->addSpacing(8);
        column->addWidget(events);
    }
    const QString notes = text(m_pin.value(QStringLiteral("notes")));
    if (!notes.isEmpty()) {
        column->addSpacing(8);
        column->addWidget(plain(notes));
    }
    column->addSpacing(12);

    const auto add = [&](QWidget *button) {
        column->addWidget(button);
        column->addSpacing(6);
    };
    if (offered.contains(QStringLiteral("placeFacilityAreas"))) {
        auto *areas = outlined(
            QStringLiteral("placeFacilityAreas"), quorvane::tr("Muelles y parkings de la empresa"), QStringLiteral("layers"));
        connect(areas, &QPushButton::clicked, this, [this]() { closeThen(m_actions.openFacilityAreas); });
        add(areas);
    }
    if (offered.contains(QStringLiteral("placeDeposits"))) {
        auto *deposits = new GradientButton(QStringLiteral("Remolques en este depósito"), {},
            themedIcon(QStringLiteral("local_parking"), Qt::white));
        deposits->setObjectName(QStringLiteral("placeDeposits"));
        deposits->setAction([this]() { closeThen(m_actions.openDeposits); });
        add(deposits);
    }
    auto *editRow = new QHBoxLayout;
    editRow->setSpacing(8);
    // Pairs each action name with a pointer to the matching callback member, so one loop can build
    // all three buttons and the callback is looked up in m_actions at click time.
    const struct
    {
        QString name;
        QString label;
        QString icon;
        std::function<void(QJsonObject)> PlaceSheetActions::*action;
    } edits[] = {
        { QStringLiteral("placeEdit"), quorvane::tr("Editar ubicación"), QStringLiteral("edit"), &PlaceSheetActions::edit },
        { QStringLiteral("placeEditDetails"), quorvane::tr("Editar datos"), QStringLiteral("info"),
            &PlaceSheetActions::editDetails },
        { QStringLiteral("placeRemove"), quorvane::tr("Eliminar ubicación"), QStringLiteral("delete"),
            &PlaceSheetActions::remove },
    };
    for (const auto &entry : edits) {
        if (!offered.contains(entry.name))
            continue;
        auto *button = outlined(entry.name, entry.label, entry.icon);
        // Copied out because the table is local to the constructor, while the click handler runs
        // long after it has ended.
        const auto member = entry.action;
        connect(button, &QPushButton::clicked, this, [this, member]() { closeThen(m_actions.*member); });
        editRow->addWidget(button);
    }
    // Must be checked before the stretch is added, since the stretch counts as an item. An empty
    // row never joins the column and so has no owner, which is why it is deleted here.
    if (editRow->count() > 0) {
        editRow->addStretch(1);
        column->addLayout(editRow);
        column->addSpacing(6);
    } else {
        delete editRow;
    }
    if (offered.contains(QStringLiteral("placeShare"))) {
        auto *share = outlined(QStringLiteral("placeShare"), quorvane::tr("Distribuir al conductor"), QStringLiteral("send"));
        connect(share, &QPushButton::clicked, this, [this]() { closeThen(m_actions.share); });
        add(share);
    }
    if (rights.traffic || rights.canEditPins)
        column->addSpacing(9);

    auto *directions = outlined(
        QStringLiteral("placeDirections"), quorvane::tr("Cómo llegar · Google Maps"), QStringLiteral("navigation"));
    // Unlike the actions above, this one and the WhatsApp button leave the sheet open. Without a
    // link a click does nothing; the error shows only when the launcher reports failure and a
    // showError callback was given.
    connect(directions, &QPushButton::clicked, this, [this]() {
        const std::optional<QUrl> link = pinDirectionsLink(m_pin);
        if (link && !UrlLauncher::open(*link) && m_actions.showError)
            m_actions.showError(quorvane::tr("No se pudo abrir Google Maps."));
    });
    add(directions);
    auto *whatsApp = outlined(QStringLiteral("placeWhatsApp"), quorvane::tr("Compartir por WhatsApp"), QStringLiteral("share"));
    connect(whatsApp, &QPushButton::clicked, this, [this]() {
        const std::optional<QUrl> link = pinShareLink(m_pin, quorvane::tr("Ubicación"));
        if (link && !UrlLauncher::open(*link) && m_actions.showError)
            m_actions.showError(quorvane::tr("No se pudo abrir WhatsApp."));
    });
    add(whatsApp);
    column->addStretch(1);
}

void PlaceSheet::closeThen(const std::function<void(QJsonObject)> &action)
{
    // Both copies must come before closeOverlay: closing may destroy the sheet, and `action`
    // refers to a member of its m_actions. After that call no member may be touched.
    const QJsonObject pin = m_pin;
    const std::function<void(QJsonObject)> run = action;
    closeOverlay(this);
    if (run)
        run(pin);
}

PlaceDistributionSheet::PlaceDistributionSheet(QuorvaneApi *api, QJsonObject pin, const QJsonArray &members,
    std::function<void(QString)> showMessage, QWidget *parent)
    : QWidget(parent), m_api(api), m_pin(std::move(pin)), m_showMessage(std::move(showMessage))
{
    setObjectName(QStringLiteral("placeDistributionSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 0, 18, 24);
    auto *title = plain(quorvane::tr("Distribuir · {0}", text(m_pin.value(QStringLiteral("title")))));
    QFont titleFont = AppTheme::scaledFont(title->font(), 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    for (const QJsonValue &value : members) {
        const QJsonObject member = value.toObject();
        const QString role = member.value(QStringLiteral("role")).toString();
        // Only active drivers and contractors get a row; a missing state or role reads as empty
        // and is skipped. If nobody passes, the sheet shows just its title.
        if (member.value(QStringLiteral("state")).toString() != QLatin1String("active")
            || (role != QLatin1String("driver") && role != QLatin1String("contractor")))
            continue;
        const QString plate = text(member.value(QStringLiteral("plate")));
        auto *row = rowButton(new QPushButton(themedIcon(QStringLiteral("send"), iconBlue),
            text(member.value(QStringLiteral("full_name"))) + QLatin1Char('\n')
                + (plate.isEmpty() ? quorvane::tr("Sin matrícula") : plate)));
        row->setObjectName(QStringLiteral("distributeTo-") + jsonText(member.value(QStringLiteral("id"))));
        row->setLayoutDirection(Qt::RightToLeft); // the send icon at the end
        row->setAutoDefault(false);
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(row->styleSheet()
            + QStringLiteral("QPushButton { text-align: right; border-bottom: 1px solid #E3E8EF; border-radius: 0; }"));
        // The member is captured by value and passed by value, so the coroutine keeps its own copy
        // after the row and this handler are gone.
        connect(row, &QPushButton::clicked, this, [this, member]() { distribute(member); });
        column->addWidget(row);
    }
    column->addStretch(1);
}

QString PlaceDistributionSheet::clientIdFor(const QString &memberId)
{
    // The id is made on the first request for a member and kept as long as the sheet, so a second
    // try after a failure carries the same client_id as the first.
    auto found = m_clientIds.find(memberId);
    if (found == m_clientIds.end())
        found = m_clientIds.insert(memberId, newPinShareId());
    return *found;
}

QCoro::Task<> PlaceDistributionSheet::distribute(QJsonObject member)
{
    const QString id = jsonText(member.value(QStringLiteral("id")));
    // Drops a second tap on a member whose request is still running. Others are not blocked, so
    // two members can be in flight at once.
    if (!m_api || m_inFlight.contains(id))
        co_return;
    m_inFlight.insert(id);
    // The sheet can be closed while the request runs. After the await it may be reached only
    // through this pointer, which turns null when the widget is destroyed; showMessage is copied
    // below for the same reason.
    QPointer<PlaceDistributionSheet> self(this);
    const QJsonObject body { { QStringLiteral("recipient_id"), member.value(QStringLiteral("id")) },
        { QStringLiteral("client_id"), clientIdFor(id) } };
    const std::function<void(QString)> showMessage = m_showMessage;
    try {
        QCoro::Task<QJsonObject> sent
            = m_api->post(pinPath(m_pin.value(QStringLiteral("id"))) + QStringLiteral("/distribute"), body);
        co_await std::move(sent);
        if (self) {
            // The mark is cleared before closing, as `self` may be null afterwards. On failure it
            // is cleared too but the sheet stays open, so the same row can be tapped again.
            self->m_inFlight.remove(id);
            closeOverlay(self);
        }
        // Runs even when the sheet is already gone, so the user still learns the outcome.
        if (showMessage)
            showMessage(quorvane::tr("Dirección distribuida al conductor."));
    } catch (const std::exception &error) {
        if (self)
            self->m_inFlight.remove(id);
        if (showMessage)
            showMessage(failureText(error));
    }
}

QCoro::Task<> sharePlace(
    QWidget *context, QuorvaneApi *api, QJsonObject pin, QJsonArray members, std::function<void(QString)> showMessage)
{
    // Looks only at whether the list is empty; the filter by state and role happens later, in the
    // sheet's constructor.
    if (members.isEmpty()) {
        if (showMessage)
            showMessage(quorvane::tr("No hay conductores disponibles."));
        co_return;
    }
    QCoro::Task<QVariant> shown
        = showBottomSheet(context, new PlaceDistributionSheet(api, std::move(pin), members, std::move(showMessage)));
    co_await std::move(shown);
}

QCoro::Task<> showPlaceSheet(QWidget *context, QJsonObject pin, PlaceRights rights, PlaceSheetActions actions)
{
    auto *sheet = new PlaceSheet(std::move(pin), rights, std::move(actions));
    // Caps the sheet at nine tenths of the window, 720 for a height of 800, and leaves longer
    // content to its scroll area. Without a context there is no cap. The height is read once, so a
    // later resize does not change it.
    if (QWidget *window = context ? context->window() : nullptr)
        sheet->setMaximumHeight(int(window->height() * 0.9));
    QCoro::Task<QVariant> shown = showBottomSheet(context, sheet);
    co_await std::move(shown);
}

} // namespace quorvane
