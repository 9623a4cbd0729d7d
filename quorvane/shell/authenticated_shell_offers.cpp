// The offers board: the open and accepted offers, their loading and merging, the price dialog, accept and return.

#include "quorvane/shell/authenticated_shell.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/shell/offers_board.h"
#include "quorvane/office/extra_offer_form.h"
#include "quorvane/planning/shell_offer_card.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/core/same_ui_data.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/field_reveal.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

QString offerId(const QJsonObject &offer)
{
    return jsonText(offer.value(QStringLiteral("id")));
}

} // namespace

// The coroutines given a plain shell pointer make a guard from it before their first wait;
// savePrice receives guarded pointers from the start, because its dialog can vanish on its own.
struct ShellOffersOps
{
    // Traffic is tested first and therefore wins over contractor; a member who is neither gets the
    // driver's board.
    static OffersBoardRole boardRole(const AuthenticatedShell *shell)
    {
        if (shell->traffic())
            return OffersBoardRole::Traffic;
        return shell->contractor() ? OffersBoardRole::Contractor : OffersBoardRole::Driver;
    }

    // Both the first filling of the board and its later updates use this, so they cannot show
    // different sets of values.
    static OffersBoardContent boardContent(const AuthenticatedShell *shell)
    {
        return { shell->m_offers, shell->m_acceptedOffers, shell->m_busyOfferIds, Clock::now() };
    }

    // Accept or give back one offer: one request per offer at a time, its button busy meanwhile.
    static QCoro::Task<> offerRequest(AuthenticatedShell *shell, QJsonObject offer, bool accept)
    {
        const QString id = offerId(offer);
        if (!shell->shown() || !shell->m_api || shell->m_busyOfferIds.contains(id))
            co_return;
        QPointer<AuthenticatedShell> guard(shell);
        QuorvaneApi *api = shell->m_api;
        // The id is entered before the first wait, so a second click on the same offer ends at the
        // test above while other offers stay usable. The rebuild then hands the busy ids to the
        // board.
        shell->m_busyOfferIds.insert(id);
        shell->rebuild();
        try {
            const QString path = QStringLiteral("/offers/") + ApiPath::segment(id)
                + (accept ? QStringLiteral("/accept") : QStringLiteral("/return"));
            const QJsonObject body;
            co_await api->post(path, body);
            // Reached only if the request succeeded; a failure goes straight to the message and
            // leaves the lists as they were. Each step tests the shell again, because the one
            // before it was a wait.
            if (guard && shell->shown())
                co_await shell->loadOffers(false);
            if (guard && shell->shown())
                co_await shell->refresh();
            // The accepted trip is now on the contractor's profile.
            if (accept && guard && shell->shown() && shell->contractor())
                shell->goSection(ShellSection::profile);
        } catch (const std::exception &error) {
            if (guard)
                shell->showError(failureText(error));
        }
        if (!guard)
            co_return;
        // Runs after success and failure alike, and also for a shell that is not shown; otherwise
        // the offer would stay busy when the shell is shown again. Only the rebuild depends on
        // being shown.
        shell->m_busyOfferIds.remove(id);
        if (shell->shown())
            shell->rebuild();
    }

    // The board's publish button: any failure is shown.
    static QCoro::Task<> publishFromBoard(AuthenticatedShell *shell)
    {
        QPointer<AuthenticatedShell> guard(shell);
        try {
            co_await shell->publishOffer();
        } catch (const std::exception &error) {
            if (guard)
                shell->showError(failureText(error));
        }
    }

    // "Guardar precio": a readable price is sent; the dialog closes (with true) once the backend took it and stays
    // open for another try on a failure. An unreadable price sends nothing and says so under the field.
    static QCoro::Task<> savePrice(QPointer<AuthenticatedShell> shell, QPointer<QWidget> dialog,
        QPointer<QPushButton> save, QPointer<QLineEdit> field, QString id)
    {
        if (!shell || !shell->shown() || !shell->m_api || !dialog || !field)
            co_return;
        const std::optional<qint64> cents = parseOfferPrice(field->text());
        // This tests whether a price was read at all, so a price of 0 that the parser accepts
        // would be sent.
        if (!cents) {
            showErrorAtField(dialog, field, quorvane::tr("Introduce un precio válido."));
            co_return;
        }
        // The empty text clears the message left by an earlier unreadable try.
        showErrorAtField(dialog, field, QString());
        if (save)
            save->setEnabled(false);
        QuorvaneApi *api = shell->m_api;
        // Carries the outcome past the catch: the button is enabled again in both cases, since
        // trySave ignores a disabled one, while only a success closes the dialog.
        bool saved = false;
        try {
            const QString path = QStringLiteral("/offers/") + ApiPath::segment(id) + QStringLiteral("/price");
            const QJsonObject body { { QStringLiteral("price_cents"), *cents } };
            co_await api->patch(path, body);
            saved = true;
        } catch (const std::exception &error) {
            if (shell)
                shell->showError(failureText(error));
        }
        if (save)
            save->setEnabled(true);
        if (saved && dialog)
            closeOverlay(dialog, true);
    }
};

QCoro::Task<> AuthenticatedShell::loadOffers(bool silent)
{
    // One load runs at a time. A call made during a running load returns at once and does not wait
    // for its result.
    if (!shown() || !m_api || m_loadingOffers)
        co_return;
    m_loadingOffers = true;
    ++m_offersLoads;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    // The role is read once, so the choice of requests and the filter below agree even if it
    // changes during the wait.
    const bool trafficMember = traffic();
    try {
        // Both lists are asked for at once.
        const QString openPath = QStringLiteral("/offers");
        // A QCoro task starts when it is created, not when it is awaited. The second request is
        // therefore on its way before the first answer is waited for.
        QCoro::Task<QJsonArray> openLoad = api->getList(openPath);
        std::optional<QCoro::Task<QJsonArray>> mineLoad;
        if (!trafficMember) {
            const QString minePath = QStringLiteral("/offers/mine");
            mineLoad.emplace(api->getList(minePath));
        }
        const QJsonArray open = co_await openLoad;
        QJsonArray mine;
        if (mineLoad) {
            QJsonArray answer = co_await *mineLoad;
            mine = answer;
        }
        if (guard && shown()) {
            QJsonArray offers;
            if (trafficMember) {
                // Offers meant for contractors are not traffic's to price on this board.
                for (const QJsonValue &value : open) {
                    if (value.isObject()
                        && jsonText(value.toObject().value(QStringLiteral("audience"))) != QLatin1String("contractors"))
                        offers.append(value);
                }
            } else {
                offers = open;
            }
            // Unchanged lists cause no rebuild, so a repeated load does not disturb what the
            // member is looking at.
            if (!sameUiData(offers, m_offers) || !sameUiData(mine, m_acceptedOffers)) {
                m_offers = offers;
                m_acceptedOffers = mine;
                rebuild();
            }
        }
    } catch (const std::exception &error) {
        // A silent load only leaves out the message; the lists stay as they were in either case.
        if (guard && shown() && !silent)
            showError(failureText(error));
    }
    // Tested against the guard alone: a shell that is not shown must also drop the flag, or no
    // later load would start.
    if (guard)
        m_loadingOffers = false;
}

QWidget *AuthenticatedShell::offersPage()
{
    OffersBoardActions actions;
    actions.publish = [this]() { ShellOffersOps::publishFromBoard(this); };
    actions.editPrice = [this](const QJsonObject &offer) { changeOfferPrice(offer); };
    actions.accept = [this](const QJsonObject &offer) { acceptOffer(offer); };
    actions.giveBack = [this](const QJsonObject &offer) { returnOffer(offer); };
    actions.viewProfile = [this]() { goSection(ShellSection::profile); };
    actions.reload = [this]() { loadOffers(false); };
    auto *board = new OffersBoard(ShellOffersOps::boardRole(this), std::move(actions));
    board->setContent(ShellOffersOps::boardContent(this));
    // Later loads change only the cards, in place.
    const QPointer<OffersBoard> shown(board);
    // The updater is stored in the shell, while the board can be deleted when another page takes
    // its place. Hence the guarded pointer to the board and the plain one to the shell.
    m_pageUpdater = [this, shown]() {
        if (shown)
            shown->setContent(ShellOffersOps::boardContent(this));
    };
    return board;
}

QCoro::Task<> AuthenticatedShell::changeOfferPrice(QJsonObject offer)
{
    if (!shown() || !traffic())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    const QString id = offerId(offer);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("offerPriceDialog"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *label = plainLabel(quorvane::tr("Precio (€)"));
    auto *field = new QLineEdit(formatEuroCents(offerPriceCents(offer)));
    field->setObjectName(QStringLiteral("offerPriceField"));
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = textButton(new QPushButton(quorvane::tr("Cancelar")));
    cancel->setObjectName(QStringLiteral("offerPriceCancel"));
    cancel->setAutoDefault(false);
    auto *save = outlinedButton(new QPushButton(quorvane::tr("Guardar precio")));
    save->setObjectName(QStringLiteral("offerPriceSave"));
    save->setAutoDefault(false);
    row->addWidget(cancel);
    row->addWidget(save);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, content, [content]() { closeOverlay(content); });
    const QPointer<QWidget> dialog(content);
    const QPointer<QPushButton> saveButton(save);
    const QPointer<QLineEdit> priceField(field);
    // The return key in the field comes here as well and is not stopped by a disabled button, so
    // the button's state is tested to keep a second request from starting while one is running.
    auto trySave = [guard, dialog, saveButton, priceField, id]() {
        if (saveButton && saveButton->isEnabled())
            ShellOffersOps::savePrice(guard, dialog, saveButton, priceField, id);
    };
    QObject::connect(save, &QPushButton::clicked, content, trySave);
    QObject::connect(field, &QLineEdit::returnPressed, content, trySave);

    DialogSpec priceDialog;
    priceDialog.title = quorvane::tr("Editar precio");
    priceDialog.content = content;
    field->setFocus();
    const QVariant result = co_await showDialog(this, priceDialog);
    // Only savePrice closes the dialog with true. Cancelling gives another result, and the offers
    // are not loaded again.
    if (!guard || !shown() || result.toBool() != true)
        co_return;
    co_await loadOffers(false);
}

QCoro::Task<> AuthenticatedShell::publishOffer()
{
    if (!shown())
        co_return;
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    // The form is created only once a navigator is known to exist, so it cannot be left without an
    // owner.
    const QVariant published = co_await navigator->push(new ExtraOfferForm(m_api.data()));
    // A form closed without a result has published nothing, so nothing needs loading again.
    if (!guard || !shown() || !published.isValid() || published.isNull())
        co_return;
    co_await loadOffers(false);
    if (!guard || !shown())
        co_return;
    co_await refresh();
}

QCoro::Task<> AuthenticatedShell::acceptOffer(QJsonObject offer)
{
    co_await ShellOffersOps::offerRequest(this, offer, true);
}

QCoro::Task<> AuthenticatedShell::returnOffer(QJsonObject offer)
{
    co_await ShellOffersOps::offerRequest(this, offer, false);
}

} // namespace quorvane
