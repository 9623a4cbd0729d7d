#include "host/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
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
    : QObject(parent), m_serverName(std::move(serverName)), m_user(::getuid())
{ }

SingleInstance::~SingleInstance() = default;

QString SingleInstance::privateFolder(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // lstat: a link planted where the folder should be is refused, not followed.
    struct stat info = {};
    if (::lstat(native.constData(), &info) != 0)
        return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return {};
    return path;
}

QString SingleInstance::defaultServerName(const QString &instance)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    const QString name = plainName.match(instance).hasMatch() ? instance : QStringLiteral("quorvane-host");

    QString folder;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        folder = privateFolder(QDir::cleanPath(runtime));
    // Without a private runtime folder, one of the program's own under the shared temporary folder: made by this
    // user with no access for anyone else, or refused (another user may have made it first).
    if (folder.isEmpty())
        folder = privateFolder(QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/quorvane-%1").arg(::getuid()));
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + name + QStringLiteral(".socket");
}

std::optional<uid_t> SingleInstance::peerUser(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return std::nullopt;
#if defined(SO_PEERCRED)
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(int(socketDescriptor), &user, &group) != 0)
        return std::nullopt;
    return user;
#endif
}

SingleInstance::Start SingleInstance::start(const QStringList &links, int timeoutMs)
{
    if (m_serverName.isEmpty())
        return Start::Alone;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (handOff(links))
            return Start::HandedOver;
        if (listen())
            return Start::First;
        // Holding the claim without a socket: this program runs on its own.
        if (m_lock && m_lock->isLocked())
            return Start::Alone;
        // Another start holds the claim and is about to listen (or its socket could not be trusted): try again.
        if (m_lock && m_lock->error() != QLockFile::LockFailedError)
            return Start::Alone;
        if (clock.elapsed() >= timeoutMs)
            return Start::Alone;
        QThread::msleep(20);
    }
}

bool SingleInstance::handOff(const QStringList &links, int timeoutMs)
{
    if (m_serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The links (an invitation code among them) go only to a program of this same user.
    if (peerUser(socket.socketDescriptor()) != m_user) {
        socket.abort();
        return false;
    }
    socket.write(encodeLinks(links));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

// The claim to be the first: a lock next to the socket, held while the program runs. A lock left by a program that
// ended is taken over (it names a process that no longer exists).
bool SingleInstance::claim()
{
    if (!m_lock) {
        m_lock = std::make_unique<QLockFile>(m_serverName + QStringLiteral(".lock"));
        m_lock->setStaleLockTime(0);
    }
    return m_lock->isLocked() || m_lock->tryLock(0);
}

bool SingleInstance::listen()
{
    if (m_server)
        return m_server->isListening();
    if (m_serverName.isEmpty() || !claim())
        return false;
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_serverName)) {
        // A socket left by a program that ended without closing it: this start holds the claim, so nobody else
        // listens there; take it over.
        QLocalServer::removeServer(m_serverName);
        if (!server->listen(m_serverName)) {
            delete server;
            return false;
        }
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::readConnection);
    return true;
}

void SingleInstance::readConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only a start of this same user may bring the window forward or open links in it.
        if (peerUser(socket->socketDescriptor()) != m_user) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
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

SingleInstance::Start startOrHandOver(SingleInstance &instance, const QStringList &links)
{
    const SingleInstance::Start start = instance.start(links);
    if (start == SingleInstance::Start::HandedOver) {
        QTextStream out(stdout);
        out << "quorvane-host: Quorvane is already running; its window was brought forward";
        if (!links.isEmpty())
            out << " and given the link" << (links.size() == 1 ? "" : "s");
        out << '\n';
    }
    return start;
}

QString escapedForTerminal(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) { // a lone surrogate arrives as U+FFFD
        const QChar::Category category = QChar::category(c);
        if (c == U'\\') {
            out += QStringLiteral("\\\\");
        } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else if (category == QChar::Other_Format || category == QChar::Other_Surrogate
            || category == QChar::Other_NotAssigned || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph) {
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

} // namespace quorvane::host
