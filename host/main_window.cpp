#include "host/main_window.h"

#include "host/window_sizing.h"
#include "platform/app_lifecycle.h"
#include "quorvane/ui/app_icon.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

namespace quorvane::host {

MainWindow::MainWindow(QScreen *screen, QWidget *parent) : QMainWindow(parent), m_view(new QWidget(this))
{
    // The view in which the application draws.
    m_view->setObjectName(QStringLiteral("quorvaneAppView"));
    auto *viewLayout = new QVBoxLayout(m_view);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    viewLayout->setSpacing(0);
    setCentralWidget(m_view);

    setWindowTitle(QStringLiteral("Quorvane"));
    setWindowIcon(appIcon());
    setMinimumSize(minimumWindowSize);

    if (!screen)
        screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect visible = screen->availableGeometry();
        const QSize size = initialContentSize(visible.size());
        resize(size);
        move(centredIn(visible, size).topLeft());
    }

    // The frame kept from an earlier run wins over the first size, as the window system would.
    const QByteArray saved = QSettings().value(QLatin1String(frameAutosaveName)).toByteArray();
    if (!saved.isEmpty())
        restoreGeometry(saved);

    registerPlatformServices(m_registry);

    // The application is in the foreground while this window is shown and not minimised: every foreground poll and
    // the heartbeat follow it.
    AppLifecycle::instance().attachWindow(this);
}

void MainWindow::bringToFront()
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::saveFrame()
{
    QSettings().setValue(QLatin1String(frameAutosaveName), saveGeometry());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveFrame();
    QMainWindow::closeEvent(event);
}

} // namespace quorvane::host
