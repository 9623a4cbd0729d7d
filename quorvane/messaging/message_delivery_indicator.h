#pragma once

// The tick mark beside the member's own messages: one grey tick when sent, two grey ticks when delivered, two blue
// ticks when read. Its text ("Enviado", "Entregado", "Leído") is the tooltip and the accessible name.

#include <QAbstractButton>

#include <functional>

namespace quorvane {

class MessageDeliveryIndicator : public QAbstractButton
{
    Q_OBJECT
public:
    MessageDeliveryIndicator(const QString &deliveryStatus, std::function<void()> onTap, QWidget *parent = nullptr);

    void setStatus(const QString &deliveryStatus);
    QString status() const { return m_status; }
    // The text of a status, translated.
    static QString statusText(const QString &deliveryStatus);
    static QColor statusColor(const QString &deliveryStatus);
    static int tickCount(const QString &deliveryStatus);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();
    QString m_status;
    std::function<void()> m_onTap;
};

} // namespace quorvane
