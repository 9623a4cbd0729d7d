#pragma once

#include <QFrame>

namespace quorvane {

// A card as wide as its parent: white, a thin border, large rounded corners and a soft shadow,
// with padding around its one child.
class SoftCard : public QFrame
{
    Q_OBJECT
public:
    explicit SoftCard(QWidget *child = nullptr, int padding = 15, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    void setChild(QWidget *child);
    int padding() const { return m_padding; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_child = nullptr;
    int m_padding;
};

} // namespace quorvane
