/*
 * Draws a truck's map marker as pictures and builds the info card of an expanded one. The
 * rectangles are computed from the box size and, for the chip, from the plate text; drawing, tap
 * area and label placement agree because they share the same rectangle helpers. Finished pictures
 * go into one cache that serves both the whole markers and the separate plate chips. The card is a
 * widget filled once from a LiveTruckMarker and does not follow later changes of that value.
 */
#include "quorvane/fleet/live_truck_marker.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QCache>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QtMath>

#include <algorithm>

namespace quorvane {

namespace {

const QColor ink(0x20, 0x2C, 0x3C);

// The maximum cost is 2000 and each insertion below has the default cost of 1, so it holds up to
// 2000 pictures and drops the least recently used beyond that. The cache owns its pixmaps: a
// pointer from object() may die with the next insertion, so callers return the pixmap by value.
QCache<QString, QPixmap> &pixmapCache()
{
    static QCache<QString, QPixmap> cache(2000);
    return cache;
}

QFont chipFont()
{
    QFont font;
    font.setPixelSize(16);
    font.setWeight(QFont::ExtraBold);
    return font;
}

// The chip's box (box coordinates), empty without a plate.
QRectF chipRect(const QString &plate, QSizeF box)
{
    const QString text = plate.trimmed();
    if (text.isEmpty())
        return {};
    // Leaves 8 px on each side of the text, capped so that the chip stays 4 px inside the box; a
    // longer plate is elided in paintChip(). The bottom edge works out at half the box height less
    // 25: 23 in a box 96 high, 2 px above the bubble.
    const QFontMetricsF metrics(chipFont());
    const double width = std::min(box.width() - 8, metrics.horizontalAdvance(text) + 16);
    const double height = metrics.height() + 6;
    const double bottom = box.height() - (box.height() / 2 + 25);
    return QRectF((box.width() - width) / 2, bottom - height, width, height);
}

// The chip with its shadow, 1.5 px below it.
void paintChip(QPainter &p, const QString &plate, const QRectF &chip)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(chip.translated(0, 1.5), 6, 6);
    p.setBrush(Qt::white);
    p.drawRoundedRect(chip, 6, 6);
    p.setPen(ink);
    p.setFont(chipFont());
    const QFontMetricsF metrics(chipFont());
    p.drawText(chip, Qt::AlignCenter, metrics.elidedText(plate.trimmed(), Qt::ElideRight, chip.width() - 8));
}

// Room below the chip for its shadow: the 1.5 px shift, rounded up to a whole pixel.
constexpr double chipShadow = 2;

// The round bubble, centred horizontally. In a 142 by 96 box tipTop is 65, so the bubble spans x
// 50 to 92 and y 25 to 67 and overlaps the base of the tip by 2 px.
QRectF bubbleRect(QSizeF box)
{
    const double tipTop = box.height() / 2 + 17;
    return QRectF(box.width() / 2 - 21, tipTop - 42 + 2, 42, 42);
}

} // namespace

QString LiveTruckMarker::bubbleLabel(const QString &plate)
{
    return quorvane::tr("Camión {0}", plate);
}

double LiveTruckMarker::cardHeight(double boxHeight)
{
    // Half the box less 62 px for what stands above the centre: 188 in a box 500 high. The lower
    // bound wins in small boxes, where a height of 96 would give -14 and becomes 80.
    return std::clamp(boxHeight / 2 - 62, 80.0, 260.0);
}

QRectF LiveTruckMarker::cardRect(QSizeF box)
{
    // In the 270 by 500 box the bottom is 192 and the height 188, so the card runs from y 4 to 192
    // and leaves 33 px down to the chip's bottom edge.
    const double bottom = box.height() - (box.height() / 2 + 58);
    const double height = cardHeight(box.height());
    return QRectF(4, bottom - height, box.width() - 8, height);
}

QColor LiveTruckMarker::statusColour(const QString &statusText)
{
    // Matched against the Spanish status text itself, with case: a status worded without "atasco"
    // gets the translucent white.
    if (statusText.contains(QStringLiteral("atasco")))
        return QColor(0xFF, 0xAB, 0xAB);
    QColor colour(Qt::white);
    colour.setAlphaF(0.7f);
    return colour;
}

qsizetype LiveTruckMarker::cachedPixmaps()
{
    return pixmapCache().size();
}

QRectF LiveTruckMarker::hitBox(const QString &plate, QSizeF box)
{
    const QRectF bubble = bubbleRect(box);
    const QRectF chip = chipRect(plate, box);
    // The union is one rectangle, so taps in the gap between chip and bubble count as well.
    return chip.isEmpty() ? bubble : bubble.united(chip);
}

QPixmap LiveTruckMarker::pixmap(const QString &plate, QSizeF box, qreal pixelRatio)
{
    // Whatever changes the picture must be in the key, for example "1234 ABC|142x96@2". The plate
    // is trimmed as in chipRect(), so stray blanks do not make a second entry.
    const QString key = plate.trimmed() + QLatin1Char('|') + QString::number(box.width()) + QLatin1Char('x')
        + QString::number(box.height()) + QLatin1Char('@') + QString::number(pixelRatio);
    if (QPixmap *cached = pixmapCache().object(key))
        return *cached;
    // The size in pixels is the box times the ratio; with the ratio set on the pixmap, the drawing
    // below stays in box coordinates.
    QPixmap pixmap((box * pixelRatio).toSize());
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Tip.
    const double tipTop = box.height() / 2 + 17;
    const double left = box.width() / 2 - 10;
    QPainterPath outer;
    outer.moveTo(left, tipTop);
    // The point ends 17 + 12 = 29 px below the box centre, the same distance as pointBelowCentre,
    // so the tip touches the truck's position; change both together.
    outer.lineTo(left + 10, tipTop + 12);
    outer.lineTo(left + 20, tipTop);
    outer.closeSubpath();
    p.fillPath(outer, Qt::white);
    QPainterPath inner;
    inner.moveTo(left + 4, tipTop);
    inner.lineTo(left + 10, tipTop + 8);
    inner.lineTo(left + 16, tipTop);
    inner.closeSubpath();
    p.fillPath(inner, ink);
    // Bubble with a soft shadow.
    const QRectF bubble = bubbleRect(box);
    // Five translucent discs reaching from 3 px down to 0.6 px beyond the bubble, with alpha 11
    // for the outermost and 33 for the innermost. They pile up towards the rim, which makes the
    // edge fade out.
    for (int i = 5; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.26 * 255 / (i + 1))));
        p.drawEllipse(bubble.adjusted(-i * 0.6, -i * 0.6 + 1, i * 0.6, i * 0.6 + 1));
    }
    p.setBrush(ink);
    p.setPen(QPen(Qt::white, 3));
    // Inset by half the 3 px pen, so the white ring stays within the bubble's 42 px.
    p.drawEllipse(bubble.adjusted(1.5, 1.5, -1.5, -1.5));
    themedIcon(QStringLiteral("local_shipping"), Qt::white)
        .paint(&p, QRectF(bubble.center() - QPointF(12.5, 12.5), QSizeF(25, 25)).toRect());
    // Plate chip.
    const QRectF chip = chipRect(plate, box);
    if (!chip.isEmpty())
        paintChip(p, plate, chip);
    // Painting ends before the pixmap is copied into the cache, which then shares the finished
    // pixels with the returned one.
    p.end();
    pixmapCache().insert(key, new QPixmap(pixmap));
    return pixmap;
}

QRectF LiveTruckMarker::labelRect(const QString &plate, QSizeF box)
{
    const QRectF chip = chipRect(plate, box);
    return chip.isEmpty() ? QRectF() : chip.adjusted(0, 0, 0, chipShadow);
}

QPixmap LiveTruckMarker::labelPixmap(const QString &plate, QSizeF box, qreal pixelRatio)
{
    const QRectF label = labelRect(plate, box);
    if (label.isEmpty())
        return {};
    // The "|label|" part keeps the chip's entry apart from the whole marker's, since both live in
    // one cache.
    const QString key = plate.trimmed() + QStringLiteral("|label|") + QString::number(box.width()) + QLatin1Char('x')
        + QString::number(box.height()) + QLatin1Char('@') + QString::number(pixelRatio);
    if (QPixmap *cached = pixmapCache().object(key))
        return *cached;
    // Rounded up, so that a fractional width or height does not cut off the last column or row.
    QPixmap pixmap(QSize(qCeil(label.width() * pixelRatio), qCeil(label.height() * pixelRatio)));
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The chip at the same sub-pixel place as inside the whole marker, so that both draw it alike.
    paintChip(p, plate, chipRect(plate, box).translated(-label.topLeft()));
    p.end();
    pixmapCache().insert(key, new QPixmap(pixmap));
    return pixmap;
}

// Copies the marker's texts and callbacks into the widgets, so the marker may go away once the
// constructor returns. The rows sit in a scroll area because the card's height is fixed and may be
// too small for them.
LiveTruckCard::LiveTruckCard(const LiveTruckMarker &marker, QSizeF box, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("liveTruckCard"));
    setAccessibleName(LiveTruckMarker::bubbleLabel(marker.plate));
    const QRectF rect = LiveTruckMarker::cardRect(box);
    setFixedSize(rect.size().toSize());
    setAttribute(Qt::WA_StyledBackground);
    // The selector uses the object name set above; renaming one without the other loses the dark
    // background.
    setStyleSheet(QStringLiteral("#liveTruckCard { background: #202C3C; border-radius: 15px; } "
                                 "QLabel { color: white; background: transparent; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 6, 6, 6);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    outer->addWidget(scroll);
    auto *content = new QWidget;
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const auto label = [](const QString &text, double points, const QString &colour, bool bold = false) {
        auto *l = plainLabel(text);
        QFont font = l->font();
        // 15 gives 20 px, 11 gives 15 and 10 gives 13.
        font.setPixelSize(qRound(points * 4 / 3)); // the application's fonts are sized in pixels
        font.setBold(bold);
        l->setFont(font);
        l->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
        return l;
    };
    auto *top = new QHBoxLayout;
    auto *driver = label(marker.driverName, 15, QStringLiteral("white"), true);
    driver->setObjectName(QStringLiteral("liveTruckDriver"));
    // Lets the layout squeeze a long name instead of pushing the close button out of the fixed
    // width.
    driver->setMinimumWidth(1);
    top->addWidget(driver, 1);
    auto *close = iconButton(new QPushButton, QStringLiteral("close"), quorvane::tr("Cerrar información"), true);
    close->setObjectName(QStringLiteral("liveTruckClose"));
    connect(close, &QPushButton::clicked, this, [cb = marker.onClose]() {
        if (cb)
            cb();
    });
    top->addWidget(close);
    column->addLayout(top);
    column->addWidget(label(marker.plate, 15, QStringLiteral("white")));
    // HexArgb keeps the alpha of the translucent white, which the plain colour name would drop.
    auto *status = label(marker.statusText, 12, LiveTruckMarker::statusColour(marker.statusText).name(QColor::HexArgb));
    status->setObjectName(QStringLiteral("liveTruckStatus"));
    column->addWidget(status);
    if (marker.presenceText)
        column->addWidget(label(*marker.presenceText, 11, QStringLiteral("rgba(255,255,255,0.7)")));
    if (marker.trailerPlate)
        column->addWidget(label(UiStrings::format(QStringLiteral("Remolque · {0}"), { *marker.trailerPlate }), 11,
            QStringLiteral("rgba(255,255,255,0.7)")));
    auto *signal = label(marker.signalText, 10, QStringLiteral("rgba(255,255,255,0.6)"));
    signal->setObjectName(QStringLiteral("liveTruckSignal"));
    column->addWidget(signal);
    auto *actions = new QHBoxLayout;
    // An outlined button in white on the dark card.
    auto *profile = outlinedButton(new QPushButton(quorvane::tr("Ver perfil")), true);
    profile->setObjectName(QStringLiteral("liveTruckProfile"));
    connect(profile, &QPushButton::clicked, this, [cb = marker.onProfile]() {
        if (cb)
            cb();
    });
    actions->addWidget(profile);
    actions->addStretch();
    // The click handler keeps its own copy of cb, because the helper's parameters are gone by the
    // time the button is pressed; with an empty callback the click does nothing.
    const auto action = [&](const QString &name, const QString &icon, const QString &tip, std::function<void()> cb) {
        auto *b = iconButton(new QPushButton, icon, tip, true);
        b->setObjectName(name);
        b->setFixedSize(36, 36);
        b->setIconSize(QSize(20, 20));
        connect(b, &QPushButton::clicked, this, [cb]() {
            if (cb)
                cb();
        });
        actions->addWidget(b);
    };
    action(
        QStringLiteral("liveTruckShiftLog"), QStringLiteral("route"), quorvane::tr("Ver registro"), marker.onShiftLog);
    action(QStringLiteral("liveTruckZoneEvents"), QStringLiteral("corporate_fare"),
        quorvane::tr("Llegadas / salidas GPS"), marker.onZoneEvents);
    column->addLayout(actions);
    column->addStretch();
}

} // namespace quorvane
