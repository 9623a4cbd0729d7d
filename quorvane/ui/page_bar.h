#pragma once

#include <QString>

#include <functional>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QWidget;

namespace quorvane {

// The bar at the top of a pushed page: a back button that pops the page's navigator, a bold title and, when a
// reload action is given, a reload button. Buttons are named prefix + "Back" and prefix + "Refresh"; their tooltips
// follow the interface language. More buttons can be appended to `row`.
struct PageBar
{
    QWidget *widget = nullptr;
    QHBoxLayout *row = nullptr;
    QToolButton *back = nullptr;
    QLabel *title = nullptr;
    QToolButton *reload = nullptr; // null without a reload action
};

// The back button: the arrow alone, named "Atrás", or, on form pages, the arrow beside the label "Volver"; a
// labelled back leaves only while its page is the current one (never from under a dialog), and the page disables it
// while it saves. A bar with a labelled back has no margins of its own: its form page sets them.
enum class PageBack { Arrow, Labelled };

// A bar's tool button: no frame, a tint under the mouse and a stronger one while pressed, the icon always in view. On
// a dark bar the words are white and the tint a translucent white veil (a native raised hover would paint the white
// icon over in white); on a light bar the tint is the selection's blue.
// Also the look of a frameless tool button outside a bar (an eye beside a password, a composer's attach). A disabled
// one shows muted words and a faded icon.
void styleBarButton(QToolButton *button, bool onDark = false);

// A round action of a dark header (a section's shortcut): the icon on a faint veil, brighter under the mouse, the
// current section's on the accent colour. `diameter` fixes its size (0: the size of its icon and padding); styling
// it again gives it another size or state.
void styleBarAction(QToolButton *button, bool current, int diameter = 0);

PageBar makePageBar(QWidget *page, const QString &namePrefix, std::function<void()> onReload = {},
    PageBack backStyle = PageBack::Arrow);

} // namespace quorvane
