#pragma once

// The first-use coach marks: five cards at the bottom of the window over a dark veil; the first two cut a hole in
// the veil around the control to press, ring it and point an arrow at it. Modal for mouse and keyboard: nothing
// beneath receives a press, Tab stays in the card, and Esc or back do nothing; the only way out is the last step's
// button. The hole, ring and arrow follow resizes, the targets' moves and language changes.

#include "platform/overlay.h"

#include <QCoro/QCoroTask>

#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;

namespace quorvane {

// The veil: the whole area in black at 70 % opacity, with a rounded hole around the target grown by 5.
struct GuideShade
{
    std::optional<QRectF> target;
    void paint(QPainter &painter, const QSizeF &size) const;
    bool shouldRepaint(const GuideShade &previous) const { return previous.target != target; }
};

// The arrow from the lower middle of the area up to `tip`.
struct GuideArrow
{
    QPointF tip;
    void paint(QPainter &painter, const QSizeF &size) const;
    bool shouldRepaint(const GuideArrow &previous) const { return previous.tip != tip; }
    // Where the arrow starts in an area of that size.
    QPointF start(const QSizeF &size) const;
};

class QuickStartGuide : public Overlay
{
    Q_OBJECT
public:
    static constexpr int steps = 5;

    // `driversButtonKey` and `createButtonKey` are the object names of the controls of steps 1 and 2;
    // `openDrivers` brings the drivers' list on screen when step 1 is left.
    QuickStartGuide(QWidget *context, QString companyCode, QString createButtonKey, std::function<void()> openDrivers,
        QString driversButtonKey);

    // The step shown, from 0.
    int step() const { return m_step; }
    bool advancing() const { return m_advancing; }
    // The target of the step in this widget's coordinates; none without a target or when it is not shown.
    std::optional<QRectF> target() const;
    QCoro::Task<> advance();
    void back();

    QPushButton *nextButton() const { return m_next; }
    QPushButton *previousButton() const { return m_previous; }

    // Opens the guide over the context's window; true when the member finished the last step.
    static QCoro::Task<bool> showOver(QWidget *context, QString companyCode, QString createButtonKey,
        std::function<void()> openDrivers, QString driversButtonKey);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *targetWidget() const;
    void render();
    void followTarget();
    void fitCard();

    QPointer<QWidget> m_context;
    QString m_companyCode;
    QString m_createButtonKey;
    std::function<void()> m_openDrivers;
    QString m_driversButtonKey;
    int m_step = 0;
    bool m_advancing = false;
    QPointer<QWidget> m_followed;

    QLabel *m_counter = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QWidget *m_codeBlock = nullptr;
    QLabel *m_codeLabel = nullptr;
    QLabel *m_code = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
};

} // namespace quorvane
