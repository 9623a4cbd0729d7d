/*
 * Shows one button that starts or finishes a shift, and runs the owner's action only after a
 * confirmation dialog. The owner holds the shift's real state and passes it in as Inputs; the
 * control adds just m_confirming, which covers the time from the press until the action ends.
 * refresh() redraws everything from those two. A press goes through runQuietly() to confirm(),
 * which can also be called directly by code that wants the action's error.
 */
#include "quorvane/shift/shift_control.h"

#include "platform/dialogs.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/root_icon.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

const QColor kBar { 0x1B, 0x23, 0x33 };
const QColor kStopRed { 0xD3, 0x2F, 0x2F };
const QColor kStartGreen { 0x2E, 0x7D, 0x32 };
const QColor kGpsOn { 0x4C, 0xAF, 0x50 };
// Half-transparent white: alpha 0x8A is 138 of 255, about 54 %. fromRgba keeps the alpha, which
// the QColor constructor taking a QRgb would ignore.
const QColor kGpsDimmed = QColor::fromRgba(0x8AFFFFFF);

} // namespace

ShiftControl::ShiftControl(Inputs inputs, QWidget *parent) : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("shiftControl"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_warning = plainLabel();
    m_warning->setObjectName(QStringLiteral("locationWarning"));
    m_warning->setWordWrap(true);
    m_warning->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    layout->addWidget(m_warning);

    m_bar = new QFrame;
    m_bar->setObjectName(QStringLiteral("shiftBar"));
    // The selector matches the object name set above, so the background and rounded corners stay
    // off the button and labels inside the bar.
    m_bar->setStyleSheet(QStringLiteral("#shiftBar { background: %1; border-radius: 18px; }").arg(kBar.name()));
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(8, 8, 12, 8);
    row->setSpacing(10);
    m_button = new QPushButton;
    m_button->setObjectName(QStringLiteral("shiftButton"));
    m_button->setMinimumHeight(50);
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_button, &QPushButton::clicked, this, [this]() { runQuietly(); });
    row->addWidget(m_button, 1);
    m_gpsIcon = plainLabel();
    m_gpsIcon->setObjectName(QStringLiteral("gpsIcon"));
    row->addWidget(m_gpsIcon);
    layout->addWidget(m_bar);

    refresh();
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &ShiftControl::refresh);
}

// May be called while the dialog is open or the action runs. m_confirming is left alone, so inputs
// with busy false do not enable the button too early.
void ShiftControl::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

QCoro::Task<> ShiftControl::runQuietly()
{
    try {
        co_await confirm();
    } catch (...) {
        // The action reports its own failures; a button press has no caller to hand them to.
    }
}

void ShiftControl::refresh()
{
    m_warning->setText(quorvane::tr("Ubicación pendiente de sincronización. Comprueba permisos y conexión."));
    m_warning->setVisible(m_inputs.locationPending);

    // The first match wins: with mobileOnly and active both set, the label names the phone while
    // the icon and colour below still show a running shift.
    QString label;
    if (m_inputs.mobileOnly)
        label = quorvane::tr("Jornada desde el móvil");
    else if (m_confirming || m_inputs.busy)
        label = quorvane::tr("Procesando…");
    else if (m_inputs.active)
        label = quorvane::tr("Finalizar jornada");
    else
        label = quorvane::tr("Empezar jornada");
    m_button->setText(label);
    m_button->setIcon(rootIcon(m_inputs.active ? RootIcon::Stop : RootIcon::Play, Qt::white));
    colouredButton(m_button, m_inputs.active ? kStopRed : kStartGreen, true);
    // The same four conditions as the check at the top of confirm(); change them together, or an
    // enabled button could do nothing when pressed.
    m_button->setEnabled(!m_confirming && !m_inputs.busy && !m_inputs.mobileOnly && m_inputs.onPressed);
    m_gpsIcon->setPixmap(
        rootIcon(m_inputs.active ? RootIcon::GpsFixed : RootIcon::GpsOff, m_inputs.active ? kGpsOn : kGpsDimmed)
            .pixmap(24, 24));
}

QCoro::Task<> ShiftControl::confirm()
{
    if (m_confirming || m_inputs.busy || m_inputs.mobileOnly || !m_inputs.onPressed)
        co_return;
    m_confirming = true;
    refresh();
    // Fixed before the dialog opens, so later inputs cannot change which question is asked.
    const bool starting = !m_inputs.active;
    // The action as it was when the member pressed: the owner may hand in new inputs while the dialog is open.
    const std::function<QCoro::Task<>()> action = m_inputs.onPressed;
    QPointer<ShiftControl> guard(this);

    DialogSpec spec;
    if (starting) {
        spec.title = quorvane::tr("Empezar jornada");
        spec.text = quorvane::tr("¿Estás seguro de empezar jornada? Quorvane registrará la ubicación de este teléfono "
                                 "solamente durante tu jornada, hasta un máximo de 15 horas.");
        spec.buttons = { { quorvane::tr("Cancelar"), false, false }, { quorvane::tr("Sí, empezar"), true, true } };
    } else {
        spec.title = quorvane::tr("Finalizar jornada");
        spec.text = quorvane::tr(
            "¿Estás seguro de finalizar jornada? El GPS de Quorvane dejará de registrar nuevas ubicaciones.");
        spec.buttons = { { quorvane::tr("Cancelar"), false, false }, { quorvane::tr("Sí, finalizar"), true, true } };
    }

    std::exception_ptr error;
    try {
        const QVariant answer = co_await showDialog(this, std::move(spec));
        // If the control was destroyed while the dialog was open, the action is not run even on
        // yes. Once it runs, the button keeps reading "Procesando…" until it ends, because
        // m_confirming is still set.
        if (guard && answer.toBool())
            co_await action();
    } catch (...) {
        error = std::current_exception();
    }
    // Reached after yes, cancel and error alike, so the button does not stay locked. The action
    // may have destroyed the control, hence the second check.
    if (guard) {
        m_confirming = false;
        refresh();
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace quorvane
