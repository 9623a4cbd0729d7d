/*
 * Gives the driver one button to leave the coupled trailer and one to open the pickup page, and
 * runs each as a coroutine. drop() reads the trailer situation, asks the driver, completes the
 * request body and posts it through send(). Both actions share m_busy, so one runs at a time, and
 * render() carries that flag and the error into the widgets. The widget may be destroyed during a
 * wait, so both check a shared flag before they touch members again. A body held in m_pendingDrop
 * makes the next drop() skip the questions and post it again.
 */
#include "quorvane/trailers/trailer_handover_actions.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/driver_trailers.h"
#include "quorvane/trailers/drop_trailer_dialog.h"
#include "quorvane/trailers/trailer_pickup_page.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quorvane {

namespace {

// The roadside confirmation: the plate, what is kept, the position and its accuracy.
QWidget *roadsideContent(const QString &plate, const QJsonObject &point)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plainTextLine(plate, QStringLiteral("font-weight: bold;")));
    column->addWidget(plainTextLine(roadsideLabel(RoadsideText::LeaveExplanation)));
    column->addWidget(plainTextLine(positionText(point)));
    const QJsonValue accuracy = point.value(QStringLiteral("accuracy_m"));
    // An accuracy that is missing or not a number leaves the figure blank, so the driver doesn't
    // read a ±0 that nobody measured.
    column->addWidget(plainTextLine(roadsideLabel(RoadsideText::GpsAccuracy) + QStringLiteral(": ±")
        + quorvane::tr("{0} m", accuracy.isDouble() ? QString::number(roundedMetres(accuracy.toDouble())) : QString())));
    return content;
}

} // namespace

TrailerHandoverActions::TrailerHandoverActions(
    QuorvaneApi *api, std::function<QCoro::Task<>()> onChanged, QWidget *parent)
    : QWidget(parent), m_api(api), m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("trailerHandoverActions"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_dropButton = colouredButton(new QPushButton, AppTheme::primary);
    m_dropButton->setObjectName(QStringLiteral("trailerDropButton"));
    m_takeButton = colouredButton(new QPushButton, AppTheme::primary);
    m_takeButton->setObjectName(QStringLiteral("trailerTakeButton"));
    for (QPushButton *button : { m_dropButton, m_takeButton }) {
        button->setMinimumHeight(48);
        row->addWidget(button, 1);
    }
    connect(m_dropButton, &QPushButton::clicked, this, [this]() { drop(); });
    connect(m_takeButton, &QPushButton::clicked, this, [this]() { take(); });
    column->addLayout(row);
    m_errorLabel = plainTextLine(QString(), QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    m_errorLabel->setObjectName(QStringLiteral("trailerHandoverError"));
    column->addWidget(m_errorLabel);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
}

// Each running coroutine holds its own copy of the shared pointer, so the flag outlives the widget
// and reads false once the widget is gone.
TrailerHandoverActions::~TrailerHandoverActions()
{
    *m_alive = false;
}

void TrailerHandoverActions::render()
{
    m_dropButton->setText(quorvane::tr("Soltar remolque"));
    m_dropButton->setIcon(themedIcon(QStringLiteral("link_off"), AppTheme::primary));
    m_takeButton->setText(quorvane::tr("Llevar remolque"));
    m_takeButton->setIcon(themedIcon(QStringLiteral("link"), AppTheme::primary));
    // Both buttons go off together, since a take and a drop must not overlap.
    m_dropButton->setEnabled(!m_busy);
    m_takeButton->setEnabled(!m_busy);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

QCoro::Task<> TrailerHandoverActions::take()
{
    // The busy check is needed besides the disabled buttons because take() is public and can be
    // called directly. The API pointer is a QPointer and turns null when the API object is
    // destroyed.
    if (m_busy || !m_api)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    // The actions may be gone when the page or an answer comes back: what runs after it is copied first.
    const std::function<QCoro::Task<>()> onChanged = m_onChanged;
    m_busy = true;
    m_error.reset();
    render();
    QCoro::Task<QVariant> opening = Navigator::pushOver(this, new TrailerPickupPage(m_api));
    const QVariant taken = co_await std::move(opening);
    // Holds an exception from onChanged until the busy flag is cleared; letting it out at once
    // would leave both buttons disabled.
    std::exception_ptr failure;
    // The pickup page pops with true after a successful take. Any other result skips the refresh.
    if (taken == QVariant(true) && onChanged) {
        try {
            co_await onChanged();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (*alive) {
        m_busy = false;
        render();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The body is taken by value so that the coroutine owns it for the whole request, even if
// m_pendingDrop changes meanwhile.
QCoro::Task<QJsonObject> TrailerHandoverActions::send(QJsonObject body)
{
    QCoro::Task<QJsonObject> posting = m_api->post(QStringLiteral("/me/trailers/drop"), body);
    co_return co_await std::move(posting);
}

QCoro::Task<> TrailerHandoverActions::drop()
{
    if (m_busy || !m_api)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    // Serves the message at the end, which needs the widget itself and not just the knowledge that
    // it lives.
    QPointer<TrailerHandoverActions> self(this);
    const std::function<QCoro::Task<>()> onChanged = m_onChanged;
    m_busy = true;
    m_error.reset();
    render();
    try {
        if (m_pendingDrop) {
            // Sent again unchanged, without reading the situation or asking again.
            QCoro::Task<QJsonObject> resend = send(*m_pendingDrop);
            co_await std::move(resend);
            // Reached only when the post went through. If it throws, the body stays held unless
            // the handler below discards it.
            if (*alive)
                m_pendingDrop.reset();
            if (onChanged)
                co_await onChanged();
        } else {
            const QJsonObject record = co_await m_api->get(QStringLiteral("/me/trailers"));
            if (!*alive)
                co_return;
            // Only an explicit false stops the drop; a missing field lets it go on.
            if (record.value(QStringLiteral("shift_active")) == QJsonValue(false))
                throw QuorvaneApiException(quorvane::tr("Inicia la jornada para dejar el remolque."));
            const QJsonObject parking = record.value(QStringLiteral("parking")).toObject();
            const QJsonValue roadsidePoint = record.value(QStringLiteral("roadside_drop"));
            const bool roadside = isRoadsideDrop(record);
            if (roadside && !roadsidePoint.isObject())
                // The backend's wording, which the error text shows in the interface language.
                throw QuorvaneApiException(QStringLiteral("Espera una posición GPS reciente y precisa."));
            const QString plate
                = jsonText(record.value(QStringLiteral("current")).toObject().value(QStringLiteral("trailer_plate")));
            if (plate.isEmpty())
                throw QuorvaneApiException(quorvane::tr("No tienes un remolque asignado para soltar."));
            // Stays empty when the driver declines. The drop then ends with no request and no
            // error, and the buttons come back.
            std::optional<QJsonObject> body;
            if (roadside) {
                DialogSpec confirm;
                confirm.title = roadsideLabel(RoadsideText::LeaveQuestion);
                confirm.content = roadsideContent(plate, roadsidePoint.toObject());
                confirm.buttons = { DialogButton { quorvane::tr("No"), QVariant(false), false },
                    DialogButton { quorvane::tr("Sí"), QVariant(true), true } };
                QCoro::Task<QVariant> asking = showDialog(this, confirm);
                if (co_await std::move(asking) == QVariant(true))
                    body = roadsideDropBody(roadsidePoint.toObject(), newRequestId());
            } else {
                QCoro::Task<std::optional<QJsonObject>> asking = DropTrailerDialog::ask(
                    this, plate, parking, jsonObjects(record.value(QStringLiteral("loading_options"))));
                body = co_await std::move(asking);
            }
            if (!*alive)
                co_return;
            if (body) {
                const QJsonObject complete = completeDropBody(*body, record, roadside);
                // Held before the post, because a failed post jumps straight to the handler and
                // the body would otherwise be lost. holdsDropBody() decides which drops qualify.
                if (holdsDropBody(complete, roadside))
                    m_pendingDrop = complete;
                QCoro::Task<QJsonObject> sending = send(complete);
                const QJsonObject answer = co_await std::move(sending);
                if (*alive)
                    m_pendingDrop.reset();
                // Uses the local copy and no alive check, so the refresh runs for a completed drop
                // even if this widget is gone.
                if (onChanged)
                    co_await onChanged();
                // Checked after the refresh, which is one more wait during which the widget can
                // disappear.
                if (self) {
                    QString message;
                    // Waiting for loading takes precedence over the location. Otherwise "roadside"
                    // gives a fixed label and any other type gives the parking's name, so
                    // `parking_name` "Norte" fills the placeholder with "Norte".
                    if (answer.value(QStringLiteral("awaiting_loading")) == QJsonValue(true))
                        message = loadingLabel(LoadingText::LeftForLoading);
                    else
                        message = quorvane::tr("Remolque almacenado en {0}",
                            jsonText(answer.value(QStringLiteral("location_type"))) == QLatin1String("roadside")
                                ? roadsideLabel(RoadsideText::RoadsideTrailer)
                                : jsonText(answer.value(QStringLiteral("parking_name"))));
                    showTransientMessage(self, message);
                }
            }
        }
    } catch (const std::exception &error) {
        // The failed checks above arrive here as well as request errors, so each becomes text
        // under the buttons. An error from onChanged after a completed drop is shown the same way.
        if (*alive) {
            if (discardsHeldDrop(error))
                m_pendingDrop.reset();
            m_error = loadingHandoverError(error);
        }
    }
    // Clears the busy state after success, refusal and error alike; a destroyed widget is left
    // alone.
    if (*alive) {
        m_busy = false;
        render();
    }
}

} // namespace quorvane
