// The build-time generator of the translation table: merging, checks that fail the build, and key order.

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

namespace {

// Feeds small JSON tables to the generator executable and checks what it reports and writes. One
// helper builds a table row as bytes; another saves the tables as input files, runs the program on
// them and gathers exit code, error text and generated file into one result. The data-driven test
// expects a refusal with a given message and no output, while the other two expect success and
// look for exact fragments of the generated C++. The runs share one directory and one output path,
// so a run begins by deleting the previous output.
struct Run
{
    int exitCode = -1;
    QString errors;
    QString output;
};

// Builds one JSON object with texts for seven languages; "es" is not among them and comes in only
// through `extra`. `key` is pasted in as it stands, so quotes and line breaks must already be
// JSON-escaped. `extra` follows the last field and must begin with a comma: `, "pt": "x"` ends the
// object with `"pl": "p", "pt": "x"}`.
QByteArray row(const QString &key, const QString &extra = {})
{
    QString json = QStringLiteral(R"({"key": "%1", "ro": "r", "en": "e", "fr": "f", "it": "i", "bg": "b", "de": "d",)"
                                  R"( "pl": "p"%2})")
                       .arg(key, extra);
    return json.toUtf8();
}

} // namespace

class TstI18nGen : public QObject
{
    Q_OBJECT

private:
    Run generate(const QList<QByteArray> &files)
    {
        QStringList args { QStringLiteral("--output"), m_dir.filePath(QStringLiteral("out.cpp")) };
        // Without this, a run that writes nothing would be credited with the table of an earlier
        // row, and the empty-output check would fail.
        QFile::remove(args[1]);
        for (int i = 0; i < files.size(); ++i) {
            const QString path = m_dir.filePath(QStringLiteral("t%1.json").arg(i));
            QFile file(path);
            // The default result has exit code -1, which matches neither the 1 nor the 0 the tests
            // expect, so a failed setup cannot pass as a generator result.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return {};
            file.write(files[i]);
            args << path;
        }
        QProcess process;
        process.start(QStringLiteral(QUORVANE_I18N_GEN), args);
        process.waitForFinished(30000);
        Run run { process.exitCode(), QString::fromUtf8(process.readAllStandardError()), QString() };
        QFile out(args[1]);
        // A missing output file is no error here: the text stays empty, which is what the
        // rejection test looks for.
        if (out.open(QIODevice::ReadOnly))
            run.output = QString::fromUtf8(out.readAll());
        return run;
    }

    QTemporaryDir m_dir;

private slots:
    void rejectsBrokenTables_data();
    void rejectsBrokenTables();
    void mergesFilesAndSortsByUtf16CodeUnits();
    void writesPluralFormsOfTheirRow();
};

void TstI18nGen::rejectsBrokenTables_data()
{
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing language") << QList<QByteArray> { R"([{"key": "A", "ro": "r"}])" }
                                      << "missing text for \"en\"";
    // The text is a single blank, so this row needs whitespace alone to count as empty.
    QTest::newRow("empty text") << QList<QByteArray> { "[" + row("A", QStringLiteral(", \"es\": \" \"")) + "]" }
                                << "empty or invalid text for \"es\"";
    // The two rows for "A" differ only in "ro" ("r" against "X"). An identical repetition is
    // accepted, as the merging test shows with "b".
    QTest::newRow("duplicate with other texts") << QList<QByteArray> { "[" + row("A") + "]",
        R"([{"key": "A", "ro": "X", "en": "e", "fr": "f", "it": "i",)"
        R"( "bg": "b", "de": "d", "pl": "p"}])" }
                                                << "already given with different texts";
    QTest::newRow("unknown field") << QList<QByteArray> { "[" + row("A", QStringLiteral(", \"pt\": \"x\"")) + "]" }
                                   << "unknown field \"pt\"";
    QTest::newRow("no key") << QList<QByteArray> { R"([{"ro": "r"}])" } << "missing or empty \"key\"";
    QTest::newRow("not an array") << QList<QByteArray> { R"({"key": "A"})" } << "JSON array";
    QTest::newRow("invalid JSON") << QList<QByteArray> { "[{" } << "invalid JSON";
    QTest::newRow("plural category")
        << QList<QByteArray> { "[" + row("{0} A", QStringLiteral(R"(, "plural": {"pl": {"several": "{0} a"}})")) + "]" }
        << "unknown plural category \"several\"";
    // The key has {0} but the plural form "one A" has no placeholder at all.
    QTest::newRow("plural placeholders")
        << QList<QByteArray> { "[" + row("{0} A", QStringLiteral(R"(, "plural": {"en": {"one": "one A"}})")) + "]" }
        << "other placeholders than the key";
    QTest::newRow("plural count not in the key")
        << QList<QByteArray> { "[" + row("{0} A", QStringLiteral(R"(, "plural": {"arg": 2, "en": {"one": "{0} a"}})"))
               + "]" }
        << "plural count {2} is not a placeholder";
    QTest::newRow("plural language")
        << QList<QByteArray> { "[" + row("{0} A", QStringLiteral(R"(, "plural": {"pt": {"one": "{0} a"}})")) + "]" }
        << "unknown plural language \"pt\"";
}

void TstI18nGen::rejectsBrokenTables()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(QString, message);
    QVERIFY(m_dir.isValid());
    const Run run = generate(files);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY(run.output.isEmpty());
}

void TstI18nGen::mergesFilesAndSortsByUtf16CodeUnits()
{
    // U+FFFD sorts after a surrogate pair (U+1F69A) by code units, though before it by code points.
    const Run run = generate({ "[" + row(QStringLiteral("\uFFFD")) + "," + row(QStringLiteral("b")) + "]",
        "[" + row(QStringLiteral("🚚 {0}")) + "," + row(QStringLiteral("B \\\"q\\\"\\n")) + ","
            + row(QStringLiteral("b")) + "]" });
    // Five rows go in and "b" is given twice with equal texts, so four remain. Their first code
    // units give the order: B is 0x42, b is 0x62, the truck's high surrogate is 0xD83D, and the
    // last is 0xFFFD.
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(run.output.contains(QLatin1String("const int rowCount = 4;")));
    // The key's line break is expected as the octal escape \012 in the generated literal.
    const qsizetype upper = run.output.indexOf(QStringLiteral("u\"B \\\"q\\\"\\012\""));
    const qsizetype lower = run.output.indexOf(QStringLiteral("u\"b\""));
    const qsizetype truck = run.output.indexOf(QStringLiteral("u\"🚚 {0}\""));
    const qsizetype replacement = run.output.indexOf(QStringLiteral("u\"\uFFFD\""));
    // indexOf gives -1 for a missing text; the chain starts at >= 0 and rises strictly, so it also
    // proves that all four were found.
    QVERIFY(upper >= 0 && lower > upper && truck > lower && replacement > truck);
}

void TstI18nGen::writesPluralFormsOfTheirRow()
{
    const Run run = generate({ "[" + row(QStringLiteral("b")) + ","
        + row(QStringLiteral("{0} {1} A"), QStringLiteral(R"(, "plural": {"arg": 1, "pl": {"few": "{0} {1} a"}})"))
        + "]" });
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    // The row of "{0} {1} A" is the second (braces sort after letters), the count its placeholder 1, Polish the
    // eighth language.
    QVERIFY2(run.output.contains(QStringLiteral("{ 1, 1, 7, u\"few\", u\"{0} {1} a\" },")), qPrintable(run.output));
    // Only "few" was given for one language, so exactly one form is written and no entries are
    // made up for other categories.
    QVERIFY(run.output.contains(QLatin1String("const int pluralFormCount = 1;")));
}

QTEST_GUILESS_MAIN(TstI18nGen)
#include "tst_i18n_gen.moc"
