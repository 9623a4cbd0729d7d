#pragma once

#include <QWidget>

namespace quorvane {

// The brand mark: the symbol part of the wordmark image drawn in white, then the product name.
// The row is scaled down (never up) to fit the given box, aligned left and centred vertically.
class QuorvaneBrand : public QWidget
{
    Q_OBJECT
public:
    QuorvaneBrand(qreal width, qreal height, QWidget *parent = nullptr);

    // The natural width of the row at a given height, before any scaling.
    static qreal naturalWidth(qreal height);
    // The factor (at most 1) that makes the row fit the box.
    static qreal fitScale(qreal width, qreal height);

    QSize sizeHint() const override;
    // A new box for the row, as a header that follows the window's width gives it.
    void setBox(qreal width, qreal height);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_width;
    qreal m_height;
};

} // namespace quorvane
