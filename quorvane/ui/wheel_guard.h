#pragma once

class QCoreApplication;

namespace quorvane {

// Turning the mouse wheel over a form scrolls the form: a combo box or spin box (dates and times included) changes
// its value on the wheel only while it has the keyboard focus, and the wheel never gives it the focus. Installed
// once for the whole application at start-up; installing it again does nothing.
void installWheelGuard(QCoreApplication *application);

} // namespace quorvane
