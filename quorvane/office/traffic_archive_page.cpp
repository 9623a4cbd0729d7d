#include "quorvane/office/traffic_archive_page.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/documents/manual_carta_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/json_values.h"
#include "quorvane/office/office_pages_parts.h"
#include "quorvane/office/office_rules.h"
#include "quorvane/trips/stop_progress.h"
#include "quorvane/ui/lazy_section_list.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace quorvane {

namespace R = OfficeRules;

namespace {

QList<QJsonObject> sortedStops(const QJsonArray &list)
{
    QList<QJsonObject> stops = objectList(list);
    std::stable_sort(stops.begin(), stops.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("order")).toDouble(0) < b.value(QStringLiteral("order")).toDouble(0);
    });
    return stops;
}

QString statusColour(const QString &status)
{
    if (status == QLatin1String("in_progress"))
        return QStringLiteral("#2E9CF8");
    if (status == QLatin1String("closed"))
        return QStringLiteral("#4CAF50");
    return QStringLiteral("#6250CC");
}

QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

// ---- ArchiveJourney ----------------------------------------------------------------------------------------------

ArchiveJourney::ArchiveJourney(QuorvaneApi *api, QJsonObject trip, QJsonObject member, int position,
    std::shared_ptr<ArchiveCardState> state, Action onOpenTrip, Action onTripDocuments, QWidget *parent)
    : QWidget(parent), m_api(api), m_trip(std::move(trip)), m_member(std::move(member)), m_position(position),
      m_state(std::move(state)), m_onOpenTrip(std::move(onOpenTrip)), m_onTripDocuments(std::move(onTripDocuments))
{
    setObjectName(QStringLiteral("archive-") + recordId(m_trip));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    render();
    loadStops();
    loadRecordedVehicle();
}

QJsonObject ArchiveJourney::assignee() const
{
    return R::archiveAssignee(m_trip, m_member, m_state->vehicle);
}

QCoro::Task<> ArchiveJourney::loadStops()
{
    if (m_state->stopsRequested)
        co_return;
    m_state->stopsRequested = true;
    const QString id = recordId(m_trip);
    QPointer<ArchiveJourney> self(this);
    std::shared_ptr<ArchiveCardState> state = m_state;
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            co_return;
        const QString path = tripPath(id, QStringLiteral("/stops"));
        const QJsonArray list = co_await api->getList(path);
        state->stops = sortedStops(list);
        if (self)
            self->render();
    } catch (const std::exception &) {
        // The card keeps the two stops made from the trip.
    }
}

QCoro::Task<> ArchiveJourney::loadRecordedVehicle()
{
    const QString status = jsonText(m_trip.value(QStringLiteral("status")));
    if (m_state->traceRequested || (status != QLatin1String("open") && status != QLatin1String("closed")))
        co_return;
    m_state->traceRequested = true;
    const QString id = recordId(m_trip);
    QPointer<ArchiveJourney> self(this);
    std::shared_ptr<ArchiveCardState> state = m_state;
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            co_return;
        const QString path = tripPath(id, QStringLiteral("/gps-trace"));
        const QJsonObject answer = co_await api->get(path);
        const QJsonValue vehicle = answer.value(QStringLiteral("vehicle"));
        if (vehicle.isObject()) {
            state->vehicle = vehicle.toObject();
            if (self)
                self->render();
        }
    } catch (const std::exception &) {
        // The card keeps the assignee's own name and plate.
    }
}

void ArchiveJourney::render()
{
    if (m_body) {
        layout()->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    const QString tripId = recordId(m_trip);
    const QString status = jsonText(m_trip.value(QStringLiteral("status")));
    const QString colour = statusColour(status);
    QPointer<ArchiveJourney> self(this);
    auto open = [self]() {
        if (self && self->m_onOpenTrip)
            self->m_onOpenTrip(self->m_trip);
    };
    auto documents = [self]() {
        if (self && self->m_onTripDocuments)
            self->m_onTripDocuments(self->m_trip);
    };

    auto *head = new QHBoxLayout;
    auto *title = new QPushButton(quorvane::tr("Viaje {0}", QString::number(m_position)));
    title->setObjectName(QStringLiteral("archiveTitle"));
    title->setFlat(true);
    QFont font = title->font();
    font.setPixelSize(20);
    font.setBold(true);
    title->setFont(font);
    connect(title, &QPushButton::clicked, this, open);
    head->addWidget(title);
    head->addStretch(1);
    QLabel *chip = officeLabel(QStringLiteral("archiveChip"), R::archiveChip(m_trip), 0, true);
    chip->setWordWrap(false);
    chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 3px 10px;")
                            .arg(colour, styleColor(colour, 0x1A)));
    head->addWidget(chip);
    column->addLayout(head);

    const QJsonObject person = assignee();
    const QString name = jsonText(person.value(QStringLiteral("full_name")));
    const QString plate = jsonText(person.value(QStringLiteral("plate")));
    column->addWidget(officeLabel(QStringLiteral("archiveDriver"),
        quorvane::tr("Viaje · {0}", name.isEmpty() ? quorvane::tr("Sin conductor asignado") : name)));
    column->addWidget(officeLabel(QStringLiteral("archivePlate"),
        quorvane::tr("Matrícula · {0}", plate.isEmpty() ? quorvane::tr("No registrada") : plate)));
    const std::optional<QDateTime> when = localTime(m_trip.value(QStringLiteral("scheduled_at")));
    column->addWidget(officeLabel(QStringLiteral("archiveDate"),
        quorvane::tr("Fecha · {0}", when ? UiStrings::fullDate(when->date(), true)
                                         : quorvane::tr("Sin fecha"))));

    const QList<QJsonObject> stops = R::profileStops(m_trip, m_state->stops);
    addStopTimeline(
        column, stops, tripId, [](const QJsonObject &stop) { return R::hour(stop.value(QStringLiteral("appointment_at"))); },
        true, open);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto *albaran = new QPushButton(QStringLiteral("📄 ") + quorvane::tr("Ver albarán") + QStringLiteral("  ›"));
    albaran->setObjectName(QStringLiteral("archiveDocuments"));
    albaran->setFlat(true);
    connect(albaran, &QPushButton::clicked, this, documents);
    column->addWidget(albaran, 0, Qt::AlignLeft);
    auto *details = new QPushButton(quorvane::tr("Ver detalles y ruta"));
    details->setObjectName(QStringLiteral("archiveDetails"));
    connect(details, &QPushButton::clicked, this, open);
    column->addWidget(details, 0, Qt::AlignLeft);

    m_body = new SoftCard(content);
    // Without the card's faint blurred shadow: blurring it again on every paint of every card was most of the
    // time the archive's first screen took to appear; the border still draws the card.
    m_body->setGraphicsEffect(nullptr);
    layout()->addWidget(m_body);
}

// ---- TrafficArchivePage ------------------------------------------------------------------------------------------

TrafficArchivePage::TrafficArchivePage(
    QuorvaneApi *api, QString memberId, Action onOpenTrip, Action onTripDocuments, QWidget *parent)
    : QWidget(parent), m_api(api), m_memberId(std::move(memberId)), m_onOpenTrip(std::move(onOpenTrip)),
      m_onTripDocuments(std::move(onTripDocuments))
{
    setObjectName(QStringLiteral("trafficArchivePage"));
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageBar bar = makePageBar(this, QStringLiteral("archive"), [this]() { reload(); });
    QLabel *title = bar.title;
    QToolButton *back = bar.back;
    QToolButton *refresh = bar.reload;
    keepTranslated(title, [title, back, refresh]() {
        title->setText(quorvane::tr("Documentos"));
        back->setToolTip(quorvane::tr("Volver"));
        refresh->setToolTip(quorvane::tr("Actualizar"));
    });
    outer->addWidget(bar.widget);

    auto *controls = new QWidget;
    auto *row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    auto *pick = new QPushButton;
    pick->setObjectName(QStringLiteral("archivePickDate"));
    connect(pick, &QPushButton::clicked, this, [this]() { pickDate(); });
    row->addWidget(pick);
    QPointer<TrafficArchivePage> self(this);
    row->addWidget(new ManualCartaButton(api, m_memberId, [self]() { return self ? self->reload() : nothing(); }));
    m_allDates = new QPushButton;
    m_allDates->setObjectName(QStringLiteral("archiveAllDates"));
    m_allDates->setFlat(true);
    connect(m_allDates, &QPushButton::clicked, this, [this]() { setDate(std::nullopt); });
    row->addWidget(m_allDates);
    row->addStretch(1);
    m_dateLine = officeLabel(QStringLiteral("archiveDateLine"), QString(), 0, true);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_errorLabel = officeLabel(QStringLiteral("archiveError"), QString(), 0, false, QStringLiteral("#D32F2F"));
    QLabel *emptyText = officeLabel(QStringLiteral("archiveEmptyText"), QString());
    m_empty = new SoftCard(emptyText);
    m_empty->setObjectName(QStringLiteral("archiveEmpty"));
    keepTranslated(this, [this, pick, emptyText]() {
        pick->setText(QStringLiteral("📅 ") + quorvane::tr("Elegir fecha"));
        m_allDates->setText(quorvane::tr("Todas las fechas"));
        emptyText->setText(quorvane::tr("No hay viajes para esta fecha."));
        if (m_list)
            rebuild();
    });
    m_list = new LazySectionList({ controls, m_dateLine, m_progress, m_errorLabel, m_empty }, 0,
        [this](int index) { return card(index); }, {});
    outer->addWidget(m_list, 1);
    renderHeader();
    reload();
}

void TrafficArchivePage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        reload();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> TrafficArchivePage::reload()
{
    const int number = ++m_reloads;
    m_loading = true;
    m_error.clear();
    renderHeader();
    QPointer<TrafficArchivePage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QString tripsPath
            = QStringLiteral("/traffic/my-assigned-trips?all_dates=true&member_id=") + ApiPath::query(m_memberId);
        QCoro::Task<QJsonObject> tripsRead = api->get(tripsPath);
        QCoro::Task<QJsonArray> membersRead = api->getList(QStringLiteral("/members"));
        const QJsonObject trips = co_await std::move(tripsRead);
        const QJsonArray members = co_await std::move(membersRead);
        // Only the newest reload's answer is applied: an older one landing last changes nothing.
        if (!self || self->m_reloads != number)
            co_return;
        self->apply(objectList(trips.value(QStringLiteral("items"))), objectList(members));
    } catch (const std::exception &error) {
        if (!self || self->m_reloads != number)
            co_return;
        self->m_error = failureText(error);
    }
    m_loading = false;
    renderHeader();
}

void TrafficArchivePage::apply(const QList<QJsonObject> &items, const QList<QJsonObject> &members)
{
    m_items = items;
    m_membersById.clear();
    for (const QJsonObject &member : members)
        m_membersById.insert(recordId(member), member);
    QSet<QString> ids;
    for (const QJsonObject &item : m_items)
        ids.insert(recordId(item));
    for (auto it = m_cardStates.begin(); it != m_cardStates.end();)
        it = ids.contains(it.key()) ? std::next(it) : m_cardStates.erase(it);
    rebuild();
}

void TrafficArchivePage::setDate(std::optional<QDate> date)
{
    m_date = date;
    rebuild();
}

QCoro::Task<> TrafficArchivePage::pickDate()
{
    QPointer<TrafficArchivePage> self(this);
    QCoro::Task<std::optional<QDate>> picker
        = quorvane::pickDate(this, m_date.value_or(Clock::now().toLocalTime().date()), QDate(2024, 1, 1), QDate(2036, 1, 1));
    const std::optional<QDate> picked = co_await std::move(picker);
    if (!self || !picked)
        co_return;
    setDate(*picked);
}

QCoro::Task<> TrafficArchivePage::tripAction(Action action, QJsonObject trip)
{
    QPointer<TrafficArchivePage> self(this);
    if (action)
        co_await action(trip);
    if (self)
        co_await self->reload();
}

void TrafficArchivePage::renderHeader()
{
    m_allDates->setVisible(m_date.has_value());
    m_dateLine->setVisible(m_date.has_value());
    if (m_date)
        m_dateLine->setText(UiStrings::fullDate(*m_date, true));
    m_progress->setVisible(m_loading);
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_empty->setVisible(!m_loading && m_shown.isEmpty());
}

void TrafficArchivePage::rebuild()
{
    m_shown = R::archiveList(m_items, m_date);
    renderHeader();
    m_list->resetItems(int(m_shown.size()), [this](int index) { return card(index); });
}

QWidget *TrafficArchivePage::card(int index)
{
    const QJsonObject trip = m_shown.value(index);
    const QString id = recordId(trip);
    std::shared_ptr<ArchiveCardState> &state = m_cardStates[id];
    if (!state)
        state = std::make_shared<ArchiveCardState>();
    const QJsonObject member = m_membersById.value(jsonText(trip.value(QStringLiteral("assigned_member_id"))));
    QPointer<TrafficArchivePage> self(this);
    auto wrap = [self](Action action) -> Action {
        return [self, action](QJsonObject record) { return self ? self->tripAction(action, record) : nothing(); };
    };
    return new ArchiveJourney(m_api, trip, member, index + 1, state, wrap(m_onOpenTrip), wrap(m_onTripDocuments));
}

} // namespace quorvane
