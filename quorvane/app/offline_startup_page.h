#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quorvane {

class QuorvaneApi;

// The start-up screen shown when the backend could not be reached while a session is stored: the reason, a retry
// and, for a signed-in account, the files kept on this device.
class OfflineStartupPage : public QWidget
{
    Q_OBJECT
public:
    OfflineStartupPage(QuorvaneApi *api, QString message, std::function<void()> onRetry, QWidget *parent = nullptr);

    QString message() const { return m_message; }

private:
    void retranslate();
    void openLocalLibrary();

    QuorvaneApi *m_api = nullptr;
    QString m_message;
    std::function<void()> m_onRetry;
    QLabel *m_messageLabel = nullptr;
    QPushButton *m_retryButton = nullptr;
    QPushButton *m_libraryButton = nullptr;
};

} // namespace quorvane
