// quorvane-devserver: the development backend. HTTPS on 127.0.0.1 only, with a seeded demo company held in
// memory. For running the application locally and for end-to-end tests; never for production use.

#include "devserver/certificate_store.h"
#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "devserver/seed.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

void exitOnSignal(int)
{
    // Everything the server holds lives in memory and every log line is already flushed: end at once.
    _exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace quorvane::devserver;

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Quorvane development backend: HTTPS on 127.0.0.1 with the seeded demo company \"DEMO01\" (members "
        "\"owner\", \"trafico\", \"conductor\", \"autonomo\"). Development only.\n\n"
        "The demo members' password is taken from the environment variable QUORVANE_DEV_PASSWORD; when it is "
        "unset, the password is \"demo1234\". The server only listens on the loopback address.\n\n"
        "On first start the CA and server certificates are made under the data folder (ca.pem, ca-key.pem, "
        "server.pem, server-key.pem) and reused later; trust ca.pem in the client."));
    parser.addHelpOption();
    const QCommandLineOption dataDirOption(QStringLiteral("data-dir"),
        QStringLiteral("Folder for the certificates (created if missing)."), QStringLiteral("DIR"));
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port on 127.0.0.1 (0 picks a free one). Default 8443."), QStringLiteral("N"),
        QStringLiteral("8443"));
    const QCommandLineOption printCaOption(QStringLiteral("print-ca-path"),
        QStringLiteral("Make the certificates if needed, print the CA "
                       "certificate's path and exit."));
    parser.addOptions({ dataDirOption, portOption, printCaOption });
    parser.process(app);

    QTextStream err(stderr);
    QTextStream out(stdout);
    if (!parser.isSet(dataDirOption)) {
        err << "quorvane-devserver: --data-dir is required (see --help)\n";
        return 2;
    }
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535) {
        err << "quorvane-devserver: invalid --port\n";
        return 2;
    }

    try {
        CertificateStore certificates(parser.value(dataDirOption));
        const quorvane::PemKeyPair serverCertificate = certificates.ensureServerCertificate();
        if (parser.isSet(printCaOption)) {
            out << certificates.caPath() << '\n';
            return 0;
        }

        const QByteArray configuredPassword = qgetenv("QUORVANE_DEV_PASSWORD");
        SeedData seed = SeedData::demo(
            configuredPassword.isEmpty() ? QStringLiteral("demo1234") : QString::fromUtf8(configuredPassword));

        DevServer server(seed, serverCertificate.certificatePem, serverCertificate.privateKeyPem);
        registerRoutes(server);
        const int boundPort = server.bind(port);
        if (boundPort <= 0) {
            err << "quorvane-devserver: cannot listen on 127.0.0.1:" << port << '\n';
            return 1;
        }
        out << "quorvane-devserver: development server listening on https://127.0.0.1:" << boundPort << kApiBasePath
            << " (CA: " << certificates.caPath() << ")" << Qt::endl;

        std::signal(SIGINT, exitOnSignal);
        std::signal(SIGTERM, exitOnSignal);
        std::signal(SIGPIPE, SIG_IGN);
        if (!server.serve()) {
            err << "quorvane-devserver: the server stopped with an error\n";
            return 1;
        }
    } catch (const std::exception &e) {
        err << "quorvane-devserver: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
