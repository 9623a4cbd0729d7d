/*
 * Lets the user hand a deposited trailer and its trip to a driver. A load reads the members and
 * then the deposits, keeps the members who can drive, and refreshes the page's own deposit record;
 * `render` then rebuilds everything visible from that state, the search text and the busy flag. A
 * pressed card asks for confirmation, posts the assignment with the version last read, and leaves
 * the page on success. The requests and the dialog suspend, so the page may be gone or changed
 * when they resume, and each resumption checks for that first.
 */
#include "quorvane/trailers/deposit_assign_page.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/trailers/trailer_glyphs.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/ui/refresh_key.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace quorvane {

namespace {

QString text(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

// A label for text that may come from the server: plain format shows a name containing "<b>"
// literally instead of styling it.
QLabel *plain(const QString &objectName)
{
    auto *label = plainLabel();
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // Labels inside a card must let the press through, or clicking on the name would not reach the
    // button underneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// The record passed in is shown at once, before any answer arrives. `build` has to come before
// `render`, which writes into the widgets it creates.
DepositAssignPage::DepositAssignPage(QuorvaneApi *api, const QJsonObject &record, QWidget *parent)
    : QWidget(parent), m_api(api), m_deposit(record)
{
    setObjectName(QStringLiteral("depositAssignPage"));
    build();
    render();
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    // The key is ignored during an assignment, matching the reload button, which `render` disables
    // for the same time.
    addRefreshKey(this, [this]() {
        if (!m_busy)
            load();
    });
    load();
}

bool DepositAssignPage::eligible(const QJsonObject &member)
{
    return depositAssignEligible(member);
}

// Plate and name are joined by a space and compared in lower case, so "ana 12" matches "Ana" with
// plate "1234". An empty query matches everyone.
bool DepositAssignPage::passesSearch(const QJsonObject &member, const QString &query)
{
    return (text(member, "full_name") + u' ' + text(member, "plate")).toLower().contains(query.toLower());
}

QString DepositAssignPage::statusText(const QJsonObject &member)
{
    const QString plate = text(member, "plate").isEmpty() ? quorvane::tr("Sin matrícula") : text(member, "plate");
    // Eligibility wins over absence: only a member who can't be assigned is tested for an
    // `absence` object. A null or missing absence therefore reads "No disponible", not "Ausente
    // hoy".
    const QString status = eligible(member) ? quorvane::tr("Puede recibir viaje")
        : member.value(QStringLiteral("absence")).isObject() ? quorvane::tr("Ausente hoy")
                                                             : quorvane::tr("No disponible");
    return plate + QStringLiteral(" · ") + status;
}

// Creates the fixed widgets once. Cards are left to `render`, as are the texts that depend on the
// record or on a load.
void DepositAssignPage::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    const PageBar bar = makePageBar(
        this, QStringLiteral("depositAssign"), [this]() { load(); }, PageBack::Labelled);
    QLabel *title = bar.title;
    title->setObjectName(QStringLiteral("depositAssignTitle"));
    m_refresh = bar.reload;
    outer->addWidget(bar.widget);

    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("depositAssignCard"));
    card->setStyleSheet(QStringLiteral("#depositAssignCard { background: white; border: 1px solid #E0E6ED; "
                                       "border-radius: 14px; }"));
    auto *cardRow = new QHBoxLayout(card);
    cardRow->addWidget(new ParkingIcon(30), 0, Qt::AlignTop);
    auto *cardColumn = new QVBoxLayout;
    m_plate = plain(QStringLiteral("depositAssignPlate"));
    QFont big = m_plate->font();
    big.setBold(true);
    big = AppTheme::scaledFont(big, 1.25);
    m_plate->setFont(big);
    m_place = plain(QStringLiteral("depositAssignPlace"));
    m_trip = plain(QStringLiteral("depositAssignTrip"));
    cardColumn->addWidget(m_plate);
    cardColumn->addWidget(m_place);
    cardColumn->addWidget(m_trip);
    cardRow->addLayout(cardColumn, 1);
    outer->addWidget(card);

    auto *hint = plain(QStringLiteral("depositAssignHint"));
    outer->addWidget(hint);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("depositAssignSearch"));
    m_search->setClearButtonEnabled(true);
    addSearchIcon(m_search);
    // Typing filters the members already held; no request is sent.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_query = t;
        render();
    });
    outer->addWidget(m_search);
    m_progress = new QProgressBar;
    // Equal minimum and maximum make the bar an endless busy indicator, as no progress value is
    // known.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    outer->addWidget(m_progress);
    m_errorLabel = plain(QStringLiteral("depositAssignError"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    outer->addWidget(m_errorLabel);
    m_empty = plain(QStringLiteral("depositAssignEmpty"));
    outer->addWidget(m_empty);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget;
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(6);
    // The stretch stays last and pushes the cards to the top; `render` inserts before it.
    m_list->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);

    // Texts that follow the interface language.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [title, hint]() {
        title->setText(quorvane::tr("Asignar a conductor"));
        hint->setText(quorvane::tr("Elige quién recoge el remolque y continúa las descargas pendientes."));
    });
    title->setText(quorvane::tr("Asignar a conductor"));
    hint->setText(quorvane::tr("Elige quién recoge el remolque y continúa las descargas pendientes."));
}

// Brings every widget in line with the current state and can be called at any time after `build`.
// Cards are kept by member id and updated in place, so a reload or a keystroke doesn't recreate
// those still shown.
void DepositAssignPage::render()
{
    m_refresh->setEnabled(!m_busy);
    m_plate->setText(text(m_deposit, "trailer_plate"));
    m_place->setText(text(m_deposit, "parking_name"));
    m_trip->setText(quorvane::tr("Viaje {0}", text(m_deposit, "trip_reference")));
    setSearchHint(m_search, quorvane::tr("Nombre o matrícula del conductor"));
    m_progress->setVisible(m_loading || m_busy);
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    m_errorLabel->setVisible(!m_error.isEmpty());

    QList<QJsonObject> shown;
    for (const QJsonObject &member : m_members)
        if (passesSearch(member, m_query))
            shown.append(member);
    m_empty->setText(quorvane::tr("No hay conductores para esta búsqueda."));
    m_empty->setVisible(!m_loading && shown.isEmpty());

    // Empty while nobody is assigned; the check for that below keeps a member without an id from
    // being marked as chosen.
    const QString assigned = text(m_deposit, "assigned_member_id");
    QSet<QString> keep;
    for (int position = 0; position < shown.size(); ++position) {
        const QJsonObject &member = shown[position];
        const QString id = text(member, "id");
        keep.insert(id);
        QPushButton *card = m_cards.value(id);
        if (!card) {
            card = rowButton(new QPushButton);
            card->setObjectName(QStringLiteral("depositAssignMember"));
            card->setMinimumHeight(60);
            card->setCursor(Qt::PointingHandCursor);
            auto *row = new QHBoxLayout(card);
            auto *avatar = new MemberAvatar(m_api, id, text(member, "full_name"), 20);
            avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(avatar);
            auto *column = new QVBoxLayout;
            auto *name = plain(QStringLiteral("memberName"));
            QFont semi = name->font();
            semi.setWeight(QFont::DemiBold);
            name->setFont(semi);
            column->addWidget(name);
            column->addWidget(plain(QStringLiteral("memberStatus")));
            row->addLayout(column, 1);
            auto *mark = plainLabel();
            mark->setObjectName(QStringLiteral("memberMark"));
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(mark);
            m_cards.insert(id, card);
            // The card captures just the id and looks the member up when pressed, because a reload
            // may have replaced the records since the card was made. An id no longer in the list
            // does nothing.
            connect(card, &QPushButton::clicked, this, [this, id]() {
                for (const QJsonObject &m : m_members)
                    if (text(m, "id") == id) {
                        choose(m);
                        return;
                    }
            });
        }
        auto *avatar = card->findChild<MemberAvatar *>();
        avatar->setName(text(member, "full_name"));
        // Three states are passed on: true, false, and unknown when the server sent no boolean.
        // Unknown must not be turned into "has no photo".
        avatar->setPhotoState(optionalJsonText(member, QStringLiteral("photo_version")),
            member.value(QStringLiteral("has_profile_photo")).isBool()
                ? std::optional<bool>(member.value(QStringLiteral("has_profile_photo")).toBool())
                : std::nullopt);
        card->findChild<QLabel *>(QStringLiteral("memberName"))->setText(text(member, "full_name"));
        card->findChild<QLabel *>(QStringLiteral("memberStatus"))->setText(statusText(member));
        const bool chosen = !assigned.isEmpty() && id == assigned;
        card->findChild<QLabel *>(QStringLiteral("memberMark"))
            ->setPixmap(themedIcon(chosen ? QStringLiteral("check") : QStringLiteral("chevron_right"),
                chosen ? AppTheme::primary : AppTheme::textSecondary)
                            .pixmap(20, 20));
        card->setAccessibleName(text(member, "full_name"));
        card->setEnabled(eligible(member) && !m_busy);
        // Positions before this one are already right, so inserting here completes the order one
        // card at a time. With A and C laid out and A, B, C wanted, the new B has index -1, goes
        // in at 1, and C is then found at 2 without moving.
        if (m_list->indexOf(card) != position) {
            m_list->removeWidget(card);
            m_list->insertWidget(position, card);
        }
        card->show();
    }
    // Drops the cards of members filtered out or no longer listed. The iterator comes from
    // `erase`, since the removed entry's own can't be advanced.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!keep.contains(it.key())) {
            // Taken out of the layout at once, because the deletion waits for the event loop and
            // `shownIds` reads the layout.
            m_list->removeWidget(it.value());
            it.value()->deleteLater();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
}

// Ids in the order on screen, read from the layout itself. The stretch has no widget and is
// skipped.
QStringList DepositAssignPage::shownIds() const
{
    QStringList ids;
    for (int i = 0; i < m_list->count(); ++i)
        if (auto *card = qobject_cast<QPushButton *>(m_list->itemAt(i)->widget()))
            ids << m_cards.key(card);
    return ids;
}

// Fetches both lists one after the other and applies them together, so a failure of either leaves
// the previous members and deposit in place and only sets the error.
QCoro::Task<> DepositAssignPage::load()
{
    // Loads may overlap. If load 1 is still waiting when load 2 starts, the counter is 2, and load
    // 1 finds 1 != 2 and drops its result.
    const int generation = ++m_generation;
    QPointer<DepositAssignPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<QJsonArray> membersRequest = api->getList(QStringLiteral("/members"));
        const QJsonArray members = co_await std::move(membersRequest);
        if (!self || !api)
            co_return;
        QCoro::Task<QJsonArray> depositsRequest = api->getList(QStringLiteral("/deposits"));
        const QJsonArray deposits = co_await std::move(depositsRequest);
        // Counts loads that received both lists, including those then discarded as outdated;
        // failed loads are not counted.
        if (self)
            ++self->m_answers;
        // Only the latest load's answer counts: an older one could bring back a stale assignment version.
        if (!self || self->m_generation != generation)
            co_return;
        QList<QJsonObject> kept;
        for (const QJsonValue &value : members) {
            const QJsonObject member = value.toObject();
            const QString role = text(member, "role");
            // Members with other roles are never listed, while drivers and contractors who can't
            // take a trip are listed with a disabled card.
            if (value.isObject() && (role == QLatin1String("driver") || role == QLatin1String("contractor")))
                kept.append(member);
        }
        self->m_members = kept;
        const QString id = text(self->m_deposit, "id");
        // Picks up the current assignee and assignment version. If the deposit is no longer in the
        // list, the record held so far stays.
        for (const QJsonValue &value : deposits)
            if (value.isObject() && text(value.toObject(), "id") == id)
                self->m_deposit = value.toObject();
        self->m_error.clear();
    } catch (const std::exception &error) {
        // An outdated load must not put its failure over the result of a newer one.
        if (!self || self->m_generation != generation)
            co_return;
        self->m_error = failureText(error);
    }
    self->m_loading = false;
    self->render();
}

// Takes the member by value, since a reload during the dialog can replace the list it came from.
QCoro::Task<> DepositAssignPage::choose(QJsonObject member)
{
    // Repeats the condition that enables the card, so a call that doesn't come from a click is
    // held to it too.
    if (m_busy || !eligible(member))
        co_return;
    QPointer<DepositAssignPage> self(this);
    DialogSpec spec;
    spec.title = quorvane::tr("¿Asignar remolque y viaje?");
    spec.text = quorvane::tr("{0} → {1}\nRecogida en {2}.\nEl remolque seguirá en depósito hasta confirmar su retirada.",
        text(m_deposit, "trailer_plate"), text(member, "full_name"), text(m_deposit, "parking_name"));
    spec.buttons = { DialogButton { quorvane::tr("Cancelar"), false, false },
        DialogButton { quorvane::tr("Asignar"), true, true } };
    QCoro::Task<QVariant> asking = showDialog(this, spec);
    const QVariant answer = co_await std::move(asking);
    // Anything but the confirming button ends here, including a closed dialog. Busy is tested
    // again because another assignment may have started while this one was being confirmed.
    if (!self || answer != QVariant(true) || self->m_busy)
        co_return;
    QPointer<QuorvaneApi> api = self->m_api;
    // Set before the request and drawn at once, which disables the cards and the reload button
    // until the answer.
    self->m_busy = true;
    self->render();
    // Read after the confirmation, so a reload that finished while the dialog was open supplies
    // its newer version. A version that isn't a number is sent as 0.
    const QJsonValue version = self->m_deposit.value(QStringLiteral("assignment_version"));
    const QJsonObject body { { QStringLiteral("member_id"), member.value(QStringLiteral("id")) },
        { QStringLiteral("expected_version"), version.isDouble() ? version : QJsonValue(0) } };
    const QString path
        = QStringLiteral("/deposits/%1/assign").arg(ApiPath::segment(text(self->m_deposit, "id")));
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<QJsonObject> posting = api->post(path, body);
        co_await std::move(posting);
        if (!self)
            co_return;
        // Cleared before leaving, so a page that stays because another covers it has working cards
        // again.
        self->m_busy = false;
        Navigator *navigator = Navigator::of(self.data());
        // The message goes on the navigator's host when there is one, as this page may be about to
        // leave the screen.
        showTransientMessage(navigator ? navigator->host() : self.data(),
            quorvane::tr("Asignado a {0}", text(member, "full_name")));
        // Shown on top, the page goes back; covered, it stays and shows itself usable again.
        if (navigator && navigator->isCurrent(self.data()))
            navigator->pop(true);
        else
            self->render();
        co_return;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // The page stays open with the error shown and the cards enabled again, so the user can
        // retry; the next successful load clears the error.
        self->m_error = failureText(error);
    }
    self->m_busy = false;
    self->render();
}

} // namespace quorvane
