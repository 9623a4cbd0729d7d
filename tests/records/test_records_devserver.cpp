// A trip's records against the built development backend: who may read them, the road trace's preparation, the
// checks on uploaded route images, and the schedule PDF read back with Qt Pdf.

#include "devserver/devserver_process.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "support/images.h"
#include "support/task_runner.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QPdfDocument>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// A client signed in as one user. The constructor blocks until the login is done, and a failed
// login throws out of it and ends the test.
struct Session
{
    Session(DevserverProcess &server, const QString &username) : client(server.client())
    {
        run(client->login(QStringLiteral("DEMO01"), kDemoPassword, username));
    }
    ClientHandle client;
};

// Waits for the request and turns its outcome into a number. Any success counts as 200, whatever
// the server really sent, and an API exception without a status gives no value.
std::optional<int> statusOf(QCoro::Task<QJsonObject> task)
{
    try {
        run(std::move(task));
    } catch (const QuorvaneApiException &e) {
        return e.status;
    }
    return 200;
}

// A small valid image; the upload rows take it whole, cut it short or append to it.
QByteArray png()
{
    return quorvane::test::plainPng(40, 20, Qt::darkGreen, QImage::Format_ARGB32);
}

} // namespace

class RecordsDevserverTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs no further test functions when this one fails, so a server that did not start
    // is reported once, with its output.
    void initTestCase() { QVERIFY2(m_server.started(), qPrintable(m_server.output())); }

    void onlyWhoSeesTheTripReadsItsRecords_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("her own trip") << "conductora" << "/trips/103/horario" << 200;
        QTest::newRow("traffic") << "trafico" << "/trips/103/horario?include_route=true" << 200;
        // Refusals are expected as 404, not 403, which would confirm that the trip exists.
        QTest::newRow("another driver's trip") << "conductor" << "/trips/103/horario" << 404;
        QTest::newRow("another driver's trace") << "conductor" << "/trips/103/road-trace" << 404;
        QTest::newRow("another company") << "conductora" << "/trips/201/route-snapshot?style_version=x" << 404;
        // The user may read this trip, as the first row shows, so the 422 can only come from the
        // flag.
        QTest::newRow("bad flag") << "conductora" << "/trips/103/horario?include_route=yes" << 422;
    }
    void onlyWhoSeesTheTripReadsItsRecords()
    {
        QFETCH(QString, username);
        QFETCH(QString, path);
        QFETCH(int, status);
        Session s(m_server, username);
        // A failure without a status becomes 0, which no row expects, so it fails instead of
        // passing unnoticed.
        QCOMPARE(statusOf(s.client->get(path)).value_or(0), status);
    }

    void theClosedTripHasItsTraceAndReport()
    {
        Session s(m_server, QStringLiteral("conductora"));
        const QJsonObject trace = run(s.client->get(QStringLiteral("/trips/103/gps-trace")));
        QVERIFY(trace.value("points").toArray().size() >= 2);
        QCOMPARE(trace.value("black_stops").toArray().size(), 2);
        QVERIFY(!trace.value("trace_hash").toString().isEmpty());
        const QJsonObject report = run(s.client->get(QStringLiteral("/trips/103/horario?include_route=true")));
        QCOMPARE(report.value("deposits").toArray().size(), 1);
        QCOMPARE(report.value("site_visits").toArray().size(), 2);
        QVERIFY(report.value("trailer_location").isObject());
        QVERIFY(report.value("route").toObject().value("points").toArray().size() >= 2);
        // The trace is prepared after the fact: pending at first, then ready with its traffic and one break.
        Session traffic(m_server, QStringLiteral("trafico"));
        // No other test here touches trip 110, so finding it pending does not depend on what ran
        // before.
        QJsonObject road = run(traffic.client->get(QStringLiteral("/trips/110/road-trace")));
        QCOMPARE(road.value("status").toString(), QStringLiteral("pending"));
        // The macro evaluates the whole expression on each try, so every round asks the server
        // again and stores the answer. Once it succeeds, road holds the ready trace that the
        // checks below read.
        QTRY_VERIFY_WITH_TIMEOUT(
            (road = run(traffic.client->get(QStringLiteral("/trips/110/road-trace")))).value("status") == "ready",
            15000);
        QCOMPARE(road.value("unmatched_chunks").toInt(), 1);
        int congested = 0, slowed = 0, breaks = 0;
        for (const QJsonValue &p : road.value("points").toArray()) {
            // A bool adds 0 or 1, and a point without the field reads as false, so these count the
            // flagged points.
            congested += p.toObject().value("congested").toBool();
            slowed += p.toObject().value("slowed").toBool();
            breaks += p.toObject().value("break_before").toBool();
        }
        QVERIFY(congested > 0 && slowed > 0);
        QCOMPARE(breaks, 1);
        QCOMPARE(run(traffic.client->get(QStringLiteral("/trips/106/road-trace"))).value("status").toString(),
            QStringLiteral("disabled"));
        const QJsonObject transport = run(traffic.client->get(QStringLiteral("/trips/114/horario")));
        QCOMPARE(transport.value("transport").toObject().value("stages").toArray().size(), 4);
    }

    void routeImagesAreCheckedBeforeTheyAreKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("currentHash");
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("status");
        QTest::newRow("not a png") << QByteArray("GIF89a....") << true << "quorvane-roads-v6-traffic-history" << 422;
        // Sixteen bytes hold the 8-byte PNG signature and the length and type of the first chunk,
        // but none of its data. A check of the signature alone would let this through.
        QTest::newRow("png header only") << png().left(16) << true << "quorvane-roads-v6-traffic-history" << 422;
        // Starts with a complete PNG, so only the size can be at fault: the 5,242,880 added bytes
        // put it just over 5 MiB.
        QTest::newRow("too large") << png() + QByteArray(5 * 1024 * 1024, 'x') << true
                                   << "quorvane-roads-v6-traffic-history" << 422;
        QTest::newRow("old trace") << png() << false << "quorvane-roads-v6-traffic-history" << 409;
        QTest::newRow("old style") << png() << true << "quorvane-roads-v5" << 409;
        // Must stay the last row. The rows share one server and trip 114, and a stored image would
        // make "available" true for the refused rows that ask for the same style.
        QTest::newRow("kept") << png() << true << "quorvane-roads-v6-traffic-history" << 200;
    }
    void routeImagesAreCheckedBeforeTheyAreKept()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, currentHash);
        QFETCH(QString, style);
        QFETCH(int, status);
        Session s(m_server, QStringLiteral("conductora"));
        Session traffic(m_server, QStringLiteral("trafico"));
        // The hash is read from the server just before the upload, so it is current unless the row
        // appends an "x" to make it stale.
        QCOMPARE(statusOf(traffic.client->upload(bytes, QStringLiteral("/trips/114/route-snapshot"),
                     QStringLiteral("ruta.png"), QStringLiteral("image/png"),
                     { { QStringLiteral("trace_hash"),
                           run(traffic.client->get(QStringLiteral("/trips/114/gps-trace"))).value("trace_hash").toString()
                               + (currentHash ? QString() : QStringLiteral("x")) },
                         { QStringLiteral("style_version"), style } }))
                     .value_or(0),
            status);
        // Asks for the row's own style. After a refusal nothing may have been stored under it.
        const QJsonObject check
            = run(traffic.client->get(QStringLiteral("/trips/114/route-snapshot?style_version=") + style));
        QCOMPARE(check.value("available").toBool(), status == 200);
        // The download must match the upload byte for byte, so the server may not re-encode the
        // image.
        if (status == 200)
            QCOMPARE(run(traffic.client->getProtectedBytes(
                         QStringLiteral("/trips/114/route-snapshot/image?style_version=") + style)),
                bytes);
    }

    void thePdfIsTheReportInTheAskedLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("heading");
        QTest::newRow("es") << "es" << "Horario del viaje";
        QTest::newRow("en") << "en" << "Trip schedule";
        QTest::newRow("bg") << "bg" << "График на курса";
    }
    void thePdfIsTheReportInTheAskedLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, heading);
        Session s(m_server, QStringLiteral("conductora"));
        // The export has to name the hash of the report it is made from, so the report is read
        // first.
        const QJsonObject report = run(s.client->get(QStringLiteral("/trips/103/horario")));
        const QByteArray pdf
            = run(s.client->exportSchedule(QStringLiteral("103"), report.value("report_hash").toString(), language));
        QBuffer buffer;
        // Comes before open(), because QBuffer ignores setData() on an open buffer. The document
        // reads from the buffer and, being declared after it, is destroyed first.
        buffer.setData(pdf);
        buffer.open(QIODevice::ReadOnly);
        QPdfDocument document;
        document.load(&buffer);
        QCOMPARE(document.status(), QPdfDocument::Status::Ready);
        QVERIFY(document.pageCount() >= 1);
        for (int page = 0; page < document.pageCount(); ++page) {
            const QImage image = document.render(page, QSize(300, 420));
            bool ink = false;
            // Samples every second pixel both ways, at most 150 by 210 per page, and stops at the
            // first hit. A page that fails to render gives a null image of height 0, so the loops
            // never run and the check fails.
            for (int y = 0; y < image.height() && !ink; y += 2)
                for (int x = 0; x < image.width() && !ink; x += 2)
                    ink = qGray(image.pixel(x, y)) < 200;
            QVERIFY2(ink, qPrintable(QStringLiteral("page %1 is blank").arg(page + 1)));
        }
        // Text of the first page only, so the reference and the translated heading must both
        // appear there.
        const QString text = document.getAllText(0).text();
        QVERIFY2(text.contains(report.value("reference").toString()), qPrintable(text));
        QVERIFY2(text.contains(heading), qPrintable(text));
    }

    void thePdfNeedsTheCurrentReportAndAKnownLanguage()
    {
        Session s(m_server, QStringLiteral("conductora"));
        const QString hash = run(s.client->get(QStringLiteral("/trips/103/horario"))).value("report_hash").toString();
        // Does for exportSchedule() what statusOf() does for JSON requests, since a PDF comes back
        // as bytes and its task does not fit there. An exception without a status becomes 0.
        const auto status = [&](const QString &h, const QString &language) -> int {
            try {
                run(s.client->exportSchedule(QStringLiteral("103"), h, language));
            } catch (const QuorvaneApiException &e) {
                return e.status.value_or(0);
            }
            return 200;
        };
        // Each refusal has one cause: an outdated hash with a known language gives 409, the
        // current hash with an unknown language 422.
        QCOMPARE(status(QStringLiteral("older"), QStringLiteral("es")), 409);
        QCOMPARE(status(hash, QStringLiteral("pt")), 422);
        // Uses the same hash as the refused call before it, which shows that the language alone
        // was the reason.
        QCOMPARE(status(hash, QStringLiteral("pl")), 200);
    }

private:
    // One server for the whole run, started with the test object. What one test stores on it,
    // later tests and rows will find.
    DevserverProcess m_server;
};

QTEST_MAIN(RecordsDevserverTest)
#include "test_records_devserver.moc"
