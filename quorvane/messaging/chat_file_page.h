#pragma once

// The full-screen viewer of one chat attachment: a photo, or a PDF as the backend's page images, one page at a
// time; saves a copy, removes the device's copy, keeps a PDF's pages offline, and every 3 seconds (in the
// foreground) asks whether the attachment's message was deleted for everybody, erasing the copies when it was.

#include "platform/completion.h"
#include "quorvane/messaging/chat_records.h"

#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace quorvane {

class QuorvaneApi;

class ChatFilePage : public QWidget
{
    Q_OBJECT
public:
    ChatFilePage(QuorvaneApi *api, ChatAttachmentRecord attachment, QWidget *parent = nullptr);
    ~ChatFilePage() override;

    // Registers the viewer as the opener of the offline library's chat entries.
    static void registerLibraryOpener();

    QString base() const;
    bool pdf() const;
    int pages() const;
    int page() const { return m_page; }
    bool deleted() const { return m_deleted; }
    bool busy() const { return m_busy; }

    void load();
    QCoro::Task<> checkMessageDeletion();
    void deletionChanged();
    QCoro::Task<> download();
    QCoro::Task<> removeLocal();
    QCoro::Task<> saveOffline();
    void showPage(int page);

signals:
    // The image area shows its result (image or failure).
    void imageShown();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCoro::Task<> runLoad(quint64 generation, int page);
    QCoro::Task<QByteArray> fetchImage(QString scope, int page);
    void showImage(const QByteArray &bytes);
    void showFailure(const QString &text);
    void refreshChrome();
    void showDeleted();

    QuorvaneApi *m_api;
    ChatAttachmentRecord m_attachment;
    QString m_id;
    QTimer *m_timer = nullptr;
    bool m_foreground = true;
    bool m_checking = false;
    bool m_deleted = false;
    int m_page = 1;
    bool m_busy = false;
    int m_progress = -1;
    quint64 m_loadGeneration = 0;
    bool m_loading = false;
    Completion<bool> m_loadDone;

    QLabel *m_title = nullptr;
    QToolButton *m_offlineButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QToolButton *m_downloadButton = nullptr;
    QLabel *m_progressLine = nullptr;
    QStackedWidget *m_area = nullptr;
    QLabel *m_image = nullptr;
    QScrollArea *m_imageScroll = nullptr;
    QLabel *m_failure = nullptr;
    QLabel *m_deletedText = nullptr;
    QWidget *m_pageBar = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QLabel *m_pageLabel = nullptr;
    QImage *m_shownImage = nullptr;
    double m_zoom = 1.0;
    QPixmap m_pixmap;
};

} // namespace quorvane
