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

// The company's trucks (GET /fleet/catalog) as a list; tapping one closes the page with its row.
class VehicleDirectoryPage : public QWidget
{
    Q_OBJECT
public:
    explicit VehicleDirectoryPage(QuorvaneApi *api, QWidget *parent = nullptr);
    ~VehicleDirectoryPage() override;
    QCoro::Task<> load();
    const QJsonArray &rows() const { return m_rows; }

private:
    void show(const QJsonArray &rows);

    QPointer<QuorvaneApi> m_api;
    QJsonArray m_rows;
    QLabel *m_status = nullptr;
    QVBoxLayout *m_list = nullptr;
};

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
