#include "quorvane/ui/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace quorvane {

namespace {

bool isValueWidget(QObject *object)
{
    return qobject_cast<QComboBox *>(object) || qobject_cast<QAbstractSpinBox *>(object);
}

class WheelGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
            // Combo boxes take the focus from the wheel by default; only a click or the keyboard gives it here.
            if (isValueWidget(watched)) {
                auto *widget = static_cast<QWidget *>(watched);
                if (widget->focusPolicy() == Qt::WheelFocus)
                    widget->setFocusPolicy(Qt::StrongFocus);
            }
            break;
        case QEvent::Wheel:
            if (isValueWidget(watched) && !static_cast<QWidget *>(watched)->hasFocus()) {
                auto *widget = static_cast<QWidget *>(watched);
                if (widget->focusPolicy() == Qt::WheelFocus) // made before the guard was installed
                    widget->setFocusPolicy(Qt::StrongFocus);
                // Not for this widget: passed on to its parents, so that the scrolling form around it scrolls.
                event->ignore();
                return true;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void installWheelGuard(QCoreApplication *application)
{
    const QString name = QStringLiteral("quorvaneWheelGuard");
    if (!application || application->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *guard = new WheelGuard(application);
    guard->setObjectName(name);
    application->installEventFilter(guard);
}

} // namespace quorvane
