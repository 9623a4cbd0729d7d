/*
 * Paints a rounded gradient button whose icon and wrapping caption are child labels laid over the
 * painted face. The constructor builds the row and wires clicks to a stored callback; setLabel and
 * language changes both go through retranslate, which refreshes caption, accessible name and
 * geometry. Size queries go to the row's layout and are raised to a minimum height, while
 * paintEvent draws only the face, the pressed shade and the focus ring.
 */
#include "quorvane/ui/gradient_button.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace quorvane {

namespace {
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 10;
constexpr int iconGap = 9;
constexpr int iconPixels = 22;

// The label prefers its text on one line, so that it wraps only where the button is narrower than that: a
// word-wrapped QLabel on its own prefers a short line and breaks labels of twenty-odd letters in a wide button.
class ButtonLabel : public QLabel
{
public:
    explicit ButtonLabel(QWidget *parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

    // The height is asked for that same single-line width, so both halves of the hint agree; a
    // text 120 pixels wide without margins gives a width of 122.
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        // A pixel or two of slack for the glyphs' bearings.
        const int oneLine = fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 2 * margin() + 2;
        return { oneLine, heightForWidth(oneLine) };
    }
};

// SourceIn keeps the icon's alpha and replaces its colour, so an icon becomes a flat silhouette in
// the onPrimary colour. A null pixmap goes back as it is, since a painter cannot open on it, and
// updateIcon then hides the icon label.
QPixmap whiteIcon(const QIcon &icon, int size, qreal dpr)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), dpr);
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), AppTheme::onPrimary);
    return pixmap;
}
} // namespace

GradientButton::GradientButton(
    const QString &labelKey, std::function<void()> action, const QIcon &icon, bool compact, QWidget *parent)
    : QAbstractButton(parent),
      m_labelKey(labelKey),
      m_action(std::move(action)),
      m_icon(icon),
      m_compact(compact),
      m_iconLabel(plainLabel(this)),
      m_textLabel(new ButtonLabel(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->setSpacing(iconGap);
    // Equal stretches on both sides share the spare width, which keeps icon and caption centred as
    // a pair.
    layout->addStretch(1);
    layout->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    layout->addWidget(m_textLabel, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignCenter);
    QFont font = m_textLabel->font();
    font.setPixelSize(AppTheme::buttonLabelSize);
    font.setBold(true);
    m_textLabel->setFont(font);
    // A style sheet, not the palette: form pages style their children with a sheet, which would win over it.
    m_textLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::onPrimary.name()));
    // The labels lie over the button, so presses must pass through them to reach it.
    for (QLabel *label : {m_iconLabel, m_textLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *glow = new QGraphicsDropShadowEffect(this);
    glow->setColor(AppTheme::buttonGlow);
    glow->setBlurRadius(AppTheme::buttonGlowBlur);
    glow->setOffset(0, 0);
    setGraphicsEffect(glow);

    // The callback is looked up at click time, so setAction needs no reconnecting and an empty one
    // does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &GradientButton::retranslate);
    retranslate();
    updateIcon();
}

// Omitting the arguments clears those of the former label.
void GradientButton::setLabel(const QString &labelKey, const QVariantList &args)
{
    m_labelKey = labelKey;
    m_labelArgs = args;
    retranslate();
}

QString GradientButton::labelText() const
{
    return m_textLabel->text();
}

void GradientButton::setAction(std::function<void()> action)
{
    m_action = std::move(action);
}

void GradientButton::retranslate()
{
    // Qualified because the tr inherited from QObject would be found first inside the class.
    const QString text = quorvane::tr(m_labelKey, m_labelArgs);
    m_textLabel->setText(text);
    // paintEvent does not draw this text; it keeps the base class's text() equal to what the label
    // shows.
    setText(text);
    setAccessibleName(text);
    updateGeometry();
}

void GradientButton::updateIcon()
{
    const QPixmap pixmap = whiteIcon(m_icon, iconPixels, devicePixelRatioF());
    m_iconLabel->setPixmap(pixmap);
    // A hidden label leaves the row together with its gap, so without an icon the caption is
    // centred alone.
    m_iconLabel->setVisible(!pixmap.isNull());
}

bool GradientButton::hasHeightForWidth() const
{
    return true;
}

// If the row needs 42 at this width, the result is 45 when compact and 56 otherwise; a caption
// wrapped to 70 gives 70 in both.
int GradientButton::heightForWidth(int width) const
{
    const int floor = m_compact ? compactMinimumHeight : minimumHeight;
    return std::max(floor, layout()->heightForWidth(width));
}

QSize GradientButton::sizeHint() const
{
    const QSize hint = layout()->sizeHint();
    return {hint.width(), std::max(hint.height(), m_compact ? compactMinimumHeight : minimumHeight)};
}

QSize GradientButton::minimumSizeHint() const
{
    const QSize hint = layout()->minimumSize();
    return {hint.width(), std::max(hint.height(), m_compact ? compactMinimumHeight : minimumHeight)};
}

void GradientButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    // Capped at half the height so the corners cannot overlap: 45 high allows at most 22.5.
    const qreal radius = std::min<qreal>(AppTheme::buttonRadius, box.height() / 2);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    if (!isEnabled()) {
        // A disabled button has a flat grey face: it must not look pressable.
        painter.fillPath(path, AppTheme::disabledButton);
        return;
    }
    QLinearGradient gradient(box.topLeft(), box.topRight());
    gradient.setColorAt(0, AppTheme::gradientStart);
    gradient.setColorAt(1, AppTheme::gradientEnd);
    painter.fillPath(path, gradient);
    if (isDown())
        painter.fillPath(path, QColor(0, 0, 0, 30));
    if (hasFocus()) {
        painter.setPen(QPen(QColor(255, 255, 255, 200), 2));
        painter.drawPath(path);
    }
}

void GradientButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::StyleChange)
        updateIcon();
    QAbstractButton::changeEvent(event);
}

} // namespace quorvane
