/*
 * Serves generated map tiles over HTTP on the loopback interface. A request passes from the
 * listening socket to a per-connection buffer, is counted by path once its headers are complete,
 * and is then either answered or queued while paused. Tile pixels follow purely from the
 * coordinates, so a test can compute the colour it expects with tileColor().
 */
#include "loopback_tile_server.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>

LoopbackTileServer::LoopbackTileServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackTileServer::onConnection);
}

bool LoopbackTileServer::start()
{
    // Port 0 lets the system pick a free port, so urlTemplate() gives a usable address only after
    // this succeeds.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString LoopbackTileServer::urlTemplate() const
{
    return QStringLiteral("http://127.0.0.1:%1/tiles/{z}/{x}/{y}.png").arg(m_server.serverPort());
}

int LoopbackTileServer::totalRequests() const
{
    int n = 0;
    for (int v : m_requests)
        n += v;
    return n;
}

void LoopbackTileServer::setPaused(bool paused)
{
    m_paused = paused;
    if (paused)
        return;
    // The queue is copied and emptied before any answer goes out, so a later resume does not
    // repeat these.
    const auto held = m_heldBack;
    m_heldBack.clear();
    for (const auto &[socket, path] : held)
        answer(socket, path);
}

QRgb LoopbackTileServer::tileColor(int z, int x, int y, int qx, int qy)
{
    // Tile 14/3/5, quarter (1, 0): red 619 % 256 = 107, green 159, blue 205.
    return qRgb((z * 37 + qx * 101) % 256, (x * 53 + qy * 97) % 256, (y * 29 + 60) % 256);
}

QByteArray LoopbackTileServer::tilePng(int z, int x, int y)
{
    QImage image(256, 256, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx)
            painter.fillRect(qx * 128, qy * 128, 128, 128, QColor(tileColor(z, x, y, qx, qy)));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void LoopbackTileServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *received = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, [socket, received] {
            delete received;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
            received->append(socket->readAll());
            // A request may arrive in pieces; nothing is counted until the blank line ending the
            // headers is in.
            if (!received->contains("\r\n\r\n"))
                return;
            // "GET /tiles/1/0/0.png HTTP/1.1" splits at spaces, leaving the path as item 1.
            const QByteArray path = received->split(' ').value(1);
            received->clear();
            // Counted before the pause check, so held requests show in the totals too.
            m_requests[QString::fromLatin1(path)] += 1;
            if (m_paused)
                m_heldBack.append({ socket, path });
            else
                answer(socket, path);
        });
    }
}

void LoopbackTileServer::answer(QTcpSocket *socket, const QByteArray &path)
{
    static const QRegularExpression tileRe(QStringLiteral("^/tiles/(\\d+)/(\\d+)/(\\d+)\\.png$"));
    const auto m = tileRe.match(QString::fromLatin1(path));
    QByteArray body;
    QByteArray status = "404 Not Found";
    QByteArray type = "text/plain";
    if (m.hasMatch()) {
        body = tilePng(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        status = "200 OK";
        type = "image/png";
    }
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Closes only after the pending bytes are written.
    socket->disconnectFromHost();
}
