#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace quorvane::host {

// One running program per user session. The first start listens on a local socket that only its user can reach; a
// second start hands its links (none: just bring the window forward) to the first through it and ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QString serverName = defaultServerName(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket's name: in the user's runtime folder where there is one, else named after the user.
    static QString defaultServerName();

    // Hands the links to a program already running; false when none answers (this one is the first).
    bool handOff(const QStringList &links, int timeoutMs = 3000);
    // Starts answering later starts; false when the socket cannot be made (the program then runs on its own).
    bool listen();

    // Links are texts of at most this many characters; a message of at most this many links.
    static constexpr int maxLinkLength = 4096;
    static constexpr int maxLinks = 16;

signals:
    // A later start asked for the window, with the links it was given (maybe none).
    void activationRequested(const QStringList &links);

private:
    void readConnection();

    QString m_serverName;
    QLocalServer *m_server = nullptr;
};

} // namespace quorvane::host
