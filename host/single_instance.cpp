#include "host/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace quorvane::host {

namespace {

// A message is the links, one per line, ended by an empty line.
QByteArray encodeLinks(const QStringList &links)
{
    QByteArray message;
    for (const QString &link : links) {
        const QString clean = link.trimmed();
        if (clean.isEmpty() || clean.size() > SingleInstance::maxLinkLength || clean.contains(QLatin1Char('\n')))
            continue;
        message += clean.toUtf8() + '\n';
    }
    return message + '\n';
}

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), m_serverName(std::move(serverName))
{ }

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("quorvane-host.socket"));
    return QStringLiteral("quorvane-host-%1").arg(::getuid());
}

bool SingleInstance::handOff(const QStringList &links, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(encodeLinks(links));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    if (m_server)
        return m_server->isListening();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        // A socket left by a program that ended without closing it: nobody answered handOff, so take it over.
        QLocalServer::removeServer(m_serverName);
        if (!m_server->listen(m_serverName))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::readConnection);
    return true;
}

void SingleInstance::readConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        auto read = [this, socket, buffer]() {
            buffer->append(socket->readAll());
            // A sender that writes more than a full message is cut off.
            if (buffer->size() > (maxLinkLength + 1) * maxLinks + 1) {
                socket->abort();
                return;
            }
            const qsizetype end = buffer->indexOf("\n\n");
            const bool emptyMessage = buffer->startsWith('\n');
            if (end < 0 && !emptyMessage)
                return;
            QStringList links;
            if (!emptyMessage) {
                for (const QByteArray &line : buffer->left(end).split('\n')) {
                    const QString link = QString::fromUtf8(line).trimmed();
                    if (!link.isEmpty() && link.size() <= maxLinkLength && links.size() < maxLinks)
                        links.append(link);
                }
            }
            buffer->clear();
            socket->disconnectFromServer();
            emit activationRequested(links);
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        if (socket->bytesAvailable() > 0)
            read();
    }
}

} // namespace quorvane::host
