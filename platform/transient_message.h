#pragma once

#include <QFrame>
#include <functional>

class QTimer;

namespace quorvane {

// The message shown at the bottom of the window for about four seconds; one with an action stays until the
// action is pressed or the message is closed. Only one is shown at a time: a new message
// replaces the one on screen.
class TransientMessage : public QFrame
{
    Q_OBJECT
public:
    TransientMessage(QWidget *layer, const QString &text, const QString &actionLabel, std::function<void()> action);

    QString text() const { return m_text; }
    void dismiss();

    // The message currently shown on the layer, if any.
    static TransientMessage *current(const QWidget *layer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QString m_text;
    std::function<void()> m_action;
    bool m_dismissed = false;
};

} // namespace quorvane
