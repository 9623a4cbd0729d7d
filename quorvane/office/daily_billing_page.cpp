#include "quorvane/office/daily_billing_page.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/office/office_pages_parts.h"
#include "quorvane/office/office_rules.h"
#include "quorvane/trailers/trailer_glyphs.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/sheet_parts.h"

#include <QBoxLayout>
#include <QCborMap>
#include <QScopeGuard>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QAbstractButton>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace quorvane {

namespace R = OfficeRules;

namespace {

struct StageLook
{
    const char *shortLabel;
    const char *longTitle;
    QString accent;
    QString light;
};

const StageLook &look(int stage)
{
    static const StageLook looks[3] = {
        { "En marcha", "Sin viajes completados", QStringLiteral("#A65757"), QStringLiteral("#F7E9E9") },
        { "Para planificar", "Uno o dos viajes completados", QStringLiteral("#A5732C"), QStringLiteral("#FBF0E0") },
        { "3+ completados", "Tres o más viajes completados", QStringLiteral("#3E7C58"), QStringLiteral("#E8F2EB") },
    };
    return looks[std::clamp(stage, 0, 2)];
}

QString shownName(const QJsonObject &member)
{
    const QString name = jsonText(member.value(QStringLiteral("full_name")));
    return name.isEmpty() ? quorvane::tr("Conductor") : name;
}

QString plateOf(const QJsonObject &member)
{
    const QString plate = jsonText(member.value(QStringLiteral("plate")));
    return plate.isEmpty() ? quorvane::tr("Sin matrícula") : plate;
}

QString driversWord(int count)
{
    return count == 1 ? quorvane::tr("Conductor") : quorvane::tr("Conductores");
}

// A card that is one button: its layout gives its size (a push button would size itself by its own text), and it
// paints its rounded frame and, when focused, an outline.
class BoardCardButton : public QAbstractButton
{
public:
    BoardCardButton(QColor border, QColor background) : m_border(border), m_background(background)
    {
        setFocusPolicy(Qt::StrongFocus);
    }
    void setBorder(QColor border)
    {
        if (border != m_border) {
            m_border = border;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(m_background);
        p.setPen(QPen(hasFocus() ? palette().highlight().color() : m_border, hasFocus() ? 2 : 1));
        if (m_background.alpha() == 0 && !hasFocus())
            return;
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    QColor m_border;
    QColor m_background;
};

// A card's line: a word-wrapped plain label whose colour is set in its palette (a style sheet per label would style
// every card's labels apart, which dominates building a board of hundreds).
QLabel *cardLabel(const QString &objectName, const QString &text, int pixelSize = 0, bool bold = false,
    const QString &color = {})
{
    QLabel *label = textLine(objectName, text, pixelSize, bold);
    if (!color.isEmpty()) {
        // Inside a card (a button) a label writes in the button's text role.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(color));
        palette.setColor(QPalette::ButtonText, QColor(color));
        label->setPalette(palette);
    }
    return label;
}

// Whether two records hold the same values. Compared as the maps they are kept in, which shares them: comparing
// them as JSON objects makes a value of each key and each value on the way.
bool sameRecord(const QJsonObject &a, const QJsonObject &b)
{
    return QCborMap::fromJsonObject(a) == QCborMap::fromJsonObject(b);
}

// What a member's card shows, and so what tells whether a poll changed it.
struct CardTexts
{
    QString name;
    QString plate;
    QString shift;
    QString status;
    QString counts;
    QString route;
    bool deposit = false;
    int completed = 0;
    int stage = 0;

    bool operator==(const CardTexts &) const = default;
};

CardTexts cardTexts(const QJsonObject &member, const QList<QJsonObject> &journeys, int stage)
{
    CardTexts texts;
    texts.stage = stage;
    texts.name = shownName(member);
    texts.plate = plateOf(member);
    const QString shift = jsonText(member.value(QStringLiteral("shift_state")));
    texts.shift = shift == QLatin1String("active") ? quorvane::tr("En jornada")
        : shift == QLatin1String("finished")       ? quorvane::tr("Jornada finalizada")
                                                   : quorvane::tr("Sin jornada registrada");
    texts.completed = R::boardCount(member.value(QStringLiteral("completed")));
    texts.status = R::boardStatusLine(member, journeys);
    const qint64 assigned = qint64(texts.completed) + R::boardCount(member.value(QStringLiteral("pending")))
        + R::boardCount(member.value(QStringLiteral("in_progress")))
        + R::boardCount(member.value(QStringLiteral("paused")));
    texts.counts = quorvane::tr("Completados: {0} · Asignados: {1}", texts.completed, QString::number(assigned));
    for (const QJsonObject &trip : journeys)
        if (jsonText(trip.value(QStringLiteral("status"))) == QLatin1String("in_progress")) {
            texts.route = jsonText(trip.value(QStringLiteral("origin"))) + QStringLiteral(" → ")
                + jsonText(trip.value(QStringLiteral("destination")));
            break;
        }
    texts.deposit
        = std::any_of(journeys.begin(), journeys.end(), [](const QJsonObject &trip) { return tripInDeposit(trip); });
    return texts;
}

// A member's card on the board, painted whole: one widget per card, so a board of hundreds is quick to build, a poll
// that changes a card repaints it without laying anything out (its height changes only when the route or the deposit
// line comes or goes), and a card carried to another lane shows one widget, not a dozen. The lines it shows are its
// accessible description.
class BoardCard : public BoardCardButton
{
public:
    BoardCard() : BoardCardButton(Qt::white, Qt::white)
    {
        setObjectName(QStringLiteral("billingCard"));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    const QJsonObject &member() const { return m_member; }

    void showMember(const QJsonObject &member, const CardTexts &texts)
    {
        m_member = member;
        const bool taller = texts.route.isEmpty() != m_texts.route.isEmpty() || texts.deposit != m_texts.deposit;
        if (m_initials.isEmpty() || texts.name != m_texts.name)
            m_initials = R::initials(texts.name);
        m_texts = texts;
        const StageLook &l = look(texts.stage);
        QColor border(l.accent);
        border.setAlpha(0x38);
        setBorder(border);
        m_depositText = texts.deposit ? quorvane::tr("Remolque en depósito / traslado") : QString();
        QStringList lines { texts.name, texts.plate, texts.shift, texts.status, texts.counts };
        if (!texts.route.isEmpty())
            lines << texts.route;
        if (texts.deposit)
            lines << m_depositText;
        // Each change tells the accessibility layer: only what changed is set.
        if (accessibleName() != texts.name)
            setAccessibleName(texts.name);
        const QString description = lines.join(QLatin1Char('\n'));
        if (accessibleDescription() != description)
            setAccessibleDescription(description);
        if (taller)
            updateGeometry();
        update();
    }

    QSize sizeHint() const override
    {
        const int line = fontMetrics().height();
        int height = padding * 2 + circle + gap + line + gap + segments + gap + line + gap + line;
        if (!m_texts.route.isEmpty())
            height += gap + line;
        if (m_texts.deposit)
            height += gap + std::max(line, depositIcon);
        return QSize(240, height);
    }
    QSize minimumSizeHint() const override { return QSize(120, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        BoardCardButton::paintEvent(event);
        const StageLook &l = look(m_texts.stage);
        const QColor ink = palette().color(QPalette::ButtonText);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFontMetrics metrics = fontMetrics();
        const int line = metrics.height();
        const int left = 12;
        const int right = width() - 12;
        int y = padding;
        auto text = [&](int x, int top, int h, const QString &shown, const QColor &colour, bool bold) {
            QFont font = this->font();
            font.setBold(bold);
            p.setFont(font);
            p.setPen(colour);
            const QFontMetrics fm(font);
            p.drawText(QRect(x, top, right - x, h), Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(shown, Qt::ElideRight, std::max(0, right - x)));
        };

        // The initials circle, the name over the plate, the chevron.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(l.light));
        p.drawEllipse(QRect(left, y, circle, circle));
        QFont initialsFont = font();
        initialsFont.setBold(true);
        initialsFont.setPixelSize(16);
        p.setFont(initialsFont);
        p.setPen(QColor(l.accent));
        p.drawText(QRect(left, y, circle, circle), Qt::AlignCenter, m_initials);
        QFont chevronFont = font();
        chevronFont.setPixelSize(20);
        p.setFont(chevronFont);
        p.setPen(ink);
        p.drawText(QRect(right - 12, y, 12, circle), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("›"));
        const int namesLeft = left + circle + 8;
        const int namesTop = y + (circle - 2 * line) / 2;
        text(namesLeft, namesTop, line, m_texts.name, ink, true);
        text(namesLeft, namesTop + line, line, m_texts.plate, QColor(0x5E, 0x6B, 0x7D), false);
        y += circle + gap;

        text(left, y, line, m_texts.shift, ink, false);
        y += line + gap;

        // The three segments of completed trips: the first ones in the stage's accent, the rest in its light tone.
        p.setPen(Qt::NoPen);
        const qreal segmentGap = 6;
        const qreal segment = (right - left - 2 * segmentGap) / 3;
        for (int i = 0; i < 3; ++i) {
            p.setBrush(QColor(i < m_texts.completed ? l.accent : l.light));
            p.drawRoundedRect(QRectF(left + i * (segment + segmentGap), y, segment, segments), 3, 3);
        }
        y += segments + gap;

        text(left, y, line, m_texts.status, QColor(l.accent), true);
        y += line + gap;
        text(left, y, line, m_texts.counts, ink, false);
        y += line + gap;
        if (!m_texts.route.isEmpty()) {
            text(left, y, line, m_texts.route, ink, false);
            y += line + gap;
        }
        if (m_texts.deposit) {
            const int row = std::max(line, depositIcon);
            const QRectF icon(left, y + (row - depositIcon) / 2.0, depositIcon, depositIcon);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x26, 0x79, 0xFF));
            p.drawEllipse(icon);
            QFont iconFont = font();
            iconFont.setWeight(QFont::ExtraBold);
            iconFont.setPixelSize(int(depositIcon * 0.65));
            p.setFont(iconFont);
            p.setPen(Qt::white);
            p.drawText(icon, Qt::AlignCenter, QStringLiteral("P"));
            text(left + depositIcon + 6, y, row, m_depositText, QColor(0x26, 0x79, 0xFF), false);
        }
    }

private:
    static constexpr int padding = 10;
    static constexpr int circle = 44;
    static constexpr int gap = 6;
    static constexpr int segments = 6;
    static constexpr int depositIcon = 18;

    QJsonObject m_member;
    CardTexts m_texts;
    QString m_initials;
    QString m_depositText;
};

} // namespace

// A member as the board last read it, with what its card shows.
struct DailyBillingPage::MemberView
{
    QString key; // the card's key
    QJsonObject member;
    std::optional<int> stage;
    int completed = 0;
    bool hasJourneys = false;
    CardTexts texts;
    // Changes whenever what the card shows changes: the card's signature in its column, a number that compares
    // without reading any text.
    quint64 version = 0;
    int pass = 0;
};

DailyBillingPage::DailyBillingPage(QuorvaneApi *api, OpenProfile openProfile, QWidget *parent)
    : QWidget(parent), m_api(api), m_openProfile(std::move(openProfile)), m_day(Clock::now().toLocalTime().date())
{
    setObjectName(QStringLiteral("dailyBillingPage"));
    setFocusPolicy(Qt::StrongFocus);
    OfficePage page = officePage(this, QStringLiteral("billing"), QStringLiteral("Facturación"), [this]() { reload(); });
    m_refresh = page.reload;
    m_scroll = page.scroll;
    QVBoxLayout *column = page.column;

    m_dateLine = officeLabel(QStringLiteral("billingDate"), QString(), 18, true);
    auto *headRow = new QHBoxLayout;
    QLabel *heading = officeLabel(QStringLiteral("billingHeading"), QString(), 0, true);
    auto *pick = outlinedButton(new QPushButton);
    pick->setObjectName(QStringLiteral("billingPickDay"));
    headRow->addWidget(heading, 1);
    headRow->addWidget(pick);
    QLabel *hint = officeLabel(QStringLiteral("billingHint"), QString(), 0, false, QStringLiteral("#5E6B7D"));
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_errorLabel = officeLabel(QStringLiteral("billingError"), QString(), 0, false, QStringLiteral("#D32F2F"));
    column->addWidget(m_dateLine);
    column->addLayout(headRow);
    column->addWidget(hint);
    column->addWidget(m_progress);
    column->addWidget(m_errorLabel);
    connect(pick, &QPushButton::clicked, this, [this]() { pickDay(); });

    // Wide: three lanes side by side, in one widget: a card whose member changes stage only moves.
    m_lanes = new KeyedCardColumn;
    m_lanes->setObjectName(QStringLiteral("billingLanes"));
    m_lanes->setLayoutAtOnce(false);
    m_lanes->setColumns(3, 8);
    for (int stage = 0; stage < 3; ++stage) {
        auto *heading = new QWidget;
        heading->setObjectName(QStringLiteral("billingLane%1").arg(stage));
        auto *headingColumn = new QVBoxLayout(heading);
        headingColumn->setContentsMargins(0, 0, 0, 0);
        m_laneHeads[stage] = officeLabel(QStringLiteral("billingLaneHead"), QString(), 0, true, look(stage).accent);
        m_laneCounts[stage] = officeLabel(QStringLiteral("billingLaneCount"), QString(), 0, true, look(stage).accent);
        m_laneTitles[stage] = officeLabel(QStringLiteral("billingLaneTitle"), QString(), 0, false, look(stage).accent);
        m_laneEmpty[stage] = officeLabel(QStringLiteral("billingLaneEmpty"), QString());
        auto *headRow = new QHBoxLayout;
        m_laneHeads[stage]->setWordWrap(false);
        m_laneCounts[stage]->setWordWrap(false);
        headRow->addWidget(m_laneHeads[stage]);
        headRow->addWidget(m_laneCounts[stage], 1);
        headingColumn->addLayout(headRow);
        headingColumn->addWidget(m_laneTitles[stage]);
        headingColumn->addWidget(m_laneEmpty[stage]);
        // Each lane a rounded panel in its stage's light tone.
        m_lanes->setColumnFrame(stage, heading, QMargins(10, 10, 10, 10), QColor(look(stage).light));
    }
    column->addWidget(m_lanes);

    // Narrow: the stage buttons, the chosen stage's heading and cards.
    m_narrowBox = new QWidget;
    auto *narrow = new QVBoxLayout(m_narrowBox);
    narrow->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    for (int stage = 0; stage < 3; ++stage) {
        m_stageButtons[stage] = chipButton(new QPushButton, QColor(look(stage).accent), QColor(look(stage).light));
        m_stageButtons[stage]->setObjectName(QStringLiteral("billingStage%1").arg(stage));
        m_stageButtons[stage]->setMinimumHeight(64);
        connect(m_stageButtons[stage], &QPushButton::clicked, this, [this, stage]() { selectStage(stage); });
        buttons->addWidget(m_stageButtons[stage], 1);
    }
    narrow->addLayout(buttons);
    m_stageTitle = officeLabel(QStringLiteral("billingStageTitle"), QString(), 0, true);
    m_narrowEmpty = officeLabel(QStringLiteral("billingNarrowEmpty"), QString());
    m_narrowEmpty->setAlignment(Qt::AlignCenter);
    m_narrow = new KeyedCardColumn;
    m_narrow->setLayoutAtOnce(false);
    narrow->addWidget(m_stageTitle);
    narrow->addWidget(m_narrowEmpty);
    narrow->addWidget(m_narrow);
    column->addWidget(m_narrowBox);

    // The members without a stage, collapsed.
    m_idleToggle = disclosureButton(new QToolButton);
    m_idleToggle->setObjectName(QStringLiteral("billingIdleToggle"));
    m_idleToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_idleBox = new QWidget;
    auto *idleColumn = new QVBoxLayout(m_idleBox);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    m_idle = new KeyedCardColumn;
    m_idle->setLayoutAtOnce(false);
    idleColumn->addWidget(m_idle);
    m_idleBox->hide();
    connect(m_idleToggle, &QToolButton::toggled, m_idleBox, &QWidget::setVisible);
    column->addWidget(m_idleToggle);
    column->addWidget(m_idleBox);
    column->addStretch(1);

    keepTranslated(this, [this, heading, pick, hint]() {
        heading->setText(quorvane::tr("Seguimiento de viajes por conductor"));
        pick->setText(quorvane::tr("Elegir fecha"));
        pick->setIcon(themedIcon(QStringLiteral("calendar_month"), AppTheme::primary));
        hint->setText(quorvane::tr("Revisa la duración y los pendientes antes de asignar más trabajo."));
        render();
    });

    reload();
    m_poller = new ForegroundPoller(
        15000, [this]() { return current(); }, [this]() { reload(); }, [this]() { reload(); }, this);
    m_poller->start();
}

DailyBillingPage::~DailyBillingPage()
{
    if (m_poller)
        m_poller->dispose();
}

bool DailyBillingPage::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<DailyBillingPage *>(this));
    return navigator ? shownInCurrentPage(*navigator, this) : isVisible();
}

QString DailyBillingPage::date() const
{
    return R::boardDay(m_day);
}

bool DailyBillingPage::wide() const
{
    return width() >= 950;
}

void DailyBillingPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        reload();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DailyBillingPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool isWide = wide();
    if (m_lanes->isHidden() == isWide)
        render();
}

QCoro::Task<> DailyBillingPage::reload()
{
    if (m_inFlight)
        co_return;
    m_inFlight = true;
    if (m_refresh)
        m_refresh->setEnabled(false);
    const QString day = date();
    QPointer<DailyBillingPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QString path = QStringLiteral("/fleet/daily-activity?day=") + ApiPath::query(day);
        const QJsonObject answer = co_await api->get(path);
        if (self && self->date() == day)
            self->takeBoard(answer, day);
    } catch (const std::exception &) {
        if (self && self->date() == day) {
            self->m_error = quorvane::tr("No se pudo actualizar. Conservamos la última información disponible.");
            // The last information kept is that of this day only: another day's counts never stand under it.
            if (self->m_driversDay != day) {
                self->m_drivers.clear();
                self->m_trips.clear();
                self->m_driversDay = day;
            }
        }
    }
    if (!self)
        co_return;
    m_inFlight = false;
    if (m_refresh)
        m_refresh->setEnabled(true);
    if (date() == day) {
        m_loading = false;
        render();
    } else {
        co_await reload();
    }
}

void DailyBillingPage::applyAnswer(const QJsonObject &answer)
{
    takeBoard(answer, date());
    m_loading = false;
    render();
}

void DailyBillingPage::takeBoard(const QJsonObject &answer, const QString &day)
{
    R::BoardData data = R::readBoard(answer);
    m_drivers = std::move(data.drivers);
    m_trips = std::move(data.trips);
    m_driversDay = day;
    m_error.clear();
}

void DailyBillingPage::chooseDay(const QDate &day)
{
    if (!day.isValid())
        return;
    m_day = day;
    m_loading = true;
    m_trips.clear();
    render();
    reload();
}

QCoro::Task<> DailyBillingPage::pickDay()
{
    QPointer<DailyBillingPage> self(this);
    QCoro::Task<std::optional<QDate>> picker = pickDate(this, m_day, QDate(2024, 1, 1), QDate(2036, 1, 1));
    const std::optional<QDate> picked = co_await std::move(picker);
    if (!self || !picked)
        co_return;
    chooseDay(*picked);
}

void DailyBillingPage::selectStage(int stage)
{
    m_stage = std::clamp(stage, 0, 2);
    render();
}

QWidget *DailyBillingPage::driverCard()
{
    auto *card = new BoardCard;
    QPointer<DailyBillingPage> self(this);
    connect(card, &QAbstractButton::clicked, this, [self, card]() {
        if (!self || !self->m_openProfile)
            return;
        // The card is brought up to date only when what it shows changes: the profile opens with the member as the
        // last answer has it.
        const QString id = recordId(card->member());
        for (const QJsonObject &member : std::as_const(self->m_drivers))
            if (recordId(member) == id) {
                self->m_openProfile(member);
                return;
            }
        self->m_openProfile(card->member());
    });
    return card;
}

QWidget *DailyBillingPage::idleRow(const QJsonObject &member, bool hasJourneys)
{
    auto *row = new BoardCardButton(Qt::transparent, Qt::transparent);
    row->setObjectName(QStringLiteral("billingIdleRow"));
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(48);
    auto *line = new QHBoxLayout(row);
    auto *texts = new QVBoxLayout;
    texts->addWidget(cardLabel(QStringLiteral("billingIdleName"), jsonText(member.value(QStringLiteral("full_name"))),
        0, true));
    texts->addWidget(cardLabel(QStringLiteral("billingIdleSubtitle"),
        plateOf(member) + QStringLiteral(" · ")
            + (hasJourneys ? quorvane::tr("Pendiente de iniciar") : quorvane::tr("Sin viajes asignados")),
        0, false, QStringLiteral("#5E6B7D")));
    line->addLayout(texts, 1);
    line->addWidget(cardLabel(QString(), QStringLiteral("›"), 20));
    for (QLabel *label : row->findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPointer<DailyBillingPage> self(this);
    connect(row, &QAbstractButton::clicked, this, [self, member]() {
        if (self && self->m_openProfile)
            self->m_openProfile(member);
    });
    return row;
}

void DailyBillingPage::render()
{
    // The layouts above the cards wait until the board is brought up to date: each widget shown (a new card, a lane's
    // empty line) would otherwise lay out the lanes and the page above them again, once per widget. They are laid
    // out once, at the next turn of the event loop, by the layout requests the changes posted; so are the card
    // columns (laid out at once, each would be laid out again when the page above gives it its new height).
    QList<QLayout *> paused;
    for (QWidget *box : { m_laneEmpty[0]->parentWidget(), m_laneEmpty[1]->parentWidget(),
             m_laneEmpty[2]->parentWidget(), static_cast<QWidget *>(m_lanes), m_narrowBox, m_lanes->parentWidget() })
        if (box && box->layout() && box->layout()->isEnabled()) {
            box->layout()->setEnabled(false);
            paused << box->layout();
        }
    const auto resume = qScopeGuard([&paused]() {
        for (QLayout *layout : std::as_const(paused))
            layout->setEnabled(true);
    });

    // The date line is composed again only for another day or language (formatting a date is not free).
    const QString dateKey = m_day.toString(Qt::ISODate) + UiStrings::currentLanguage;
    if (dateKey != m_dateLineKey) {
        m_dateLineKey = dateKey;
        m_dateLine->setText(UiStrings::fullDate(m_day, true));
    }
    m_progress->setVisible(m_loading);
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_error.isEmpty());
    if (m_refresh)
        m_refresh->setEnabled(!m_inFlight);

    // A member is read again only when its record differs from the last answer's: in a poll most members are the
    // same, and their cards are left alone without reading their trips or composing their texts again. The views
    // are brought up to date where they are kept; those of members no longer listed go after.
    const QString language = UiStrings::currentLanguage;
    // The last render's views, in the last answer's order: a member in the same place as before is checked against
    // the view there first, without looking its view up by id (a record the same as the view's has its id).
    std::swap(m_shownViews, m_lastViews);
    if (language != m_viewsLanguage) {
        m_views.clear();
        m_lastViews.clear();
        m_viewsLanguage = language;
    }
    const int pass = ++m_viewsPass;
    // Kept between renders: its room is reused.
    std::vector<MemberView *> &views = m_shownViews;
    views.clear();
    views.reserve(size_t(m_drivers.size()));
    const QList<QJsonObject> &drivers = m_drivers;
    for (qsizetype i = 0; i < drivers.size(); ++i) {
        const QJsonObject &member = drivers[i];
        if (size_t(i) < m_lastViews.size()) {
            MemberView *last = m_lastViews[size_t(i)];
            if (last->pass != pass && sameRecord(last->member, member)) {
                last->pass = pass;
                views.push_back(last);
                continue;
            }
        }
        const QString id = recordId(member);
        MemberView &view = m_views[id];
        if (view.pass == pass)
            continue; // a member listed twice has one card
        view.pass = pass;
        if (!view.key.isEmpty() && sameRecord(view.member, member)) {
            views.push_back(&view);
            continue;
        }
        const bool fresh = view.key.isEmpty();
        if (fresh)
            view.key = QStringLiteral("billing-") + id;
        view.member = member;
        view.stage = R::boardStage(member);
        view.completed = R::boardCount(member.value(QStringLiteral("completed")));
        const QList<QJsonObject> journeys = R::memberJourneys(member);
        view.hasJourneys = !journeys.isEmpty();
        CardTexts texts;
        if (view.stage)
            texts = cardTexts(member, journeys, *view.stage);
        // What the card shows, not the whole record: a field a board card does not show changes nothing on it (an
        // idle row shows the record as it is).
        if (fresh || !view.stage || texts != view.texts)
            view.version = ++m_viewsVersion;
        view.texts = std::move(texts);
        views.push_back(&view);
    }
    for (auto it = m_views.begin(); it != m_views.end();)
        it = it->second.pass == pass ? std::next(it) : m_views.erase(it);

    // The stages' members, ascending by completed trips, ties in the answer's (name) order.
    std::vector<const MemberView *> (&staged)[3] = m_staged;
    for (std::vector<const MemberView *> &list : staged)
        list.clear();
    for (const MemberView *view : views)
        if (view->stage)
            staged[std::clamp(*view->stage, 0, 2)].push_back(view);
    for (std::vector<const MemberView *> &list : staged)
        std::stable_sort(list.begin(), list.end(),
            [](const MemberView *a, const MemberView *b) { return a->completed < b->completed; });

    auto entries = [this, &staged](int stage, QList<KeyedCardColumn::Entry> &list) {
        for (const MemberView *view : staged[stage])
            list.append({ view->key, double(view->version),
                [page = this, view]() -> QWidget * {
                    auto *card = static_cast<BoardCard *>(page->driverCard());
                    card->showMember(view->member, view->texts);
                    return card;
                },
                [view](QWidget *card) {
                    static_cast<BoardCard *>(card)->showMember(view->member, view->texts);
                    return true;
                },
                stage });
    };

    const bool isWide = wide();
    m_lanes->setVisible(isWide);
    m_narrowBox->setVisible(!isWide);
    if (isWide) {
        // Kept between renders, as the views are: its room is reused.
        QList<KeyedCardColumn::Entry> &list = m_entries;
        list.clear();
        for (int stage = 0; stage < 3; ++stage) {
            const int count = int(staged[stage].size());
            entries(stage, list);
            m_laneHeads[stage]->setText(quorvane::tr(look(stage).shortLabel));
            m_laneCounts[stage]->setText(QStringLiteral("· ") + QString::number(count));
            m_laneTitles[stage]->setText(quorvane::tr(look(stage).longTitle));
            m_laneEmpty[stage]->setText(quorvane::tr("Sin conductores en esta etapa"));
            m_laneEmpty[stage]->setVisible(count == 0);
        }
        m_lanes->sync(list);
        list.clear();
        m_narrow->sync({});
    } else {
        for (int stage = 0; stage < 3; ++stage) {
            const int count = int(staged[stage].size());
            const QString label = quorvane::tr(look(stage).shortLabel);
            QPushButton *button = m_stageButtons[stage];
            button->setText(label + QStringLiteral("\n") + QString::number(count) + QStringLiteral("\n")
                + driversWord(count));
            button->setChecked(stage == m_stage);
            button->setAccessibleName(
                label + QStringLiteral(", ") + QString::number(count) + QLatin1Char(' ') + driversWord(count));
        }
        QList<KeyedCardColumn::Entry> list;
        entries(m_stage, list);
        m_stageTitle->setText(QStringLiteral("▍") + quorvane::tr(look(m_stage).longTitle));
        const QString titleStyle = QStringLiteral("color: %1;").arg(look(m_stage).accent);
        if (m_stageTitle->styleSheet() != titleStyle)
            m_stageTitle->setStyleSheet(titleStyle);
        m_narrowEmpty->setText(quorvane::tr("Sin conductores en esta etapa"));
        m_narrowEmpty->setVisible(!m_loading && list.isEmpty());
        m_narrow->sync(list);
        m_lanes->sync({});
    }

    QList<KeyedCardColumn::Entry> idle;
    for (const MemberView *view : views) {
        if (view->stage)
            continue;
        idle.append({ QStringLiteral("billing-idle-") + recordId(view->member), double(view->version),
            [this, member = view->member, hasJourneys = view->hasJourneys]() { return idleRow(member, hasJourneys); } });
    }
    m_idleToggle->setText(quorvane::tr("Sin iniciar · {0}", QString::number(idle.size())) + QStringLiteral("\n")
        + quorvane::tr("Sin viajes en curso"));
    m_idleToggle->setVisible(!m_loading && !idle.isEmpty());
    m_idleBox->setVisible(m_idleToggle->isVisible() && m_idleToggle->isChecked());
    m_idle->sync(idle);
}

} // namespace quorvane
