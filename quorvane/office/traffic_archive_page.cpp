/*
 * Lists the trips assigned to one member, for all dates or a single day, as cards painted by hand.
 * reload() reads trips and members, apply() stores them, and rebuild() filters by m_date and gives
 * the list card() as its builder. A card first shows what the trip already holds, then fetches
 * stops and recorded vehicle and renders again. Those extra answers live in an ArchiveCardState
 * kept per trip id, so a rebuilt card need not fetch them again. Inside a card, render() makes the
 * texts, measure() places them, and painting and mouse handling read that one layout.
 */
#include "quorvane/office/traffic_archive_page.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/documents/manual_carta_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/office/office_pages_parts.h"
#include "quorvane/office/office_rules.h"
#include "quorvane/trip_records/stop_address_link.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/lazy_section_list.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>

namespace quorvane {

namespace R = OfficeRules;

namespace {

// A missing or non-numeric order counts as 0, and equal orders keep the sequence of the answer.
// Orders 2, missing, 1 come out as missing, 1, 2.
QList<QJsonObject> sortedStops(const QJsonArray &list)
{
    QList<QJsonObject> stops = objectList(list);
    std::stable_sort(stops.begin(), stops.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("order")).toDouble(0) < b.value(QStringLiteral("order")).toDouble(0);
    });
    return stops;
}

// Every status other than the two named here, an empty one included, gets the last colour.
QString statusColour(const QString &status)
{
    if (status == QLatin1String("in_progress"))
        return QStringLiteral("#2E9CF8");
    if (status == QLatin1String("closed"))
        return QStringLiteral("#4CAF50");
    return QStringLiteral("#6250CC");
}

// A finished task for callbacks that may be called after the page is gone.
QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

// ---- ArchiveJourney ----------------------------------------------------------------------------------------------

ArchiveJourney::ArchiveJourney(QuorvaneApi *api, QJsonObject trip, QJsonObject member, int position,
    std::shared_ptr<ArchiveCardState> state, Action onOpenTrip, Action onTripDocuments, QWidget *parent)
    : QAbstractButton(parent), m_api(api), m_trip(std::move(trip)), m_member(std::move(member)), m_position(position),
      m_state(std::move(state)), m_onOpenTrip(std::move(onOpenTrip)), m_onTripDocuments(std::move(onTripDocuments))
{
    setObjectName(QStringLiteral("archive-") + recordId(m_trip));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPointer<ArchiveJourney> self(this);
    auto open = [self]() {
        if (self && self->m_onOpenTrip)
            self->m_onOpenTrip(self->m_trip);
    };
    // A click on the card and a click on the details button run the same action.
    connect(this, &QAbstractButton::clicked, this, open);
    // The two buttons are in no layout: render() and resizeEvent() place them from the measured
    // geometry. They must exist before render() runs, because measuring asks for their size hints.
    m_documents = textButton(new QPushButton(this));
    m_documents->setObjectName(QStringLiteral("archiveDocuments"));
    connect(m_documents, &QPushButton::clicked, this, [self]() {
        if (self && self->m_onTripDocuments)
            self->m_onTripDocuments(self->m_trip);
    });
    m_details = outlinedButton(new QPushButton(this));
    m_details->setObjectName(QStringLiteral("archiveDetails"));
    connect(m_details, &QPushButton::clicked, this, open);
    // Renders first from the trip and whatever the shared state already holds. The two loads after
    // it return at once when an earlier card of the same trip has already made the request.
    render();
    loadStops();
    loadRecordedVehicle();
}

QJsonObject ArchiveJourney::assignee() const
{
    // Worked out anew at each render, because the recorded vehicle may have arrived since the last
    // one.
    return R::archiveAssignee(m_trip, m_member, m_state->vehicle);
}

QCoro::Task<> ArchiveJourney::loadStops()
{
    if (m_state->stopsRequested)
        co_return;
    // Set before the wait, so another card sharing this state does not send the same request. A
    // request that fails is not repeated for this state either.
    m_state->stopsRequested = true;
    const QString id = recordId(m_trip);
    QPointer<ArchiveJourney> self(this);
    // The coroutine holds its own reference to the state, since both the card and the page's entry
    // for the trip can vanish while it waits.
    std::shared_ptr<ArchiveCardState> state = m_state;
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            co_return;
        const QString path = tripPath(id, QStringLiteral("/stops"));
        const QJsonArray list = co_await api->getList(path);
        // Stored even when this card is gone, so the next card made for the trip starts with the
        // loaded stops.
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
    // Other statuses return before the flag is set. A trip that is in_progress now and closed
    // after a later reload can therefore still ask for its vehicle through the same state.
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
        // An answer without a vehicle object changes nothing, so the card is not rendered again.
        if (vehicle.isObject()) {
            state->vehicle = vehicle.toObject();
            if (self)
                self->render();
        }
    } catch (const std::exception &) {
        // The card keeps the assignee's own name and plate.
    }
}

// Where the card draws each part at its width; the height does not depend on the width (lines are elided).
struct ArchiveJourney::Geometry
{
    // One entry for each entry of m_stops, at the same index; painting and hit testing depend on
    // that. place and dock stay empty rectangles when the stop has no such line, and so does
    // connector for the first stop.
    struct Stop
    {
        QRect connector; // the line from the stop before, when there is one
        QRect marker;
        QRect time;
        QRect text;
        QRect place;
        QRect dock;
    };
    QRect card;
    QRect title;
    QRect chip;
    // Three rectangles for the three texts that render() puts in m_lines.
    QRect lines[3];
    QList<Stop> stops;
    QRect divider;
    QRect documents;
    QRect details;
    // The card plus the gap below it, used as the widget's height in both size hints.
    int height = 0;
};

namespace {

constexpr int cardPadding = 15;
constexpr int cardGap = 12; // below the card, before the next one
constexpr int spacing = 6;
constexpr int markerSize = 11;
constexpr int connectorHeight = 18;

// A pixelSize of 0 keeps the font's own size and changes only the weight.
QFont sized(QFont font, int pixelSize, bool bold)
{
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

const ArchiveJourney::Geometry &ArchiveJourney::geometry() const
{
    // Measured on first use and again when the width differs. Any other change that affects the
    // layout must reset m_geometry, as render() and changeEvent() do. The returned reference lasts
    // only until the next reset or measurement.
    if (!m_geometry || m_geometry->card.width() != width())
        m_geometry = std::make_shared<const Geometry>(measure());
    return *m_geometry;
}

void ArchiveJourney::changeEvent(QEvent *event)
{
    // Row heights and text widths come from the font and the style, so the cached layout is out of
    // date once either changes.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_geometry.reset();
    QAbstractButton::changeEvent(event);
}

// Walks down the card with y as the top of the next part, adding each part's height and a gap. It
// reads m_chip, m_stops and the buttons' size hints, so render() has to fill those first.
ArchiveJourney::Geometry ArchiveJourney::measure() const
{
    Geometry g;
    const QFontMetrics body(font());
    const QFontMetrics bold(sized(font(), 0, true));
    const QFontMetrics titleMetrics(sized(font(), 20, true));
    const QFontMetrics small(sized(font(), 12, false));
    const int left = cardPadding;
    // On a very narrow widget right is held at left, which keeps the row widths at zero where they
    // would turn negative.
    const int right = std::max(left, width() - cardPadding);
    int y = cardPadding;

    const QSize chip(bold.horizontalAdvance(m_chip) + 20, bold.height() + 6);
    // The head row is as high as the taller of title and chip, with the chip centred in it. With a
    // title height of 24 and a chip height of 22, head is 32 and the chip starts 5 pixels below
    // the row's top.
    const int head = std::max(titleMetrics.height() + 8, chip.height());
    g.chip = QRect(QPoint(right - chip.width(), y + (head - chip.height()) / 2), chip);
    // The title gets what the chip leaves, so a long chip text shortens the title and the two do
    // not overlap.
    g.title = QRect(left, y, std::max(0, g.chip.left() - spacing - left), head);
    y += head + spacing;
    for (QRect &line : g.lines) {
        line = QRect(left, y, right - left, body.height());
        y += body.height() + spacing;
    }

    for (int i = 0; i < m_stops.size(); ++i) {
        const StopLine &stop = m_stops[i];
        Geometry::Stop s;
        if (i > 0) {
            // Two pixels wide at offset 4, the line meets the 11-pixel marker near its middle.
            // Each stop after the first adds 18 + 6 = 24 pixels for it.
            s.connector = QRect(left + 4, y, 2, connectorHeight);
            y += connectorHeight + spacing;
        }
        s.marker = QRect(left, y + (body.height() - markerSize) / 2, markerSize, markerSize);
        // At least 44 pixels, so stops with a short or missing time still have their texts start
        // in one column.
        const int timeWidth = std::max(44, bold.horizontalAdvance(stop.time));
        s.time = QRect(left + markerSize + spacing, y, timeWidth, body.height());
        // QRect::right() is the last pixel inside the rectangle, hence the + 1. With left at 15
        // and a 44-pixel time, the time starts at 32, right() is 75 and the text starts at 82.
        const int textLeft = s.time.right() + 1 + spacing;
        const int textWidth = std::max(0, right - textLeft);
        int row = y;
        s.text = QRect(textLeft, row, textWidth, body.height());
        row += body.height();
        if (!stop.place.isEmpty()) {
            // As wide as the text (a click beside it opens the trip), with room for rounding in the drawn width.
            s.place = QRect(textLeft, row, std::min(textWidth, small.horizontalAdvance(stop.place) + 4), small.height());
            row += small.height();
        }
        if (!stop.dock.isEmpty()) {
            s.dock = QRect(textLeft, row, textWidth, body.height());
            row += body.height();
        }
        g.stops << s;
        // Only rows the stop really has take up height. With body lines of 16 and a small line of
        // 14, a stop with place and dock takes 46 pixels and the gap of 6; one with neither takes
        // 16 and the gap.
        y = row + spacing;
    }

    g.divider = QRect(left, y, right - left, 1);
    y += 1 + spacing;
    const QSize documents = m_documents->sizeHint();
    // The button keeps its natural width unless the card is narrower than that.
    g.documents = QRect(QPoint(left, y), QSize(std::min(documents.width(), right - left), documents.height()));
    y += documents.height() + spacing;
    const QSize details = m_details->sizeHint();
    g.details = QRect(QPoint(left, y), QSize(std::min(details.width(), right - left), details.height()));
    y += details.height() + cardPadding;
    g.card = QRect(0, 0, width(), y);
    // The gap belongs to the widget but not to the card: a card 300 pixels high gives a widget of
    // 312, and hitButton() ignores the lowest 12.
    g.height = y + cardGap;
    return g;
}

// Turns the trip, the assignee and the shared stops into the texts that measuring and painting
// use. It runs at construction and again when an extra answer arrives, so it builds all of them
// from scratch.
void ArchiveJourney::render()
{
    const QString status = jsonText(m_trip.value(QStringLiteral("status")));
    m_title = quorvane::tr("Viaje {0}", QString::number(m_position));
    m_chip = R::archiveChip(m_trip);
    m_chipColour = QColor(statusColour(status));
    const QJsonObject person = assignee();
    const QString name = jsonText(person.value(QStringLiteral("full_name")));
    const QString plate = jsonText(person.value(QStringLiteral("plate")));
    const std::optional<QDateTime> when = localTime(m_trip.value(QStringLiteral("scheduled_at")));
    m_lines = { quorvane::tr("Viaje · {0}", name.isEmpty() ? quorvane::tr("Sin conductor asignado") : name),
        quorvane::tr("Matrícula · {0}", plate.isEmpty() ? quorvane::tr("No registrada") : plate),
        quorvane::tr("Fecha · {0}", when ? UiStrings::fullDate(when->date(), true) : quorvane::tr("Sin fecha")) };

    m_stops.clear();
    QStringList description { m_chip };
    description += m_lines;
    for (const QJsonObject &stop : R::profileStops(m_trip, m_state->stops)) {
        StopLine line;
        line.time = R::hour(stop.value(QStringLiteral("appointment_at")));
        line.text = R::stopText(stop);
        // The place gets a line of its own only when the stop has a business name. Only a place
        // with visible characters becomes a link; one made of blanks keeps its row but cannot be
        // opened.
        if (!jsonText(stop.value(QStringLiteral("business_name"))).isEmpty()) {
            line.place = jsonText(stop.value(QStringLiteral("place")));
            line.link = !line.place.trimmed().isEmpty();
        }
        const QString dock = jsonText(stop.value(QStringLiteral("dock")));
        if (!dock.trimmed().isEmpty())
            line.dock = R::dockLine(dock);
        line.reached = stopReached(stop);
        line.finished = present(stop, QStringLiteral("finished_at"));
        description << (line.time.isEmpty() ? line.text : line.time + QStringLiteral(" · ") + line.text);
        for (const QString &extra : { line.place, line.dock })
            if (!extra.isEmpty())
                description << extra;
        m_stops << line;
    }
    // Fewer places than before must not leave the index past the end. With index 2 and two places
    // left it becomes 1; with no places it becomes -1, which stands for the card itself.
    m_focusedPlace = std::min(m_focusedPlace, int(placeLinks().size()) - 1);

    m_documents->setText(quorvane::tr("Ver albarán") + QStringLiteral("  ›"));
    m_documents->setIcon(themedIcon(QStringLiteral("description"), AppTheme::primary));
    m_details->setText(quorvane::tr("Ver detalles y ruta"));
    setAccessibleName(m_title);
    // The texts are painted and not held in labels, so a screen reader learns them from the
    // accessible name and this description.
    setAccessibleDescription(description.join(QLatin1Char('\n')));
    // The texts have changed, so the cached layout is dropped before geometry() measures again.
    // The button texts have to be set by now, because their size hints enter the measurement.
    m_geometry.reset();
    const Geometry &g = geometry();
    m_documents->setGeometry(g.documents);
    m_details->setGeometry(g.details);
    // The surrounding layout needs to hear only of a new height; for the same height a repaint is
    // enough.
    if (height() != g.height)
        updateGeometry();
    update();
}

// Linked stops only, in card order. m_focusedPlace, placeAt() and openPlace() count by this index
// and not by the stop's. If the first of three stops has no link and the others do, link 0 is the
// second stop.
QStringList ArchiveJourney::placeLinks() const
{
    QStringList places;
    for (const StopLine &stop : m_stops)
        if (stop.link)
            places << stop.place;
    return places;
}

void ArchiveJourney::openPlace(int index)
{
    // value() gives an empty string for an index out of range, so a stale index does not read past
    // the list.
    openStopAddress(this, placeLinks().value(index));
}

QSize ArchiveJourney::sizeHint() const
{
    // The vertical size policy is fixed, so this height decides how tall a layout makes the card;
    // the width is only a suggestion.
    return QSize(320, geometry().height);
}

QSize ArchiveJourney::minimumSizeHint() const
{
    return QSize(160, geometry().height);
}

void ArchiveJourney::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // A new width makes geometry() measure again, and the buttons have to be moved by hand to
    // match.
    const Geometry &g = geometry();
    m_documents->setGeometry(g.documents);
    m_details->setGeometry(g.details);
}

// Returns the link index under the point, or -1 for none. Stops without a link are passed over
// uncounted, which keeps the result in step with placeLinks().
int ArchiveJourney::placeAt(const QPoint &position) const
{
    const Geometry &g = geometry();
    int link = 0;
    for (int i = 0; i < m_stops.size(); ++i) {
        if (!m_stops[i].link)
            continue;
        if (g.stops[i].place.contains(position))
            return link;
        ++link;
    }
    return -1;
}

// QAbstractButton uses this to decide whether a press or release belongs to the button. Leaving
// out the places and the gap below the card keeps clicks there from opening the trip.
bool ArchiveJourney::hitButton(const QPoint &position) const
{
    return geometry().card.contains(position) && placeAt(position) < 0;
}

void ArchiveJourney::mousePressEvent(QMouseEvent *event)
{
    // A press on a place is the link's, not the card's.
    if (event->button() == Qt::LeftButton && placeAt(event->position().toPoint()) >= 0) {
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void ArchiveJourney::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class still gets the release, but over a place hitButton() is false, so the card's
    // own click does not fire along with the link.
    const int place = event->button() == Qt::LeftButton ? placeAt(event->position().toPoint()) : -1;
    QAbstractButton::mouseReleaseEvent(event);
    if (place >= 0)
        openPlace(place);
}

void ArchiveJourney::keyPressEvent(QKeyEvent *event)
{
    // With a place focused the key opens that place, otherwise click() runs the card's action. The
    // key does not go on to the base class, which would start a button press of its own for Space.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        if (m_focusedPlace >= 0)
            openPlace(m_focusedPlace);
        else
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ArchiveJourney::focusInEvent(QFocusEvent *event)
{
    // Coming back from the buttons under the timeline, the last place has the keyboard.
    m_focusedPlace = event->reason() == Qt::BacktabFocusReason ? int(placeLinks().size()) - 1 : -1;
    QAbstractButton::focusInEvent(event);
}

void ArchiveJourney::focusOutEvent(QFocusEvent *event)
{
    // The place is forgotten on leaving, so focusInEvent() decides afresh where the keyboard
    // starts.
    m_focusedPlace = -1;
    QAbstractButton::focusOutEvent(event);
}

bool ArchiveJourney::focusNextPrevChild(bool next)
{
    // Tab walks the card, then each place that opens directions, then the buttons.
    if (hasFocus()) {
        // Returning true means the step was taken inside the card and the focus stays on it. With
        // two places, Tab goes from -1 to 0 to 1 and the next Tab moves on to another widget;
        // Shift+Tab goes from 1 to 0 to -1 and then leaves.
        const int places = int(placeLinks().size());
        if (next && m_focusedPlace + 1 < places) {
            ++m_focusedPlace;
            update();
            return true;
        }
        if (!next && m_focusedPlace >= 0) {
            --m_focusedPlace;
            update();
            return true;
        }
        m_focusedPlace = -1;
    }
    return QAbstractButton::focusNextPrevChild(next);
}

bool ArchiveJourney::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // The tooltip belongs to the linked places alone, so over the rest of the card one still
        // showing is hidden. Returning true below ends the handling of the event in both cases.
        if (placeAt(help->pos()) >= 0)
            QToolTip::showText(help->globalPos(), plainToolTip(quorvane::tr("Abrir dirección en Google Maps")), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractButton::event(event);
}

void ArchiveJourney::paintEvent(QPaintEvent *)
{
    // Painting reads the same geometry as the mouse code, so what is seen and what can be clicked
    // agree. The two buttons are child widgets and paint themselves.
    const Geometry &g = geometry();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    const QColor focus = palette().color(QPalette::Highlight);

    // The card: white, a thin border (the focus colour while the card itself has the keyboard), rounded.
    const bool cardFocused = hasFocus() && m_focusedPlace < 0;
    p.setPen(QPen(cardFocused ? focus : AppTheme::cardBorder, cardFocused ? 2 : 1));
    p.setBrush(AppTheme::surface);
    // The inset of one pixel leaves room for the outer half of the 2-pixel focus border, which
    // would otherwise be clipped.
    p.drawRoundedRect(QRectF(g.card).adjusted(1, 1, -1, -1), AppTheme::cardRadius, AppTheme::cardRadius);

    // Sets font and pen at each call, so the callers need not restore them after the shapes, which
    // are drawn without a pen.
    auto text = [&](const QRect &box, const QString &shown, const QFont &font, const QColor &colour,
                    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
        p.setFont(font);
        p.setPen(colour);
        p.drawText(box, int(alignment), QFontMetrics(font).elidedText(shown, Qt::ElideRight, std::max(0, box.width())));
    };
    const QFont body = font();
    const QFont bold = sized(font(), 0, true);
    text(g.title, m_title, sized(font(), 20, true), ink);
    p.setPen(Qt::NoPen);
    QColor chipBackground = m_chipColour;
    // 0x1A is 26 of 255, about a tenth, so the chip's text stands out against a faint tint of its
    // own colour.
    chipBackground.setAlpha(0x1A);
    p.setBrush(chipBackground);
    p.drawRoundedRect(QRectF(g.chip), 10, 10);
    text(g.chip, m_chip, bold, m_chipColour, Qt::AlignCenter);
    for (int i = 0; i < 3; ++i)
        text(g.lines[i], m_lines.value(i), body, ink);

    // Counts links the way placeAt() does, so the focus ring lands on the place that Enter would
    // open.
    int link = 0;
    for (int i = 0; i < m_stops.size(); ++i) {
        const StopLine &stop = m_stops[i];
        const Geometry::Stop &s = g.stops[i];
        // The line takes its colour from the stop before it and turns blue once that stop is
        // finished, while the marker depends on whether its own stop is reached.
        if (i > 0)
            p.fillRect(s.connector, QColor(m_stops[i - 1].finished ? 0x2E9CF8 : 0xBEC7D2));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(stop.reached ? 0x2E9CF8 : 0xBFC7D3));
        p.drawEllipse(s.marker);
        text(s.time, stop.time, bold, ink);
        text(s.text, stop.text, body, ink);
        if (!stop.place.isEmpty()) {
            text(s.place, stop.place, sized(font(), 12, false), QColor(0x60, 0x7D, 0x8B));
            if (stop.link && hasFocus() && link == m_focusedPlace) {
                p.setPen(QPen(focus, 1.5));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(QRectF(s.place).adjusted(-3, -1, 3, 1), 4, 4);
            }
        }
        link += stop.link ? 1 : 0;
        if (!stop.dock.isEmpty())
            text(s.dock, stop.dock, body, ink);
    }
    p.fillRect(g.divider, AppTheme::cardBorder);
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
        back->setToolTip(plainToolTip(quorvane::tr("Volver")));
        refresh->setToolTip(plainToolTip(quorvane::tr("Actualizar")));
    });
    outer->addWidget(bar.widget);

    auto *controls = new QWidget;
    auto *row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    auto *pick = outlinedButton(new QPushButton);
    pick->setObjectName(QStringLiteral("archivePickDate"));
    connect(pick, &QPushButton::clicked, this, [this]() { pickDate(); });
    row->addWidget(pick);
    QPointer<TrafficArchivePage> self(this);
    // The button is handed reload() as its callback, wrapped so that it gets a finished task when
    // the page is gone.
    row->addWidget(new ManualCartaButton(api, m_memberId, [self]() { return self ? self->reload() : nothing(); }));
    m_allDates = textButton(new QPushButton);
    m_allDates->setObjectName(QStringLiteral("archiveAllDates"));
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
        pick->setText(quorvane::tr("Elegir fecha"));
        pick->setIcon(themedIcon(QStringLiteral("calendar_month"), AppTheme::primary));
        m_allDates->setText(quorvane::tr("Todas las fechas"));
        emptyText->setText(quorvane::tr("No hay viajes para esta fecha."));
        // This block is registered before the list is created, hence the check. Once there is a
        // list its cards are made anew, because they take their translated texts while rendering.
        if (m_list)
            rebuild();
    });
    // The list starts with no items; rebuild() gives it the real count once trips have arrived.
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
    // Each reload takes its own number. If reload 1 is slow and reload 2 starts, m_reloads is 2,
    // so answer 1 finds a mismatch and returns, leaving m_loading for reload 2 to clear.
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
        // Both requests are started before either is awaited, so they run side by side. A failure
        // of either one goes to the catch before apply() is called, and the trips already shown
        // stay.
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
    // Every path to this point has checked self since the last wait, so the members can be used
    // directly. The header is rendered once more because apply() ran while m_loading was still
    // true, which hid the empty card.
    m_loading = false;
    renderHeader();
}

void TrafficArchivePage::apply(const QList<QJsonObject> &items, const QList<QJsonObject> &members)
{
    m_items = items;
    m_membersById.clear();
    for (const QJsonObject &member : members)
        m_membersById.insert(recordId(member), member);
    // What the built cards read is kept for the trips still listed (none were built before the first answer).
    if (!m_cardStates.isEmpty()) {
        QSet<QString> ids;
        for (const QJsonObject &item : std::as_const(m_items))
            ids.insert(recordId(item));
        // erase() returns the entry after the removed one, so each branch advances the iterator
        // exactly once. A card or request still using a removed state keeps it alive through its
        // own reference.
        for (auto it = m_cardStates.begin(); it != m_cardStates.end();)
            it = ids.contains(it.key()) ? std::next(it) : m_cardStates.erase(it);
    }
    rebuild();
}

void TrafficArchivePage::setDate(std::optional<QDate> date)
{
    // Filters the trips already loaded and sends no request. Without a date, the header also hides
    // the date line and the button for all dates.
    m_date = date;
    rebuild();
}

QCoro::Task<> TrafficArchivePage::pickDate()
{
    QPointer<TrafficArchivePage> self(this);
    // The quorvane:: prefix is needed because this member function hides the free one of the same
    // name. The picker opens on the chosen date, or on today in local time when there is none.
    QCoro::Task<std::optional<QDate>> picker
        = quorvane::pickDate(this, m_date.value_or(Clock::now().toLocalTime().date()), QDate(2024, 1, 1), QDate(2036, 1, 1));
    const std::optional<QDate> picked = co_await std::move(picker);
    // A picker closed without a choice leaves the filter as it was.
    if (!self || !picked)
        co_return;
    setDate(*picked);
}

// Both parameters are taken by value, so the coroutine has its own copies while it waits, even if
// the card that started it is removed.
QCoro::Task<> TrafficArchivePage::tripAction(Action action, QJsonObject trip)
{
    QPointer<TrafficArchivePage> self(this);
    if (action)
        co_await action(trip);
    // The reload comes after the action has finished, so the list can show what it changed. It
    // also runs when no action was given.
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
    // Held back while loading, so the page does not claim there are no trips before the first
    // answer.
    m_empty->setVisible(!m_loading && m_shown.isEmpty());
}

void TrafficArchivePage::rebuild()
{
    // m_shown has to be set first: renderHeader() checks whether it is empty, and card() takes its
    // trip from it by index.
    m_shown = R::archiveList(m_items, m_date);
    renderHeader();
    m_list->resetItems(int(m_shown.size()), [this](int index) { return card(index); });
}

QWidget *TrafficArchivePage::card(int index)
{
    const QJsonObject trip = m_shown.value(index);
    const QString id = recordId(trip);
    // operator[] makes an empty entry for a trip not seen before. The reference must not be kept
    // past the next insertion, which could move the entries; here it is only used within this
    // call.
    std::shared_ptr<ArchiveCardState> &state = m_cardStates[id];
    if (!state)
        state = std::make_shared<ArchiveCardState>();
    // A trip whose member is not in the list gets an empty object here, and the card is still
    // built.
    const QJsonObject member = m_membersById.value(jsonText(trip.value(QStringLiteral("assigned_member_id"))));
    QPointer<TrafficArchivePage> self(this);
    // Sends the card's action through tripAction(), so that a reload follows it, and gives a
    // finished task if the page is gone by the time it is called.
    auto wrap = [self](Action action) -> Action {
        return [self, action](QJsonObject record) { return self ? self->tripAction(action, record) : nothing(); };
    };
    // Positions follow the shown list, so the first trip of a chosen day is number 1 whatever its
    // place among all dates.
    return new ArchiveJourney(m_api, trip, member, index + 1, state, wrap(m_onOpenTrip), wrap(m_onTripDocuments));
}

} // namespace quorvane
