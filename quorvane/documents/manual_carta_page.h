#pragma once

// Manual cartas de porte: documents traffic issues for a member without a registered trip. The button opens the
// member's list "Documentos manuales", from which a document is opened, or a new one started, in the carta de porte
// page in manual mode.

#include <QJsonObject>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

// "/manual-deca?member_id={member}", the id query-encoded.
QString manualCartaListPath(const QString &memberId);

class ManualCartaPage : public QWidget
{
    Q_OBJECT
public:
    ManualCartaPage(QuorvaneApi *api, QString memberId, QWidget *parent = nullptr);

    const QList<QJsonObject> &documents() const { return m_documents; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }

    QCoro::Task<> load();
    // Opens a document (none: a new one) in the carta de porte page and reloads when it closes.
    QCoro::Task<> open(std::optional<QJsonObject> document);

signals:
    void rebuilt();

private:
    void rebuild();

    QuorvaneApi *m_api;
    const QString m_memberId;
    QList<QJsonObject> m_documents;
    std::optional<QString> m_error;
    bool m_loading = true;
    quint64 m_loads = 0;
    QLabel *m_title = nullptr;
    QVBoxLayout *m_content = nullptr;
};

class ManualCartaButton : public QPushButton
{
    Q_OBJECT
public:
    ManualCartaButton(QuorvaneApi *api, QString memberId, std::function<QCoro::Task<>()> onReload,
        QWidget *parent = nullptr);

    QCoro::Task<> openList();

private:
    QuorvaneApi *m_api;
    const QString m_memberId;
    std::function<QCoro::Task<>()> m_onReload;
};

} // namespace quorvane
