/*
 * Checks how JSON values turn into text and how ISO date texts turn into instants. Each test reads
 * its rows from the matching _data slot, and instants are compared in UTC so that the zone of the
 * parsed value doesn't matter.
 */
#include "quorvane/core/json_values.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace quorvane;

class TestJsonValues : public QObject
{
    Q_OBJECT
private slots:
    void text_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QJsonValue("12") << "12";
        QTest::newRow("whole number") << QJsonValue(12.0) << "12";
        // Thirteen digits must come out in full, not in exponent form; a double holds whole
        // numbers of this size exactly.
        QTest::newRow("large id") << QJsonValue(double(1234567890123LL)) << "1234567890123";
        QTest::newRow("fraction") << QJsonValue(2.5) << "2.5";
        QTest::newRow("boolean") << QJsonValue(true) << "true";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "";
        // Lists and objects have no plain text form and give an empty string, like null.
        QTest::newRow("list") << QJsonValue(QJsonArray { 1 }) << "";
        QTest::newRow("object") << QJsonValue(QJsonObject { { "a", 1 } }) << "";
    }
    void text()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        QCOMPARE(jsonText(value), expected);
    }

    // Europe/Madrid is pinned for the tests: one hour ahead of UTC in winter.
    void instants_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("offsetlessIsUtc");
        QTest::addColumn<QString>("utc"); // empty: unreadable
        QTest::newRow("UTC") << "2026-01-01T10:00:00Z" << false << "2026-01-01T10:00:00.000Z";
        QTest::newRow("offset") << "2026-01-01T10:00:00+02:00" << false << "2026-01-01T08:00:00.000Z";
        // A blank may replace the T and the z may be lower case; the fraction is kept.
        QTest::newRow("fraction, blank, lower z") << "2026-01-01 10:00:00.250z" << false << "2026-01-01T10:00:00.250Z";
        QTest::newRow("offsetless, local") << "2026-01-01T10:00:00" << false << "2026-01-01T09:00:00.000Z";
        QTest::newRow("offsetless, UTC") << "2026-01-01T10:00:00" << true << "2026-01-01T10:00:00.000Z";
        // Madrid is two hours ahead in July, so local midnight is 22:00 UTC on the day before.
        QTest::newRow("bare day, local") << "2026-07-01" << false << "2026-06-30T22:00:00.000Z";
        QTest::newRow("bare day, UTC") << "2026-07-01" << true << "2026-07-01T00:00:00.000Z";
        // A day that doesn't exist is refused, not rolled over into March.
        QTest::newRow("impossible day") << "2026-02-30" << false << "";
        QTest::newRow("words") << "tomorrow" << false << "";
        QTest::newRow("blank") << "  " << false << "";
    }
    void instants()
    {
        QFETCH(QString, text);
        QFETCH(bool, offsetlessIsUtc);
        QFETCH(QString, utc);
        // The choice matters only for texts without an offset; 10:00 becomes 09:00 UTC as local
        // winter time and stays 10:00 as UTC.
        const auto parsed = parseIsoDateTime(text, offsetlessIsUtc ? OffsetlessTime::Utc : OffsetlessTime::Local);
        QCOMPARE(parsed.has_value(), !utc.isEmpty());
        if (parsed)
            QCOMPARE(parsed->toUTC().toString(Qt::ISODateWithMs), utc);
    }
};

QTEST_MAIN(TestJsonValues)
#include "test_json_values.moc"
