#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

#include <sys/types.h>

class QLocalServer;
class QLockFile;

namespace quorvane::host {

// One running program per user session. The first start listens on a local socket in a folder only its user can
// reach; a second start hands its links (none: just bring the window forward) to the first through it and ends.
// Both sides check that the other end of the connection runs as the same user before trusting it.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // An empty name (no private folder could be had) makes an instance that never hands over nor listens.
    explicit SingleInstance(QString serverName = defaultServerName({}), QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket's path for the instance called `instance` (letters, digits, '-', '_'; anything else gives the
    // default): in the user's runtime folder where it is private, else in a private folder of the program's own
    // under the temporary folder. Empty when neither can be trusted.
    static QString defaultServerName(const QString &instance);
    // `path` as a folder only this user can reach: made (0700) when missing; refused (empty) when it is a link, not
    // a folder, someone else's, or open to others.
    static QString privateFolder(const QString &path);
    // The user id of the other end of a connected local socket.
    static std::optional<uid_t> peerUser(qintptr socketDescriptor);

    enum class Start {
        First, // this is the running program now: it listens for later starts
        HandedOver, // another program of this user runs and got the links: this one ends
        Alone, // neither (no private socket): the program runs on its own
    };
    // Decides which one this start is. Two starts at the same moment agree: one becomes the first and the other
    // hands over to it once it listens (waiting up to `timeoutMs`).
    Start start(const QStringList &links, int timeoutMs = 10000);

    // Hands the links to a program already running; false when none answers (this one is the first).
    bool handOff(const QStringList &links, int timeoutMs = 3000);
    // Starts answering later starts; false when the socket cannot be made or another start holds it.
    bool listen();

    // Links are texts of at most this many characters; a message of at most this many links.
    static constexpr int maxLinkLength = 4096;
    static constexpr int maxLinks = 16;

    // Tests: the user id the other end must have (the own one unless changed).
    void setTrustedUserForTesting(uid_t user) { m_user = user; }

signals:
    // A later start asked for the window, with the links it was given (maybe none).
    void activationRequested(const QStringList &links);

private:
    void readConnection();
    bool claim();

    QString m_serverName;
    uid_t m_user;
    QLocalServer *m_server = nullptr;
    std::unique_ptr<QLockFile> m_lock;
};

// What a start of the program does: SingleInstance::start, and when another program took over, says so on standard
// output (the start then ends with success).
SingleInstance::Start startOrHandOver(SingleInstance &instance, const QStringList &links);

// `text` with every control character (and the other invisible format characters a terminal could act on) written
// as a \x.. or \u.... escape, and backslashes doubled: safe to print on a terminal.
QString escapedForTerminal(const QString &text);

} // namespace quorvane::host
