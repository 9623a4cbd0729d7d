#pragma once

// A loading order (PDF or photo) read by the backend into one or more detected services; the chosen one opens the
// planner prefilled, and the source file is attached to the saved trip.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

inline constexpr qint64 maxLoadingOrderBytes = 10'485'760;

// The candidates of a preview answer: its `candidates` objects, or the answer itself when it has none.
QList<QJsonObject> automaticCandidates(const QJsonObject &answer);
QString automaticPageLabel(const QJsonObject &candidate);
QString automaticAppointment(const QJsonObject &stop);
// The media type of a document by the text after the last point of its name.
// The extensions the file picker offers.
QStringList loadingOrderExtensions();
QString loadingOrderType(const QString &fileName);
// Throws the size refusal for an empty or too large document.
void checkLoadingOrderSize(qint64 size);

class AutomaticTripPage : public QWidget
{
    Q_OBJECT
public:
    AutomaticTripPage(QuorvaneApi *api, QString memberId, QWidget *parent = nullptr);

    const QString &memberId() const { return m_memberId; }
    bool busy() const { return m_busy; }
    const QList<QJsonObject> &candidates() const { return m_candidates; }
    int selected() const { return m_selected; }
    std::optional<QString> error() const { return m_error; }

    QCoro::Task<> choose();
    // Reads a document already in memory (the file picker's result).
    QCoro::Task<> read(QByteArray bytes, QString fileName);
    QCoro::Task<> review();
    void select(int index);

private:
    void render();

    QuorvaneApi *m_api;
    QString m_memberId;
    bool m_busy = false;
    std::optional<QString> m_error;
    QList<QJsonObject> m_candidates;
    int m_selected = 0;
    QByteArray m_fileBytes;
    QString m_fileName;
    QString m_fileType;

    QLabel *m_title = nullptr;
    QLabel *m_cardTitle = nullptr;
    QLabel *m_cardText = nullptr;
    QPushButton *m_upload = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_busyText = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_candidate = nullptr;
};

} // namespace quorvane
