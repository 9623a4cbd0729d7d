// quorvane-devserver: the development backend. HTTPS on 127.0.0.1 only, with a seeded demo company held in
// memory. For running the application locally and for end-to-end tests; never for production use.

#include "devserver/certificate_store.h"
#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "devserver/seed.h"
#include "devserver/seed_markup.h"
#include "devserver/seed_scale.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

// Runs as a signal handler, where Qt calls and stream output are not allowed; _exit is, and it
// skips destructors and exit handlers. The status is 0, so stopping with Ctrl+C or SIGTERM counts
// as a normal end.
void exitOnSignal(int)
{
    // Everything the server holds lives in memory and every log line is already flushed: end at once.
    _exit(0);
}

// The seed data installed next to the executable, else the one in the source tree.
QString defaultSeedFile()
{
    // applicationDirPath() needs the application object, so main must construct it before this is
    // called.
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/data/demo_company.json");
    if (QFileInfo::exists(installed))
        return installed;
    return QStringLiteral(QUORVANE_DEVSERVER_SOURCE_DATA_DIR "/demo_company.json");
}

} // namespace

// Returns 2 for a missing --data-dir or an option value it refuses, 1 when starting or serving
// fails, and 0 otherwise. The steps depend on each other: options, certificates, seed data,
// server, routes, listening.
int main(int argc, char *argv[])
{
    using namespace quorvane::devserver;

    // A GUI application without a screen: the schedule PDF is written with Qt's PDF writer, which needs fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen while this object is constructed, so QT_QPA_PLATFORM has to be
    // set before this line; set later, a machine without a display could not start the server.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Quorvane development backend: HTTPS on 127.0.0.1 with the seeded demo company \"DEMO01\": owner "
        "\"owner\", dispatcher \"trafico\", drivers \"conductor\" and \"conductora\", contractors \"autonoma\" "
        "(admitted) and \"autonomo\" (documents waiting for review), and the contractor invitation code "
        "\"INVITA-DEMO01\"; a second company \"DEMO02\" (owner \"gerente\", driver \"chofer\") keeps companies apart. "
        "The working day (trips, offers, trucks, counts) is seeded around the day the server starts. Development "
        "only; everything lives in memory and is lost when the server stops.\n\n"
        "With QUORVANE_DEV_SETTABLE_CLOCK=1 the endpoint POST /api/dev/clock {advance_seconds} moves the server's "
        "clock forward (for tests; off by default).\n\n"
        "The demo members' password is taken from the environment variable QUORVANE_DEV_PASSWORD; when it is "
        "unset, the password is \"Demo1234\". The server only listens on the loopback address.\n\n"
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
    const QCommandLineOption seedOption(QStringLiteral("seed"),
        QStringLiteral("Seed data file (JSON). Default: data/demo_company.json next to the executable."),
        QStringLiteral("FILE"));
    const QCommandLineOption accessTtlOption(QStringLiteral("access-ttl"),
        QStringLiteral("Lifetime of access tokens in seconds. Default 900."), QStringLiteral("SECONDS"),
        QStringLiteral("900"));
    const QCommandLineOption lockoutOption(QStringLiteral("lockout-seconds"),
        QStringLiteral("How long five failed password checks in a row lock an account out. Default 60."),
        QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption markupOption(QStringLiteral("seed-markup"),
        QStringLiteral("Add demo texts that hold markup (a driver's name, a chat message, file names, a destination), "
                       "to check that the client shows them as text."));
    const QCommandLineOption scaleOption(QStringLiteral("seed-scale"),
        QStringLiteral("Adds N drivers to the demo company DEMO01 (users conductor0001 and on), each with a truck, "
                       "ten closed trips, four trailers (over 3N/5 places), a conversation with the traffic office "
                       "and one with the owner, and twenty notifications for each traffic member: a large company "
                       "(500: 2,000 trailers over 300 places, 5,000 trips, 1,000 conversations, 10,000 "
                       "notifications each). Default 0."),
        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({ dataDirOption, portOption, printCaOption, seedOption, markupOption, accessTtlOption,
        lockoutOption, scaleOption });
    // Handles --help and unknown options itself by printing a text and ending the program, so the
    // code below starts from a command line that parsed.
    parser.process(app);

    QTextStream err(stderr);
    QTextStream out(stdout);
    // Checked before anything else, so --print-ca-path needs the folder as well.
    if (!parser.isSet(dataDirOption)) {
        err << "quorvane-devserver: --data-dir is required (see --help)\n";
        return 2;
    }
    // toInt() gives 0 for text that is not a number, and 0 is a valid port here, so the flag has
    // to be looked at too: "abc" is refused, while "0" goes on to bind().
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535) {
        err << "quorvane-devserver: invalid --port\n";
        return 2;
    }

    DevServerSettings settings;
    bool ttlOk = false;
    settings.accessTtlSeconds = parser.value(accessTtlOption).toInt(&ttlOk);
    // One second to one day: 86400 passes, 86401 is refused.
    if (!ttlOk || settings.accessTtlSeconds < 1 || settings.accessTtlSeconds > 24 * 3600) {
        err << "quorvane-devserver: invalid --access-ttl\n";
        return 2;
    }
    bool lockoutOk = false;
    settings.lockoutSeconds = parser.value(lockoutOption).toInt(&lockoutOk);
    // The lower bound matters to the throttle: recordFailure returns this number when it starts a
    // lock, and checkPassword reads 0 as "no lock started".
    if (!lockoutOk || settings.lockoutSeconds < 1 || settings.lockoutSeconds > 3600) {
        err << "quorvane-devserver: invalid --lockout-seconds\n";
        return 2;
    }

    // Certificates, seed data and server are set up inside one try, so a std::exception from any
    // of these steps ends as one line on stderr and status 1.
    try {
        CertificateStore certificates(parser.value(dataDirOption));
        const quorvane::PemKeyPair serverCertificate = certificates.ensureServerCertificate();
        // Leaves before the seed is read, so --seed and --seed-scale are not checked in this mode.
        // The path is all that goes to stdout, which lets a script capture it.
        if (parser.isSet(printCaOption)) {
            out << certificates.caPath() << '\n';
            return 0;
        }

        // A variable that is set but empty counts as unset and gives the default password.
        const QByteArray configuredPassword = qgetenv("QUORVANE_DEV_PASSWORD");
        SeedData seed = SeedData::load(parser.isSet(seedOption) ? parser.value(seedOption) : defaultSeedFile(),
            configuredPassword.isEmpty() ? QStringLiteral("Demo1234") : QString::fromUtf8(configuredPassword));
        if (parser.isSet(markupOption))
            addMarkupSamples(seed);

        bool scaleOk = false;
        const int scale = parser.value(scaleOption).toInt(&scaleOk);
        // The same number goes to both seeding calls below, so the range is checked once, before
        // either of them runs.
        if (!scaleOk || scale < 0 || scale > 5000) {
            err << "quorvane-devserver: invalid --seed-scale (0 to 5000)\n";
            return 2;
        }
        seedLargeCompany(seed, scale);

        DevServer server(seed, serverCertificate.certificatePem, serverCertificate.privateKeyPem, settings);
        registerRoutes(server);
        // Takes the finished server, so it has to follow the constructor; it also comes before
        // serve(), so no request meets a half-filled company.
        seedLargeCompanyStores(server, scale);
        // Returns the port really in use. With --port 0 that differs from the number asked for, so
        // boundPort is the one to print; zero or less means that listening failed.
        const int boundPort = server.bind(port);
        if (boundPort <= 0) {
            err << "quorvane-devserver: cannot listen on 127.0.0.1:" << port << '\n';
            return 1;
        }
        // Qt::endl flushes. Without it the line could stay in the buffer while serve() runs, and a
        // test waiting on a pipe for the port would not see it; the signal handler does not flush
        // either.
        out << "quorvane-devserver: development server listening on https://127.0.0.1:" << boundPort << kApiBasePath
            << " (CA: " << certificates.caPath() << ")" << Qt::endl;

        // Set just before serving; until here the default action of SIGINT and SIGTERM ends the
        // program.
        std::signal(SIGINT, exitOnSignal);
        std::signal(SIGTERM, exitOnSignal);
        // A client that closes its connection in the middle of an answer would otherwise end the
        // whole process; with the signal ignored, the write just fails with an error.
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
