/*
 * Builds the fleet map's satellite and company buttons, the credits chip and the dialog that lists
 * the image sources. The satellite button both flips and mirrors the shared SatelliteView switch,
 * while the company button only reports a click and waits for its owner to call
 * setCompanyPinsVisible. MapImageryAttribution keeps the last sources it was given and passes them
 * to showMapSources on a click, which wraps a MapSourcesPanel in a dialog. The panel takes its
 * sources once, in its constructor, so an open dialog does not follow later changes.
 */
#include "quorvane/fleet/fleet_display_controls.h"

#include "platform/dialogs.h"
#include "platform/url_launcher.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QLabel>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The address is captured by value because the click comes long after the caller's string may be
// gone.
QPushButton *linkButton(const QString &text, const QString &address)
{
    auto *button = textButton(new QPushButton(text));
    button->setCursor(Qt::PointingHandCursor);
    // setStyleSheet replaces the whole sheet, so the left alignment is appended to what textButton
    // has already set.
    button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { text-align: left; }"));
    QObject::connect(button, &QPushButton::clicked, button, [address]() { UrlLauncher::open(QUrl(address)); });
    return button;
}

// Plain text format keeps source data such as a licence or an attribution from being read as
// markup, and word wrap lets long credits fit a narrow dialog.
QLabel *line(const QString &text, bool bold = false)
{
    auto *label = plainLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (bold)
        label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    return label;
}

} // namespace

// An empty onTogglePins is allowed. The column starts with the company places marked as hidden,
// until the owner reports otherwise.
FleetDisplayControls::FleetDisplayControls(std::function<void()> onTogglePins, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("fleetDisplayControls"));
    // The selector names this frame, so the background and the radius do not cascade to the
    // buttons inside it.
    setStyleSheet(QStringLiteral("#fleetDisplayControls { background: #263547; border-radius: 20px; }"));
    // Round white icons on the dark column; a switched-on view is tinted.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_satellite = iconButton(new QPushButton, QStringLiteral("satellite_alt"), quorvane::tr("Vista satélite"), true);
    m_satellite->setObjectName(QStringLiteral("satellite-view-toggle"));
    m_satellite->setMinimumSize(40, 40);
    m_satellite->setCheckable(true);
    // The new state is derived from the shared switch, not from the button's check mark, which Qt
    // has already flipped by the time clicked arrives.
    connect(m_satellite, &QPushButton::clicked, this,
        []() { SatelliteView::instance().setEnabled(!SatelliteView::instance().enabled()); });
    column->addWidget(m_satellite);
    m_pins = iconButton(new QPushButton, QStringLiteral("visibility"), quorvane::tr("Mostrar empresas"), true);
    m_pins->setObjectName(QStringLiteral("company-pins-visibility-toggle"));
    m_pins->setMinimumSize(40, 40);
    m_pins->setIconSize(QSize(20, 20));
    m_pins->setCheckable(true);
    // Qt toggles a checkable button before it emits clicked, so flipping the mark again restores
    // the earlier state. setChecked emits toggled but not clicked, so this handler does not call
    // itself.
    connect(m_pins, &QPushButton::clicked, this, [this, onTogglePins]() {
        // The mark follows the places flag the owner hands back, not the click.
        m_pins->setChecked(!m_pins->isChecked());
        if (onTogglePins)
            onTogglePins();
    });
    column->addWidget(m_pins);
    // Listening to the shared switch keeps this button right when the view is changed from
    // somewhere else.
    connect(&SatelliteView::instance(), &SatelliteView::changed, this, &FleetDisplayControls::updateSatellite);
    // The signal reports later changes only, so the current state is read once here.
    updateSatellite();
    setCompanyPinsVisible(false);
}

// The check mark means hidden: visible = false gives a checked button with the crossed-out icon.
// The icon shows the present state, while the tooltip names what a click will do.
void FleetDisplayControls::setCompanyPinsVisible(bool visible)
{
    m_pins->setIcon(themedIcon(visible ? QStringLiteral("visibility") : QStringLiteral("visibility_off"), Qt::white));
    m_pins->setToolTip(plainToolTip(visible ? quorvane::tr("Ocultar empresas") : quorvane::tr("Mostrar empresas")));
    m_pins->setAccessibleName(m_pins->toolTip());
    m_pins->setChecked(!visible);
}

// Rewrites the button entirely from the shared switch, so it can be called at any time. Here the
// icon and the tooltip both name the view a click leads to: with satellite on, they offer the
// normal map.
void FleetDisplayControls::updateSatellite()
{
    const bool on = SatelliteView::instance().enabled();
    m_satellite->setChecked(on);
    m_satellite->setIcon(themedIcon(on ? QStringLiteral("map") : QStringLiteral("satellite_alt"),
        on ? QColor(0x29, 0x9D, 0xFF) : QColor(Qt::white)));
    m_satellite->setToolTip(plainToolTip(on ? quorvane::tr("Mapa normal") : quorvane::tr("Vista satélite")));
    m_satellite->setAccessibleName(m_satellite->toolTip());
}

MapImageryAttribution::MapImageryAttribution(QWidget *parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("map-imagery-credit"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(12, 12));
    setLayoutDirection(Qt::RightToLeft); // the icon after the text
    setToolTip(plainToolTip(quorvane::tr("Fuentes del mapa")));
    setAccessibleName(toolTip());
    // The sources open as a dialog laid over the main window, never as a window of their own.
    connect(this, &QPushButton::clicked, this, [this]() { showMapSources(this, m_satellite, m_national); });
    // Gives the chip its icon and text for the vector map before an owner has set any sources.
    setSources(false, std::nullopt);
}

// Keeps the sources for the dialog and restyles the chip at once. The national source changes only
// the dialog, not the chip's look.
void MapImageryAttribution::setSources(bool satellite, std::optional<AerialSource> national)
{
    m_satellite = satellite;
    m_national = std::move(national);
    setIcon(themedIcon(QStringLiteral("help"), satellite ? QColor(Qt::white) : AppTheme::mapCreditText));
    setText(satellite ? QString() : QStringLiteral("© OpenStreetMap contributors"));
    // A veil under the text keeps the credit readable where markers or trails pass beneath it.
    veiledButton(this, satellite);
}

// Lays the sections out in a fixed order: the general notice, the national imagery, the fallback
// mosaic and the base map credit. The notice and the base map credit are there in every case, and
// the two in the middle depend on the arguments.
MapSourcesPanel::MapSourcesPanel(bool satellite, const std::optional<AerialSource> &national, QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("mapSourcesPanel"));
    setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the scroll area, which the wrapped lines need in order
    // to break instead of running wide.
    setWidgetResizable(true);
    setMinimumSize(360, 240);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(line(quorvane::tr("Las imágenes no son en directo. La fecha y el detalle varían según la zona.")));
    if (national) {
        column->addSpacing(12);
        QString heading = national->attribution;
        // The separator is added only with a date: "A" and "2022" give "A · 2022", while no date
        // leaves "A" without a dangling dot.
        if (!national->captureDate.isEmpty())
            heading += QStringLiteral(" · ") + national->captureDate;
        column->addWidget(line(heading, true));
        column->addWidget(line(quorvane::tr("Detalle de la imagen · {0} m/píxel", national->resolution)));
        column->addWidget(line(national->licence));
        column->addWidget(linkButton(national->sourcePage, national->sourcePage));
    }
    if (satellite) {
        column->addSpacing(12);
        column->addWidget(line(quorvane::tr("Imagen de respaldo · {0} · {1} m/píxel", QStringLiteral("2016"),
            QStringLiteral("10"))));
        column->addWidget(line(mosaicCredit()));
        column->addWidget(linkButton(QStringLiteral("EOxCloudless · CC BY 4.0"), QStringLiteral("https://s2maps.eu/#faq")));
        // The warning about missing detail applies only when the fallback mosaic is the sole
        // imagery, so a national source suppresses it.
        if (!national)
            column->addWidget(line(quorvane::tr("Las imágenes de respaldo no tienen detalle suficiente para dibujar muelles.")));
    }
    column->addSpacing(12);
    column->addWidget(line(vectorMapCredit()));
    setWidget(content);
}

// The national source is taken by value, so the coroutine holds its own copy whatever the caller
// does with its member. The task finishes when the dialog does, and the dialog's result is
// dropped.
QCoro::Task<> showMapSources(QWidget *context, bool satellite, std::optional<AerialSource> national)
{
    DialogSpec spec;
    spec.title = quorvane::tr("Fuentes del mapa");
    spec.content = new MapSourcesPanel(satellite, national);
    spec.buttons = { { quorvane::tr("Cerrar"), QVariant(), true } };
    QCoro::Task<QVariant> shown = showDialog(context, std::move(spec));
    co_await std::move(shown);
}

} // namespace quorvane
