// The development CA is trusted for loopback only: the client adds it for loopback hosts alone, and the CA itself is
// name-constrained so that a certificate it signs for another host fails verification in any client.

#include "devserver/certificates.h"
#include "quorvane/api/api_http_client.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

using namespace quorvane;

namespace {

// Reads the PEM text that the certificate functions return into Qt's type, so it can be compared
// and used in a configuration.
QSslCertificate toQt(const std::string &pem)
{
    return QSslCertificate(QByteArray::fromStdString(pem), QSsl::Pem);
}

} // namespace

class TestApiTrust : public QObject
{
    Q_OBJECT
private slots:
    void extraCaOnlyForLoopbackHosts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("127.0.0.1") << "https://127.0.0.1:18443/api" << true;
        QTest::newRow("other loopback address") << "https://127.0.0.2/api" << true;
        QTest::newRow("::1") << "https://[::1]:18443/api" << true;
        QTest::newRow("localhost") << "https://LOCALHOST/api" << true;
        QTest::newRow("real host") << "https://api.quorvane.example/api" << false;
        // This row and the next hold "localhost" at the end and at the start of another name, so
        // comparing part of the host would wrongly accept them.
        QTest::newRow("name ending in localhost") << "https://evil-localhost.example/api" << false;
        QTest::newRow("localhost as a subdomain") << "https://localhost.example.org/" << false;
        QTest::newRow("private address") << "https://10.0.0.1/" << false;
        QTest::newRow("imagery provider") << "https://tiles.example.net/1/2/3.jpg" << false;
    }
    void extraCaOnlyForLoopbackHosts()
    {
        QFETCH(QString, url);
        QFETCH(bool, trusted);
        const PemKeyPair ca = generateCertificateAuthority("Trust test CA");
        const QSslCertificate caCertificate = toQt(ca.certificatePem);
        ApiHttpClient client(QByteArray::fromStdString(ca.certificatePem));
        // Looks at the configuration the client would use for this address, so no connection is
        // needed. The static check on the next line must give the same verdict.
        QCOMPARE(client.sslConfiguration(QUrl(url)).caCertificates().contains(caCertificate), trusted);
        QCOMPARE(ApiHttpClient::isLoopbackHost(QUrl(url).host()), trusted);
    }

    // A certificate the development CA signs verifies for loopback names and addresses only.
    void developmentCaIsNameConstrainedToLoopback_data()
    {
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("valid");
        QTest::newRow("loopback address") << "IP:127.0.0.1,DNS:localhost"
                                          << "127.0.0.1" << true;
        QTest::newRow("localhost") << "IP:127.0.0.1,DNS:localhost"
                                   << "localhost" << true;
        QTest::newRow("IPv6 loopback") << "IP:::1"
                                       << "::1" << true;
        QTest::newRow("real host") << "DNS:api.quorvane.example"
                                   << "api.quorvane.example" << false;
        // Asking for localhost as well must not help: the constraint applies to each name in the
        // certificate.
        QTest::newRow("real host beside loopback") << "DNS:localhost,DNS:bank.example"
                                                   << "bank.example" << false;
        QTest::newRow("private address") << "IP:10.0.0.1"
                                         << "10.0.0.1" << false;
    }
    void developmentCaIsNameConstrainedToLoopback()
    {
        QFETCH(QString, names);
        QFETCH(QString, host);
        QFETCH(bool, valid);
        const PemKeyPair ca = generateCertificateAuthority("Trust test CA");
        // Checked first, so that the refusals expected below rest on a CA that does carry the
        // constraints.
        QVERIFY(hasLoopbackNameConstraints(ca.certificatePem));
        const PemKeyPair server = issueServerCertificate(ca, names.toStdString());

        // verify() trusts the default configuration's CAs: trust this CA for the call only.
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = saved;
        // Replaces the whole CA list, so the verdict depends on this CA and not on what the
        // machine has installed.
        trusting.setCaCertificates({ toQt(ca.certificatePem) });
        QSslConfiguration::setDefaultConfiguration(trusting);
        const QList<QSslError> errors
            = QSslCertificate::verify({ toQt(server.certificatePem), toQt(ca.certificatePem) }, host);
        // Restored before the check below, because a failing QVERIFY2 returns from the function at
        // once and would leave the changed configuration to later tests.
        QSslConfiguration::setDefaultConfiguration(saved);
        // If the verdict is wrong, the message says either that the certificate was accepted or
        // why it was refused.
        QVERIFY2(errors.isEmpty() == valid,
            qPrintable(errors.isEmpty() ? QStringLiteral("accepted") : errors.first().errorString()));
    }
};

// Starts an application object before the tests run, as the Qt Test macro does.
QTEST_MAIN(TestApiTrust)
#include "test_api_trust.moc"
