/*
 * Shows a trimmed phone number in a dialog with one closing button, or a message when nothing is
 * left after trimming.
 */
#include "quorvane/ui/profile_phone.h"

#include "platform/dialogs.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/text_line.h"

#include <QLabel>
#include <QPointer>

namespace quorvane {

// The number is taken by value, so the coroutine owns its copy however long it is suspended.
QCoro::Task<> openProfilePhone(QWidget *context, QString phone)
{
    QPointer<QWidget> guard(context);
    phone = phone.trimmed();
    if (phone.isEmpty()) {
        showTransientMessage(context, tr("Este perfil no tiene número de teléfono disponible."));
        co_return;
    }
    // No dialog opens over a widget that is gone or hidden.
    if (!guard || !guard->isVisible())
        co_return;

    auto *number = plainLabel(phone);
    number->setObjectName(QStringLiteral("profilePhoneNumber"));
    number->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = number->font();
    font.setPixelSize(24);
    font.setBold(true);
    number->setFont(font);

    DialogSpec spec;
    spec.title = tr("Número de teléfono");
    spec.content = number;
    spec.buttons = {DialogButton{tr("Cerrar"), {}, true}};
    co_await showDialog(context, std::move(spec));
}

} // namespace quorvane
