#pragma once

#include <QColor>
#include <QWidget>

namespace quorvane {

// A semi-trailer outline in the palette's text colour (the icon colour when one is set).
class TrailerIcon : public QWidget
{
    Q_OBJECT
public:
    explicit TrailerIcon(int size, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(m_size, m_size); }
    // The stroke colour; none: the palette's window text colour.
    void setColor(const QColor &color);
    QColor strokeColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
    QColor m_color;
};

} // namespace quorvane
