// Runs every case under tests/data/expressions through the same code as the expr-eval tool.

#include "expr_eval_runner.h"
#include "support/source_paths.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cmath>

using quorvane::test::testDataPath;
using OJson = nlohmann::ordered_json;

namespace {

// Compares what the expression runner returns with the answers stored in JSON case files, one test
// row per file. The data slot lists the files; the test slot parses one, runs it without its
// expected part, and checks the compiled and outputs sections separately. The recursive comparison
// is led by the expected tree and extends a path at each level, so the first mismatch leaves a
// message naming the exact spot in the caller's text.
bool sameJson(const OJson &actual, const OJson &expected, QString &why, const QString &path)
{
    if (expected.is_number() && actual.is_number()) {
        double a = actual.get<double>(), e = expected.get<double>();
        if (std::isnan(a) && std::isnan(e))
            return true;
        // Exact equality comes first because the difference of two equal infinities is NaN, which
        // would fail the tolerance. The limit is mostly relative: 1000 against 1000.0000005
        // differs by 5e-7 and passes under about 1e-6, while the 1e-12 term covers values near
        // zero.
        if (a == e || std::fabs(a - e) <= 1e-9 * std::max(std::fabs(a), std::fabs(e)) + 1e-12)
            return true;
        why = QStringLiteral("%1: %2 != %3").arg(path).arg(a, 0, 'g', 17).arg(e, 0, 'g', 17);
        return false;
    }
    // An expected object whose sole key is "error" matches any actual object with that key, so
    // error wording can change without breaking a case.
    if (expected.is_object() && expected.contains("error") && expected.size() == 1) {
        if (actual.is_object() && actual.contains("error"))
            return true;
        why = path + QStringLiteral(": expected an error, got ") + QString::fromStdString(actual.dump());
        return false;
    }
    // From here on both sides have the same JSON type, which the array and object branches rely
    // on.
    if (expected.type() != actual.type() && !(expected.is_number() && actual.is_number())) {
        why = path + QStringLiteral(": ") + QString::fromStdString(actual.dump()) + QStringLiteral(" != ")
            + QString::fromStdString(expected.dump());
        return false;
    }
    if (expected.is_array()) {
        if (actual.size() != expected.size()) {
            why = path + QStringLiteral(": length ") + QString::number(actual.size());
            return false;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (!sameJson(actual[i], expected[i], why, path + QStringLiteral("[%1]").arg(i)))
                return false;
        }
        return true;
    }
    if (expected.is_object()) {
        if (actual.size() != expected.size()) {
            why = path + QStringLiteral(": ") + QString::fromStdString(actual.dump());
            return false;
        }
        // Sizes are already equal, so finding each expected key also rules out extra ones. Lookup
        // is by key, so member order does not matter.
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (!actual.contains(it.key())) {
                why = path + QStringLiteral(": missing ") + QString::fromStdString(it.key());
                return false;
            }
            if (!sameJson(
                    actual[it.key()], it.value(), why, path + QLatin1Char('.') + QString::fromStdString(it.key())))
                return false;
        }
        return true;
    }
    if (actual != expected) {
        why = path + QStringLiteral(": ") + QString::fromStdString(actual.dump()) + QStringLiteral(" != ")
            + QString::fromStdString(expected.dump());
        return false;
    }
    return true;
}

} // namespace

class TestExpressionCases : public QObject
{
    Q_OBJECT

private slots:
    void cases_data()
    {
        QTest::addColumn<QString>("file");
        QDir dir(testDataPath(QStringLiteral("expressions")));
        const auto files = dir.entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
        // Without this check a wrong data path would leave no rows and nothing compared.
        QVERIFY(!files.isEmpty());
        for (const auto &f : files)
            QTest::newRow(qPrintable(f)) << dir.filePath(f);
    }

    void cases()
    {
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const OJson doc = OJson::parse(f.readAll().toStdString());
        OJson input = doc;
        input.erase("expected");
        const OJson actual = vme::expreval::run(input);
        QString why;
        // The const operator[] of nlohmann requires the key to exist, so a case file must carry
        // both sections under "expected".
        QVERIFY2(sameJson(actual["compiled"], doc["expected"]["compiled"], why, QStringLiteral("compiled")),
            qPrintable(why));
        QVERIFY2(
            sameJson(actual["outputs"], doc["expected"]["outputs"], why, QStringLiteral("outputs")), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(TestExpressionCases)
#include "test_expression_cases.moc"
