/*
 * Keeps a CA pair and a server pair as PEM files in one directory and hands back the server pair.
 * ensureServerCertificate() settles the CA first, because a stored server pair is reused only
 * under a CA that was itself kept; otherwise a new one is signed with the CA held in memory. The
 * object remembers just the absolute directory, so each call looks at the disk again. Files that
 * cannot be read or written end in std::runtime_error.
 */
#include "devserver/certificate_store.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::devserver {

namespace {

// Equals 2,592,000 seconds. The age is looked at only when ensureServerCertificate() runs, so a
// long-running process does not renew by itself.
constexpr long long kRenewBeforeSeconds = 30LL * 24 * 60 * 60;

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

std::string readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll().toStdString();
}

// Writes through a temporary file created with the final permissions, then renames it into place.
void writeText(const QString &path, const std::string &text, mode_t mode)
{
    // The temporary file sits beside its target so that rename() stays on one filesystem and
    // replaces the old file in one step. A leftover from an interrupted run is unlinked first,
    // since O_EXCL refuses an existing file.
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".tmp"));
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        fail(QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // The umask may strip bits from the mode given to open(): 0644 under umask 077 becomes 0600.
    // fchmod() sets the exact mode.
    bool ok = ::fchmod(fd, mode) == 0;
    size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A short write continues from `written`; a return of 0 counts as failure, so the loop
        // cannot spin.
        ok = n > 0;
        if (ok)
            written += size_t(n);
    }
    // The calls stand left of `&& ok` so that they run after an earlier failure too: the
    // descriptor gets closed, and the data is flushed before the rename.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        fail(QStringLiteral("cannot write %1").arg(path));
    }
}

void restrictKey(const QString &path)
{
    // An existing key keeps working, but never stays readable by others.
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
}

} // namespace

CertificateStore::CertificateStore(const QString &dataDir) : m_dataDir(QDir(dataDir).absolutePath()) { }

QString CertificateStore::caPath() const
{
    return m_dataDir + QStringLiteral("/ca.pem");
}

QString CertificateStore::caKeyPath() const
{
    return m_dataDir + QStringLiteral("/ca-key.pem");
}

QString CertificateStore::serverPath() const
{
    return m_dataDir + QStringLiteral("/server.pem");
}

QString CertificateStore::serverKeyPath() const
{
    return m_dataDir + QStringLiteral("/server-key.pem");
}

PemKeyPair CertificateStore::ensureServerCertificate()
{
    if (!QDir(m_dataDir).exists()) {
        if (!QDir().mkpath(m_dataDir))
            fail(QStringLiteral("cannot create %1").arg(m_dataDir));
        ::chmod(QFile::encodeName(m_dataDir).constData(), S_IRWXU);
    }

    PemKeyPair ca;
    bool newCa = false;
    if (QFile::exists(caPath()) && QFile::exists(caKeyPath())) {
        ca = { readText(caPath()), readText(caKeyPath()) };
        restrictKey(caKeyPath());
    }
    // A CA made before it was limited to loopback is replaced (builds that trust it are configured again by
    // scripts/run, which reads the CA path at each start).
    if (ca.certificatePem.empty() || !hasLoopbackNameConstraints(ca.certificatePem)) {
        ca = generateCertificateAuthority("Quorvane Development CA");
        writeText(caKeyPath(), ca.privateKeyPem, S_IRUSR | S_IWUSR);
        writeText(caPath(), ca.certificatePem, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
        // Skips the stored server pair below, which was signed by the CA just replaced.
        newCa = true;
    }

    if (!newCa && QFile::exists(serverPath()) && QFile::exists(serverKeyPath())) {
        PemKeyPair server { readText(serverPath()), readText(serverKeyPath()) };
        restrictKey(serverKeyPath());
        // The comparison is strict: 31 days left reuses the pair, exactly 30 days issues a new
        // one.
        if (secondsUntilExpiry(server.certificatePem) > kRenewBeforeSeconds)
            return server;
    }

    PemKeyPair server = issueLoopbackServerCertificate(ca);
    writeText(serverKeyPath(), server.privateKeyPem, S_IRUSR | S_IWUSR);
    writeText(serverPath(), server.certificatePem, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    return server;
}

} // namespace quorvane::devserver
