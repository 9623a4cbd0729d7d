#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;

namespace quorvane {

// The start/finish button of a working shift with its confirmation. On the desktop build the shell shows it only
// as worked from the phone (mobileOnly, no action), so it cannot be pressed there.
class ShiftControl : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        bool active = false; // a shift is running
        bool mobileOnly = false; // shifts are run from the phone; the control is shown disabled
        bool locationPending = false; // the location could not be synchronised
        bool busy = false; // the owner is processing a start or finish
        std::function<QCoro::Task<>()> onPressed; // what confirming does; none disables the control
    };

    explicit ShiftControl(Inputs inputs, QWidget *parent = nullptr);

    // The owner's new inputs (the control keeps its own confirming state).
    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }

    bool confirming() const { return m_confirming; }
    QPushButton *button() const { return m_button; }

    // Asks for confirmation and runs the action on yes. An error of the action reaches the caller.
    QCoro::Task<> confirm();

private:
    void refresh();
    QCoro::Task<> runQuietly();

    Inputs m_inputs;
    bool m_confirming = false;
    QLabel *m_warning = nullptr;
    QFrame *m_bar = nullptr;
    QPushButton *m_button = nullptr;
    QLabel *m_gpsIcon = nullptr;
};

} // namespace quorvane
