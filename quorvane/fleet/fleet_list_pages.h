#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

// The recorded GPS points and verified stops of one shift (GET /fleet/shifts/{id}).
class FleetShiftLogPage : public QWidget
{
    Q_OBJECT
public:
    FleetShiftLogPage(QuorvaneApi *api, QJsonObject row, QWidget *parent = nullptr);
    ~FleetShiftLogPage() override;
    QCoro::Task<> load();

private:
    QPointer<QuorvaneApi> m_api;
    QJsonObject m_row;
    QLabel *m_summary = nullptr;
    QVBoxLayout *m_list = nullptr;
};

} // namespace quorvane
