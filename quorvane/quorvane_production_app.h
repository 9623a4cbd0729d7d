#pragma once

#include <QWidget>

namespace quorvane {

// The application's root. For now it shows the brand while the session screens are built.
class QuorvaneProductionApp : public QWidget
{
    Q_OBJECT
public:
    explicit QuorvaneProductionApp(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorvane
