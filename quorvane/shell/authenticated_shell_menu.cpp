// The shell's own menu, the own photo, the language, settings, legal documents, the personal summary and the
// first-use guide.

#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/staff/profile_settings_page.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/auth/legal_documents_page.h"
#include "quorvane/i18n/quorvane_i18n.h"
#include "quorvane/i18n/quorvane_language.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/place_sheet.h"
#include "quorvane/company_maps/shared_locations_page.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/auth/root_callbacks.h"
#include "quorvane/shell/shell_menu_quick_start.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/sheet_parts.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace quorvane {

// The helpers of this file that reach the shell's private state.
struct ShellMenuOps
{
    // The first-use guide's step from the drivers button to the staff directory: the members section with a
    // fresh directory.
    static void openMembersForGuide(AuthenticatedShell *shell)
    {
        // Both changes come before the switch or the rebuild, so that whichever of the two runs
        // already works with the new generation and the empty frame key. A member who is already
        // in the members section gets a plain rebuild, because there is no section to switch to.
        ++shell->m_directoryGeneration;
        shell->m_frameKey.clear();
        if (shell->m_section != ShellSection::members)
            shell->goSection(ShellSection::members);
        else
            shell->rebuild();
    }
};

namespace {

// ownMenuEntries lists this value, ownMenuLabel names it and runOwnMenuEntry acts on it. The other
// entry values are repeated as literals in those three places, so a new or renamed entry has to be
// changed in all of them.
const QString logoutEntry = QStringLiteral("logout");

QString ownMenuLabel(const QString &value)
{
    if (value == QLatin1String("locations"))
        return quorvane::tr("Mapa de ubicaciones");
    if (value == QLatin1String("offline-files"))
        return quorvane::tr("Archivos sin conexión");
    if (value == QLatin1String("settings"))
        return quorvane::tr("Ajustes");
    if (value == QLatin1String("language"))
        return quorvane::tr("Idioma");
    if (value == QLatin1String("guide"))
        return quorvane::tr("Guía de uso");
    if (value == QLatin1String("legal"))
        return quorvane::tr("Información legal");
    if (value == QLatin1String("summary"))
        return quorvane::tr("Resumen personal");
    if (value == logoutEntry)
        return quorvane::tr("Cerrar sesión");
    // A value without a label of its own is shown as it is, so an entry added to the list alone
    // still appears in the menu, under its raw value.
    return value;
}

// A bottom sheet with its drag handle; `heightShare` of the screen high when above 0.
QWidget *menuSheet(QWidget *context, const QString &objectName, double heightShare = 0)
{
    auto *sheet = new QWidget;
    sheet->setObjectName(objectName);
    sheetColumn(sheet);
    // Without a share the sheet keeps the height its content asks for. With one, a layer 800 high
    // and a share of 0.75 give 600 less two card paddings. The lower bound of 0 keeps a very low
    // layer from giving a negative height, and without a layer no height is fixed.
    if (heightShare > 0) {
        if (QWidget *layer = Overlay::layerFor(context))
            sheet->setFixedHeight(std::max(0, int(layer->height() * heightShare) - 2 * AppTheme::cardPadding));
    }
    return sheet;
}

// The language chooser: the eight interface languages by their own names, the current one checked. A tap closes
// the sheet with the language's code.
QWidget *languageSheet(QWidget *context)
{
    QWidget *sheet = menuSheet(context, QStringLiteral("languageSheet"), 0.75);
    // The cast is unchecked: it relies on sheetColumn having given the sheet a vertical box layout
    // in menuSheet. showPersonalSummary relies on the same, so another kind of layout there would
    // break both.
    auto *column = static_cast<QVBoxLayout *>(sheet->layout());
    column->addWidget(sheetTitle(QuorvaneI18n::get(UiStrings::currentLanguage, QStringLiteral("change_language"))));
    for (const QuorvaneLanguage &language : QuorvaneLanguage::all()) {
        const bool current = language.code == UiStrings::currentLanguage;
        auto *entry = rowButton(new QPushButton(language.name));
        // The other languages keep the check's room, so that every name starts at one line.
        static const QPixmap room = []() {
            // Built once, when the first entry without the check needs it or an earlier one runs
            // past it, and shared from then on. It sits inside the function because a pixmap needs
            // a running GUI application, which a constant at namespace level would not have yet.
            QPixmap blank(16, 16);
            // A new pixmap has undefined content, so it has to be cleared before it can serve as
            // empty room.
            blank.fill(Qt::transparent);
            return blank;
        }();
        // The same 16 by 16 as the blank pixmap; with different sizes the names would no longer
        // start at one line.
        entry->setIconSize(QSize(16, 16));
        entry->setIcon(current ? themedIcon(QStringLiteral("check"), AppTheme::primary) : QIcon(room));
        entry->setObjectName(QStringLiteral("language-") + language.code);
        entry->setProperty("code", language.code);
        entry->setProperty("current", current);
        const QString code = language.code;
        // The code becomes the result that chooseLanguage waits for. The current language can be
        // tapped too and is then sent like any other.
        QObject::connect(entry, &QPushButton::clicked, sheet, [sheet, code]() { closeOverlay(sheet, code); });
        column->addWidget(entry);
    }
    // The stretch takes up what is left of the sheet's fixed height, so the entries stay together
    // at the top instead of spreading out.
    column->addStretch(1);
    return sheet;
}

} // namespace

// ---- Own menu ----------------------------------------------------------------------------------------------------

QToolButton *AuthenticatedShell::ownMenu()
{
    // Each call makes a new button without a parent; the page that places it in its layout takes
    // it over.
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("ownMenu"));
    button->setIcon(themedIcon(QStringLiteral("more_vert"), Qt::white));
    // On the dark header: a light veil under the mouse, the white dots staying in view.
    styleBarButton(button, true);
    button->setToolTip(plainToolTip(quorvane::tr("Más opciones")));
    button->setAccessibleName(quorvane::tr("Más opciones"));
    // The menu is built at each opening (the entries follow the member's role and the interface language) and
    // shown without waiting for it: each entry starts its action.
    connect(button, &QToolButton::clicked, this, [this, button]() {
        // The menu belongs to the button and deletes itself on closing. Repeated openings
        // therefore do not pile up menus, and a button that is deleted while its menu is open
        // takes the menu with it.
        auto *menu = new QMenu(button);
        menu->setObjectName(QStringLiteral("ownMenuPopup"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const QString &value : ownMenuEntries()) {
            // An empty value stands for the separator line, not for an entry, and gets no action.
            if (value.isEmpty()) {
                menu->addSeparator();
                continue;
            }
            QAction *action = menu->addAction(ownMenuLabel(value));
            action->setData(value);
            // The value is captured as a copy because the list it comes from ends with this
            // handler. The returned task is dropped on purpose: a QCoro task runs on without
            // anyone holding it.
            connect(action, &QAction::triggered, this, [this, value]() { runOwnMenuEntry(value); });
        }
        // The point (0, height) is the button's lower left corner, so the menu opens directly
        // below it. For a button 40 high that is 40 below its top edge.
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    });
    return button;
}

// The order here is the order in the menu, and the same list decides what runOwnMenuEntry accepts.
// Traffic members get eight values, the separator included; the others get nine, because the
// summary of their trips is added.
QStringList AuthenticatedShell::ownMenuEntries() const
{
    QStringList entries { QStringLiteral("locations"), QStringLiteral("offline-files"), QStringLiteral("settings"),
        QStringLiteral("language"), QStringLiteral("guide"), QStringLiteral("legal") };
    if (!traffic())
        entries << QStringLiteral("summary");
    entries << QString() << logoutEntry;
    return entries;
}

// The value is taken by copy: the coroutine can outlive the menu and the action that started it,
// and a reference would then point to nothing.
QCoro::Task<> AuthenticatedShell::runOwnMenuEntry(QString value)
{
    // The entries are asked for again, since the member's role may have changed between opening
    // the menu and the tap. The empty value needs its own test because the list does contain it,
    // as the separator.
    if (value.isEmpty() || !shown() || !ownMenuEntries().contains(value))
        co_return;
    if (value == QLatin1String("locations")) {
        // The map of all places: a place opens its sheet; members who may create places add them there.
        QPointer<AuthenticatedShell> guard(this);
        // It stays an empty function for a member who may not create places.
        SharedLocationsPage::CreatePlace create;
        if (canCreatePins(effectiveProfile(), traffic())) {
            // The outer lambda is not a coroutine itself. It calls an inner one and passes the
            // guard and the point as arguments, which are copied into the coroutine's frame. A
            // coroutine lambda with captures would read them from the lambda object, which may be
            // gone once the coroutine resumes.
            create = [guard](LatLng point) -> QCoro::Task<> {
                return [](QPointer<AuthenticatedShell> guard, LatLng point) -> QCoro::Task<> {
                    if (guard)
                        co_await guard->createWarehousePin(point.lat, point.lon);
                }(guard, point);
            };
        }
        auto *page = new SharedLocationsPage(
            m_api,
            [guard](QJsonObject pin) {
                if (guard)
                    guard->showWarehousePin(pin);
            },
            std::move(create));
        co_await Navigator::pushOver(this, page);
    } else if (value == QLatin1String("offline-files")) {
        QWidget *page = createLocalLibraryPage(m_api);
        co_await Navigator::pushOver(this, page);
    } else if (value == QLatin1String("settings")) {
        co_await openOwnSettings();
    } else if (value == QLatin1String("language")) {
        co_await chooseLanguage();
    } else if (value == QLatin1String("guide")) {
        co_await openUsageGuide();
    } else if (value == QLatin1String("legal")) {
        co_await openLegalDocuments();
    } else if (value == QLatin1String("summary")) {
        co_await showPersonalSummary();
    } else if (value == logoutEntry) {
        // Every timer and the push service stop before the client signs out and forgets the saved user name.
        co_await signOut(true);
    }
}

// ---- Own photo ---------------------------------------------------------------------------------------------------

QCoro::Task<> AuthenticatedShell::loadPhoto()
{
    // The path is built from the member's id, so without an id there is nothing to ask for.
    if (!m_api || myId().isEmpty())
        co_return;
    // During a wait the shell can be deleted, which clears the guard, or stop being shown. After
    // each wait both are tested before a member is touched, the guard first, because shown() is
    // itself a call on the shell. The other coroutines here follow the same pattern.
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        const QString path = QStringLiteral("/members/") + ApiPath::segment(myId()) + QStringLiteral("/photo");
        const QByteArray bytes = co_await api->getProtectedBytes(path);
        if (!guard || !shown())
            co_return;
        m_ownPhoto = bytes;
        rebuild();
    } catch (...) {
        // A member without a photo, or a failed read: the photo shown stays as it was.
    }
}

QCoro::Task<> AuthenticatedShell::choosePhoto()
{
    if (!shown() || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        const QStringList extensions { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
            QStringLiteral("webp") };
        const std::optional<QList<BoundedFile>> picked = co_await pickBoundedFiles(this, extensions);
        // Nothing is sent for a shell that was closed (or signed out) while the picker was open.
        if (!guard || !shown() || !picked || picked->isEmpty())
            co_return;
        // Only the first file is used, even if the picker returned several.
        const BoundedFile file = picked->first();
        const QString path = QStringLiteral("/me/photo");
        // One neutral type is sent for all the accepted picture formats; the file's name goes
        // along with the bytes.
        const QString mimeType = QStringLiteral("application/octet-stream");
        const QJsonObject answer = co_await api->upload(file.bytes, path, file.name, mimeType);
        if (!guard || !shown())
            co_return;
        // The profile is copied, changed in two keys and stored as a whole, so everything else in
        // it stays as it was.
        QJsonObject profile = effectiveProfile();
        // The upload has succeeded at this point, so an answer that leaves the flag out or sends
        // null counts as true. An explicit value, false included, is taken over unchanged.
        const QJsonValue hasPhoto = answer.value(QStringLiteral("has_profile_photo"));
        profile.insert(QStringLiteral("has_profile_photo"),
            hasPhoto.isUndefined() || hasPhoto.isNull() ? QJsonValue(true) : hasPhoto);
        // A missing version removes the key.
        profile.insert(QStringLiteral("photo_version"), answer.value(QStringLiteral("photo_version")));
        m_ownProfile = profile;
        rebuild();
        MemberAvatar::changed(api, myId());
        // loadPhoto swallows its own failures: if reading the picture back fails after a good
        // upload, no error is shown and the earlier bytes stay.
        co_await loadPhoto();
    } catch (const std::exception &error) {
        if (guard)
            showError(failureText(error));
    }
}

// ---- Language ----------------------------------------------------------------------------------------------------

QCoro::Task<> AuthenticatedShell::chooseLanguage()
{
    if (!shown() || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    QWidget *sheet = languageSheet(this);
    const QVariant chosen = co_await showBottomSheet(this, sheet);
    if (!guard || !shown())
        co_return;
    // A sheet closed without a choice gives an empty text here, and then nothing is sent.
    const QString code = chosen.toString();
    if (code.isEmpty())
        co_return;
    try {
        const QString path = QStringLiteral("/me/language");
        const QJsonObject body { { QStringLiteral("language"), code } };
        const QJsonObject answer = co_await api->patch(path, body);
        if (!guard || !shown())
            co_return;
        // The language in the answer wins over the one that was tapped. If "en" was sent and
        // "en-GB" comes back, "en-GB" is stored; with an empty text in the answer it stays "en".
        QString language = jsonText(answer.value(QStringLiteral("preferred_language")));
        if (language.isEmpty())
            language = code;
        // The profile is updated before the callback runs, so a rebuild caused by the language
        // switch already finds the new value in it.
        QJsonObject profile = effectiveProfile();
        profile.insert(QStringLiteral("preferred_language"), language);
        m_ownProfile = profile;
        // The root sets and stores the language; every screen, this one included, switches to it.
        const LanguageCallback onLanguageChanged = m_onLanguageChanged;
        // A local copy is called, not the member itself, so the function stays alive even if the
        // switch deletes the shell. The guard is tested again right after for the same reason.
        if (onLanguageChanged)
            onLanguageChanged(language);
        // The current language is read only after the callback, so the confirmation appears in the
        // language just chosen. It goes through showError like the failure messages do.
        if (guard && shown())
            showError(QuorvaneI18n::get(UiStrings::currentLanguage, QStringLiteral("language_saved")));
    } catch (const std::exception &error) {
        if (guard)
            showError(failureText(error));
    }
}

// ---- Settings, summary, guide and legal documents ----------------------------------------------------------------

QCoro::Task<> AuthenticatedShell::openOwnSettings()
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    // After the member changed the own password: sign out, keeping the saved user name.
    auto *page = new ProfileSettingsPage(m_api, effectiveProfile(), true, false,
        [guard]() -> QCoro::Task<> { return guard ? guard->signOut(false) : []() -> QCoro::Task<> { co_return; }(); });
    const QVariant result = co_await Navigator::pushOver(this, page);
    if (!guard || !shown())
        co_return;
    QJsonObject saved;
    // The page's result may arrive as a JSON object or as a variant map. Any other type, such as
    // the invalid value of a plain close, leaves the object empty.
    if (result.typeId() == QMetaType::QJsonObject)
        saved = result.toJsonObject();
    else if (result.typeId() == QMetaType::QVariantMap)
        saved = QJsonObject::fromVariantMap(result.toMap());
    // Closed without saving (or with nothing in the map): the profile stays as it was.
    if (saved.isEmpty())
        co_return;
    // Unlike after a photo or language change, the saved object replaces the whole profile and is
    // not merged into it.
    m_ownProfile = saved;
    rebuild();
}

QCoro::Task<> AuthenticatedShell::showPersonalSummary()
{
    if (!shown() || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        const QString path = QStringLiteral("/trips");
        const QJsonArray trips = co_await api->getList(path);
        if (!guard || !shown())
            co_return;
        int closed = 0;
        int cancelled = 0;
        int open = 0;
        // Each comparison adds 0 or 1. A trip with any other status counts in the total only: five
        // trips with two closed, one open, one cancelled and one of another status show 5, 2, 1
        // and 1.
        for (const QJsonValue &trip : trips) {
            const QString status = jsonText(trip.toObject().value(QStringLiteral("status")));
            closed += status == QLatin1String("closed");
            cancelled += status == QLatin1String("cancelled");
            open += status == QLatin1String("open");
        }
        // The sheet is created only after the trips have arrived, so a failed request shows its
        // message and leaves no unused widget behind.
        QWidget *sheet = menuSheet(this, QStringLiteral("personalSummarySheet"));
        auto *column = static_cast<QVBoxLayout *>(sheet->layout());
        column->addWidget(sheetTitle(quorvane::tr("Resumen personal")));
        column->addWidget(textLine(QStringLiteral("summaryTotal"), quorvane::tr("Viajes totales: {0}", trips.size())));
        column->addWidget(textLine(QStringLiteral("summaryClosed"), quorvane::tr("Cerrados: {0}", closed)));
        column->addWidget(textLine(QStringLiteral("summaryOpen"), quorvane::tr("Viajes abiertos: {0}", open)));
        column->addWidget(textLine(QStringLiteral("summaryCancelled"), quorvane::tr("Cancelados: {0}", cancelled)));
        QLabel *note = textLine(
            QStringLiteral("summaryNote"), quorvane::tr("Datos calculados con tus viajes guardados en Quorvane."));
        QFont small = note->font();
        small.setPixelSize(AppTheme::captionSize);
        note->setFont(small);
        note->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
        column->addSpacing(8);
        column->addWidget(note);
        co_await showBottomSheet(this, sheet);
    } catch (const std::exception &error) {
        if (guard)
            showError(failureText(error));
    }
}

QCoro::Task<> AuthenticatedShell::openUsageGuide()
{
    if (!shown())
        co_return;
    QWidget *page = createUserGuidePage(m_api, role(), true);
    co_await Navigator::pushOver(this, page);
}

QCoro::Task<> AuthenticatedShell::openLegalDocuments()
{
    if (m_legalOpening || !shown() || !m_api)
        co_return;
    // Set before the first wait; set any later, a second tap during the request would pass the
    // test above and open a second page.
    m_legalOpening = true;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        const QString language = UiStrings::currentLanguage;
        const QJsonObject record = co_await api->legalDocuments(language);
        // A shell that is no longer shown skips the page but does not return here, because the
        // flag still has to be cleared at the end.
        if (guard && shown()) {
            const QString tab = QStringLiteral("terms");
            auto *page = new LegalDocumentsPage(record, tab, [guard]() {
                if (guard && guard->shown())
                    guard->openUsageGuide();
            });
            co_await Navigator::pushOver(this, page);
        }
    } catch (const std::exception &error) {
        if (guard)
            showError(failureText(error));
    }
    // Cleared only now: a second tap while the page is open does nothing.
    if (guard)
        m_legalOpening = false;
}

// ---- First-use guide ---------------------------------------------------------------------------------------------

QCoro::Task<> AuthenticatedShell::maybeStartQuickGuide()
{
    // Only traffic members get the guide without asking for it, and the progress is looked up by
    // company and member, so the member's id must be known.
    if (!m_api || !m_api->signedIn() || !traffic() || myId().isEmpty())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    const QString companyId = jsonText(m_company.value(QStringLiteral("id")));
    const QString memberId = myId();
    const bool done = co_await QuickStartProgress::completed(companyId, memberId);
    // The member may have moved on while the progress was read. The guide starts only if the shell
    // is still in the foreground, on the home section and not covered by another page.
    if (done || !guard || !shown() || !m_resumed || m_section != ShellSection::home || !routeIsCurrent())
        co_return;
    co_await startQuickStart();
}

QCoro::Task<> AuthenticatedShell::startQuickStart()
{
    // Whether the guide was completed before is not tested here but in maybeStartQuickGuide, so a
    // direct call shows it again.
    if (!shown() || !traffic() || m_quickGuideOpen)
        co_return;
    m_quickGuideOpen = true;
    QPointer<AuthenticatedShell> guard(this);
    // The ids are read before the wait, so the progress is recorded for the member who started the
    // guide, even if the shell is gone by the time it ends.
    const QString companyId = jsonText(m_company.value(QStringLiteral("id")));
    const QString companyCode = jsonText(m_company.value(QStringLiteral("code")));
    const QString memberId = myId();
    const QString secondTarget = directoryKey;
    const QString firstTarget = driversButtonKey;
    const std::function<void()> openMembers = [guard]() {
        if (guard && guard->shown())
            ShellMenuOps::openMembersForGuide(guard);
    };
    std::exception_ptr failure;
    try {
        const bool finished = co_await showQuickStartGuide(this, companyCode, secondTarget, openMembers, firstTarget);
        // A guide that was broken off is not recorded, so maybeStartQuickGuide offers it again.
        if (finished)
            co_await QuickStartProgress::complete(companyId, memberId);
    } catch (...) {
        // The failure is kept until the open flag has been cleared and is then thrown on to
        // whoever awaits this. Left to escape directly, it would leave the flag set and block
        // every later start.
        failure = std::current_exception();
    }
    if (guard)
        m_quickGuideOpen = false;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace quorvane
