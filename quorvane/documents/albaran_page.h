#pragma once

// "Documentos del viaje": a trip's card leading to its carta de porte and the delivery notes and other files
// attached to the trip. A document downloads into the offline library (fetched once, then read from the device) and
// is offered through the save dialog; its local copy can be removed from the device.

#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

// "/trips/{id}" with the id percent-encoded.
QString albaranTripPath(const QJsonObject &trip);
// "/trips/{id}/documents/{document id}", both percent-encoded.
QString tripDocumentEndpoint(const QJsonObject &trip, const QJsonObject &document);

class AlbaranPage : public QWidget
{
    Q_OBJECT
public:
    AlbaranPage(QuorvaneApi *api, QJsonObject trip, std::function<void()> onOpenDeca, QWidget *parent = nullptr);

    const QList<QJsonObject> &documents() const { return m_documents; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }

    QCoro::Task<> load();
    QCoro::Task<> download(QJsonObject document);
    QCoro::Task<> remove(QJsonObject document);

signals:
    // The screen was rebuilt after a change of state.
    void rebuilt();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void showMenu(const QJsonObject &document, QWidget *anchor, const QPoint &at);

    QuorvaneApi *m_api;
    const QJsonObject m_trip;
    std::function<void()> m_onOpenDeca;
    QList<QJsonObject> m_documents;
    bool m_loading = true;
    std::optional<QString> m_error;
    quint64 m_loads = 0;

    QLabel *m_title = nullptr;
    QVBoxLayout *m_content = nullptr;
};

} // namespace quorvane
