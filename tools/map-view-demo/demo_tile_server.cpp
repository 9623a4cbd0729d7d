/*
 * Serves map tiles painted on demand over loopback HTTP, so a map can be shown without any outside
 * tile service. Each accepted socket gathers its request until the headers are complete, gets one
 * tile or a 404, and is then closed. Everything runs on the event loop of the server's thread, and
 * the server must be listening before urlTemplate is called.
 */
#include "demo_tile_server.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {
QByteArray paintTile(int z, int x, int y)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xF4, 0xF1, 0xEA));
    QPainter p(&image);
    p.setPen(QColor(0xD0, 0xC8, 0xB8));
    for (int i = 0; i < 256; i += 32) {
        p.drawLine(i, 0, i, 255);
        p.drawLine(0, i, 255, i);
    }
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 2));
    // The two-pixel pen is centred on this rectangle, so the frame reaches exactly to the tile's
    // edges.
    p.drawRect(1, 1, 254, 254);
    QFont font = p.font();
    font.setPixelSize(22);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 0, 256, 256), Qt::AlignCenter, QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y));
    // Painting has to end before the image is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

DemoTileServer::DemoTileServer(QObject *parent) : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, &DemoTileServer::onConnection);
}

// Before listen succeeds the port is 0 and the address is unusable.
QString DemoTileServer::urlTemplate() const
{
    return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(serverPort());
}

void DemoTileServer::onConnection()
{
    // One signal can stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            // A request may arrive in pieces; the socket's property keeps them between calls.
            socket->setProperty("buffer", socket->property("buffer").toByteArray() + socket->readAll());
            const QByteArray request = socket->property("buffer").toByteArray();
            if (!request.contains("\r\n\r\n"))
                return;
            static const QRegularExpression re(QStringLiteral("^/(\\d+)/(\\d+)/(\\d+)\\.png$"));
            // For "GET /11/1002/771.png HTTP/1.1" the second word is the path; if it is missing,
            // the empty value matches nothing and leads to a 404.
            const auto m = re.match(QString::fromLatin1(request.split(' ').value(1)));
            QByteArray body;
            if (m.hasMatch())
                body = paintTile(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            socket->write(
                (m.hasMatch() ? "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n" : "HTTP/1.1 404 Not Found\r\n")
                + QByteArray("Content-Length: ") + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
                + body);
            // Bytes still waiting are sent before the connection closes.
            socket->disconnectFromHost();
        });
    }
}
