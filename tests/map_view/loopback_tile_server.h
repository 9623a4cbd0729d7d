#pragma once

#include <QHash>
#include <QObject>
#include <QRgb>
#include <QTcpServer>

// A tiny plain-HTTP tile server on 127.0.0.1 for tests: GET /tiles/{z}/{x}/{y}.png answers a 256-pixel PNG whose
// four quarters have colours computed by tileColor(); anything else is 404. Counts requests per path.
class LoopbackTileServer : public QObject
{
    Q_OBJECT
public:
    explicit LoopbackTileServer(QObject *parent = nullptr);

    bool start();
    QString urlTemplate() const; // "http://127.0.0.1:PORT/tiles/{z}/{x}/{y}.png"
    int requestsFor(const QString &path) const { return m_requests.value(path); }
    int totalRequests() const;
    // Answers are held back while paused and sent on resume.
    void setPaused(bool paused);

    // The colour of quarter (qx, qy) (0 or 1 each) of tile z/x/y.
    static QRgb tileColor(int z, int x, int y, int qx, int qy);
    static QByteArray tilePng(int z, int x, int y);

private:
    void onConnection();
    void answer(class QTcpSocket *socket, const QByteArray &path);

    QTcpServer m_server;
    QHash<QString, int> m_requests;
    QList<QPair<class QTcpSocket *, QByteArray>> m_heldBack;
    bool m_paused = false;
};
