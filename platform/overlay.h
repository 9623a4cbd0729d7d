#pragma once

#include "platform/completion.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QFrame;
class QVBoxLayout;

namespace quorvane {

// A modal layer inside the main window: a dim scrim over the whole window area with a white card, either centred
// (dialog) or at the bottom (sheet). It never opens a top-level window and never runs an event loop of its own: its
// result is a Completion that the opener awaits. An open overlay blocks the mouse for everything beneath it and keeps
// keyboard focus inside its card.
class Overlay : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { Dialog, Sheet };

    // layer: the widget the overlay covers (the navigator's host or the window); context: the widget that opened
    // it. The overlay closes with a null result when the context is destroyed.
    Overlay(QWidget *layer, QWidget *context, Kind kind, bool dismissible);
    ~Overlay() override;

    QVBoxLayout *cardLayout() const { return m_cardLayout; }
    QFrame *card() const { return m_card; }
    Completion<QVariant> completion() const { return m_completion; }
    bool isClosed() const { return m_closed; }
    bool isDismissible() const { return m_dismissible; }

    // The button that Enter triggers.
    void setDefaultButton(QAbstractButton *button);

    // Shows the overlay over its layer and moves the focus into it.
    void open();
    // Completes the overlay's result and removes it (deleted later). Later calls are ignored.
    void finish(const QVariant &result);
    // Runs `push`, which may push a page onto the navigator while the overlay stays open: the overlay steps aside
    // (hidden, not closed) while pages cover the one it was opened over, and comes back when that page is the top
    // page again.
    void stepAsideFor(const std::function<void()> &push);

    // The overlay that contains the widget, if any.
    static Overlay *containing(QWidget *widget);
    // Whether an overlay that is still open covers the layer.
    static bool anyOpenIn(const QWidget *layer);
    // The widget overlays opened from the context are placed on: the navigator's host when there is one, else the
    // context's window.
    static QWidget *layerFor(QWidget *context);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QFrame *m_card = nullptr;
    QVBoxLayout *m_cardLayout = nullptr;
    QPointer<QAbstractButton> m_defaultButton;
    QPointer<QWidget> m_previousFocus;
    Completion<QVariant> m_completion;
    Kind m_kind;
    bool m_dismissible;
    bool m_closed = false;
};

} // namespace quorvane
