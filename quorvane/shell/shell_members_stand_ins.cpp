/*
 * Opens a dialog with one "Cerrar" button around a page that carries its inputs as dynamic
 * properties, and completes when showDialog does.
 */
#include "quorvane/shell/shell_members_stand_ins.h"

#include "platform/dialogs.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/shell/shell_stand_ins.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/json_values.h"

namespace quorvane {

QCoro::Task<> composeUrgentStaffMessage(QWidget *context, QuorvaneApi *api, QJsonObject member)
{
    auto *content = new ShellStandInPage(QStringLiteral("urgentStaffMessageDialog"), QStringLiteral("Mensaje urgente"));
    // Stored as QObject *, so a reader has to ask the variant for that type and cast down.
    content->setProperty("api", QVariant::fromValue(static_cast<QObject *>(api)));
    content->setProperty("member", member);
    content->setProperty("memberId", jsonText(member.value(QStringLiteral("id"))));
    DialogSpec spec;
    spec.content = content;
    spec.buttons = { DialogButton { quorvane::tr("Cerrar"), QVariant(), true } };
    co_await showDialog(context, spec);
}

} // namespace quorvane
