#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace quorvane {

// Links handed to the program from outside: the desktop opens "quorvane://…" addresses with it, and a second start
// passes its link on to the running program.

// An invitation code as a link may carry it: empty (the page then opens with an empty field), or up to 64 letters,
// digits, "-" and "_".
bool isWellFormedInvitationCode(const QString &code);

// The in-application route a link names: "quorvane://autonomos/registro?codigo=X" (or a link whose path is
// "/autonomos/registro") gives "/autonomos/registro?codigo=X". None for another scheme, host or path, or a malformed
// code.
std::optional<QString> appLinkRoute(const QString &link);

// Opens a link in the running application: the route it names is opened by the root, or, while the root does not
// exist yet, as soon as it does. A link that names no route opens nothing and says so in a transient message.
void openAppLink(const QString &link);

// The root registers itself as the links' target; links that arrived before it are opened then.
void setAppLinkTarget(QWidget *root);

} // namespace quorvane
