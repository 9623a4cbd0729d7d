// The loopback certificates shared by the fake backend and the development backend.

#include "devserver/certificates.h"

#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QSslConfiguration>
#include <QTest>

#include <stdexcept>

using namespace quorvane;

namespace {

// Text that does not parse gives a null certificate instead of an error, so a test has to check
// for that itself.
QSslCertificate toQt(const std::string &pem)
{
    return QSslCertificate(QByteArray::fromStdString(pem), QSsl::Pem);
}

} // namespace

// Checks the generated certificates through Qt's own parser and verifier, so the generating code
// is not merely compared with itself.
class CertificatesTest : public QObject
{
    Q_OBJECT

private slots:
    void serverCertificateVerifiesAgainstItsCa_data();
    void serverCertificateVerifiesAgainstItsCa();
    void caIsACa();
    void foreignCaKeyIsRefused();

private:
    // Made once with the test object and shared by its test functions, which only read it.
    LoopbackCertificates m_certificates = generateLoopbackCertificates("Selftest CA");
};

// The last row must fail, which shows that the host name is really compared and that verification
// does not simply accept everything.
void CertificatesTest::serverCertificateVerifiesAgainstItsCa_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("loopback address") << "127.0.0.1" << true;
    QTest::newRow("other name") << "example.org" << false;
}

void CertificatesTest::serverCertificateVerifiesAgainstItsCa()
{
    QFETCH(QString, host);
    QFETCH(bool, valid);
    const QSslCertificate server = toQt(m_certificates.server.certificatePem);
    const QSslCertificate ca = toQt(m_certificates.ca.certificatePem);
    QVERIFY(!server.isNull());
    // verify() trusts the default configuration's CAs: trust this CA for the call only.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.setCaCertificates({ ca });
    QSslConfiguration::setDefaultConfiguration(trusting);
    const QList<QSslError> errors = QSslCertificate::verify({ server, ca }, host);
    // The default configuration belongs to the whole process. It is restored before the next
    // check, because a failing QCOMPARE returns from the function at once.
    QSslConfiguration::setDefaultConfiguration(saved);
    if (valid && !errors.isEmpty())
        qWarning() << errors;
    QCOMPARE(errors.isEmpty(), valid);

    // Clients may connect by address or by name, and each is matched against its own kind of
    // entry.
    const auto names = server.subjectAlternativeNames();
    QVERIFY(names.values(QSsl::IpAddressEntry).contains("127.0.0.1"));
    QVERIFY(names.values(QSsl::DnsEntry).contains("localhost"));
    // More than 800 days, or 69,120,000 seconds, must remain.
    QVERIFY(secondsUntilExpiry(m_certificates.server.certificatePem) > 800LL * 24 * 3600);
}

void CertificatesTest::caIsACa()
{
    const QSslCertificate ca = toQt(m_certificates.ca.certificatePem);
    QVERIFY(ca.isSelfSigned());
    QCOMPARE(ca.subjectInfo(QSslCertificate::CommonName), QStringList { "Selftest CA" });
    bool isCa = false;
    for (const QSslCertificateExtension &extension : ca.extensions()) {
        if (extension.oid() == "2.5.29.19")
            isCa = extension.value().toMap().value("ca").toBool();
    }
    QVERIFY(isCa);
    // The server certificate itself cannot sign others.
    const QSslCertificate server = toQt(m_certificates.server.certificatePem);
    // Here a missing extension passes too, since a certificate without it does not claim to be a
    // CA.
    for (const QSslCertificateExtension &extension : server.extensions()) {
        if (extension.oid() == "2.5.29.19")
            QVERIFY(!extension.value().toMap().value("ca").toBool());
    }
}

// Pairs one CA's certificate with another CA's key. Issuing from such a pair must throw, as it
// would otherwise yield a server certificate that the CA's public key cannot verify. Text that is
// no certificate must throw as well.
void CertificatesTest::foreignCaKeyIsRefused()
{
    const PemKeyPair other = generateCertificateAuthority("Other CA");
    const PemKeyPair mixed { m_certificates.ca.certificatePem, other.privateKeyPem };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, issueLoopbackServerCertificate(mixed));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, secondsUntilExpiry("not a certificate"));
}

// The result is 0 only when no test failed.
int runCertificatesTest(int argc, char **argv)
{
    CertificatesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "certificates_test.moc"
