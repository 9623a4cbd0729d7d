#pragma once

// A picture that can be enlarged: it opens fitted to its frame and zooms in steps up to a limit, with the buttons,
// Ctrl and the mouse wheel, or the + and - keys; the frame scrolls when the picture outgrows it.

#include <QImage>
#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
class QScrollArea;

namespace quorvane {

class ZoomableImage : public QWidget
{
    Q_OBJECT
public:
    explicit ZoomableImage(QImage image, double maxZoom = 6.0, QWidget *parent = nullptr);

    double zoom() const { return m_zoom; }
    double maxZoom() const { return m_maxZoom; }
    // Sets the zoom, kept between 1 (fitted) and the limit.
    void setZoom(double zoom);
    QLabel *picture() const { return m_picture; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();

    QImage m_image;
    double m_maxZoom;
    double m_zoom = 1.0;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_picture = nullptr;
};

// Shows the picture in a dialog of its own, zoomable up to `maxZoom`; completes when it closes.
QCoro::Task<> showZoomableImage(QWidget *context, QImage image, double maxZoom = 6.0);

} // namespace quorvane
