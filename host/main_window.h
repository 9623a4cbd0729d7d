#pragma once

#include "platform/platform_registry.h"

#include <QMainWindow>

class QScreen;

namespace quorvane::host {

// The one main window: title, minimum and first size, the frame kept between runs, and the
// platform services registered before the application's first screen exists.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // `screen` is the screen to size the window for; by default the window's own screen or,
    // without one, the primary screen. Without any screen the window keeps Qt's default frame.
    explicit MainWindow(QScreen *screen = nullptr, QWidget *parent = nullptr);

    // The view the application draws in.
    QWidget *appView() const { return m_view; }
    const PlatformRegistry &registry() const { return m_registry; }

    // Shows the window restored and in front (a later start of the program asked for it).
    void bringToFront();

    static constexpr const char *frameAutosaveName = "QuorvaneMainWindow";

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void saveFrame();

    QWidget *m_view;
    PlatformRegistry m_registry;
};

} // namespace quorvane::host
