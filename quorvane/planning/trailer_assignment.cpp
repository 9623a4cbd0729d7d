/*
 * Turns a trailer assignment into one coroutine with two requests: a preview is posted, its answer
 * becomes a dialog, and after approval the same member and plate are posted again with the state
 * the preview returned. The plate is normalised once, so the dialog and both bodies use the same
 * text. The calling widget is tracked weakly, because it can be destroyed while a request or the
 * dialog is pending.
 */
#include "quorvane/planning/trailer_assignment.h"

#include "quorvane/api/quorvane_api.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/ui/text_line.h"

#include "platform/dialogs.h"

#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>

namespace quorvane {

namespace {

// The preview body, or with the previewed state the confirmation body.
QJsonObject assignmentBody(const QString &memberId, const QString &plate, const std::optional<QJsonValue> &state)
{
    QJsonObject body { { QStringLiteral("member_id"), memberId }, { QStringLiteral("trailer_plate"), plate } };
    if (state) {
        // An undefined state adds no key, because QJsonObject drops undefined values; `confirmed`
        // is set all the same.
        body.insert(QStringLiteral("expected_state"), *state);
        body.insert(QStringLiteral("confirmed"), true);
    }
    return body;
}

// The dialog's content: what will change.
QWidget *previewContent(const QJsonObject &preview, const QString &plate)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("trailerAssignmentPreview"));
    auto *column = new QVBoxLayout(content);
    // Red marks where the trailer is now (assigned or parked); the uncoloured lines say what the
    // change will do.
    auto line = [column](const QString &text, bool red = false) {
        auto *label = plainLabel(text);
        label->setWordWrap(true);
        // Names come from the server, so markup characters in them must show as typed.
        label->setTextFormat(Qt::PlainText);
        if (red)
            label->setStyleSheet(QStringLiteral("color: #c62828;"));
        column->addWidget(label);
    };
    auto *plateLabel = plainLabel(plate);
    QFont big = plateLabel->font();
    big.setPixelSize(24);
    big.setBold(true);
    plateLabel->setFont(big);
    column->addWidget(plateLabel);
    const QString source = jsonText(preview.value(QStringLiteral("source_name")));
    const QString parking = jsonText(preview.value(QStringLiteral("parking")));
    const QString target = jsonText(preview.value(QStringLiteral("target_name")));
    const QString previous = jsonText(preview.value(QStringLiteral("previous_plate")));
    if (!source.isEmpty())
        line(quorvane::tr("Asignado actualmente a {0}.", source), true);
    if (!parking.isEmpty())
        line(quorvane::tr("Posicionado en {0}.", parking), true);
    line(quorvane::tr("Se asignará a {0}.", target));
    // Nothing is replaced when the member already has this very plate.
    if (!previous.isEmpty() && previous != plate)
        line(quorvane::tr("Sustituirá al remolque {0}.", previous));
    if (preview.value(QStringLiteral("remaining_delivery")).toBool(false))
        line(quorvane::tr("Se transferirán las descargas pendientes. El historial anterior se conservará."));
    return content;
}

DialogSpec previewDialog(const QJsonObject &preview, const QString &plate)
{
    DialogSpec spec;
    spec.title = quorvane::tr("Confirmar cambio de remolque");
    spec.content = previewContent(preview, plate);
    spec.buttons = { DialogButton { quorvane::tr("Cancelar"), QVariant(false), false },
        DialogButton { quorvane::tr("Confirmar"), QVariant(true), true } };
    return spec;
}

} // namespace

QCoro::Task<bool> confirmTrailerAssignment(QWidget *context, QuorvaneApi *api, QString memberId, QString plate)
{
    QPointer<QWidget> guard(context);
    // Only outer spaces go: " ab 12 " becomes "AB 12".
    const QString normalised = plate.trimmed().toUpper();
    const QJsonObject preview = co_await api->post(
        QStringLiteral("/trailer-assignments/preview"), assignmentBody(memberId, normalised, std::nullopt));
    if (!guard)
        co_return false;
    const QVariant answer = co_await showDialog(guard, previewDialog(preview, normalised));
    // Any answer other than true, an invalid QVariant included, ends here without a second
    // request.
    if (answer != QVariant(true))
        co_return false;
    // From here on only parameters and locals are used, so the result is true even if the context
    // goes away meanwhile.
    co_await api->post(QStringLiteral("/trailer-assignments/confirm"),
        assignmentBody(memberId, normalised, preview.value(QStringLiteral("expected_state"))));
    co_return true;
}

} // namespace quorvane
