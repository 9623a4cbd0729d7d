#pragma once

#include <QWidget>

namespace quorvane {

// Opens the driving directions to `address` with the URL launcher; a failure shows a transient message over
// `context` while it is shown. Nothing for a blank address.
void openStopAddress(QWidget *context, const QString &address);

// Wraps a child so that a click (or Enter/Space when focused) opens the driving directions to the address with the
// URL launcher; a blank address leaves the child without an action.
class StopAddressLink : public QWidget
{
    Q_OBJECT
public:
    StopAddressLink(const QString &address, QWidget *child, QWidget *parent = nullptr);

    QString address() const { return m_address; }
    bool clickable() const { return !m_address.trimmed().isEmpty(); }
    // Opens the link; a failure shows a transient message.
    void open();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_address;
};

} // namespace quorvane
