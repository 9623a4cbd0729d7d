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
struct PageBar {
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

PageBar makePageBar(QWidget *page, const QString &namePrefix, std::function<void()> onReload = {},
    PageBack backStyle = PageBack::Arrow);

} // namespace quorvane
