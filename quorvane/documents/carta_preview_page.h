#pragma once

// "Carta de porte · Vista previa": one issued version of a carta de porte as the backend's page images, one page at
// a time, every item served through the offline media library (fetched once, then read from the device). Saves the
// whole document for offline use with a library entry, or removes it from the device.

#include <QJsonObject>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QPushButton;

namespace quorvane {

class QuorvaneApi;

// The paths of one version's document: the same for the preview, its library entry and the removal.
struct CartaPaths
{
    QString tripId;
    QString documentId;
    std::optional<QString> basePath; // a manual document's version path

    // The given base path, else /trips/{tripId}/deca/{documentId} with both ids percent-encoded.
    QString base() const;
    QString info() const { return base() + QStringLiteral("/preview-info"); }
    QString endpoint(int page) const;
    // The library entry of a saved document.
    QJsonObject entry(int pages) const;
};

class CartaPreviewPage : public QWidget
{
    Q_OBJECT
public:
    CartaPreviewPage(QuorvaneApi *api, QString tripId, QString documentId,
        std::optional<QString> basePath = std::nullopt, QWidget *parent = nullptr);

    // Registers the page as the opener of the offline library's cartas and of the DeCA page's previews.
    static void registerOpeners();

    const CartaPaths &paths() const { return m_paths; }
    int page() const { return m_page; }
    int pageCount() const { return m_pageCount; }
    bool busy() const { return m_busy; }
    bool loading() const { return m_loading; }
    std::optional<int> progress() const { return m_progress; }
    double zoom() const { return m_zoom; }

    void showPage(int page);
    void reloadPage();
    QCoro::Task<> save();
    QCoro::Task<> remove();

signals:
    // The image area shows its result (image or failure).
    void imageShown();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> runLoad(quint64 generation, int page);
    void showImage(const QByteArray &bytes);
    void showFailure(const QString &text);
    void zoomBy(double factor);
    void fitImage();
    void refreshChrome();

    QuorvaneApi *m_api;
    CartaPaths m_paths;
    int m_page = 1;
    int m_pageCount = 1;
    bool m_busy = false;
    bool m_loading = false;
    std::optional<int> m_progress;
    quint64 m_loads = 0;
    double m_zoom = 1.0;
    QPixmap m_pixmap;

    QLabel *m_title = nullptr;
    QToolButton *m_back = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_removeButton = nullptr;
    QLabel *m_progressLine = nullptr;
    QStackedWidget *m_area = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_image = nullptr;
    QLabel *m_failure = nullptr;
    QPushButton *m_retry = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QLabel *m_pageLabel = nullptr;
};

} // namespace quorvane
