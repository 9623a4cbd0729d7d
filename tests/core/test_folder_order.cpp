// The folders of quorvane/ depend downward only: the order written in quorvane/README.md is read from its table, and
// every include of "quorvane/<folder>/..." in the App's sources must name its own folder or one listed before it.
// Nothing but the README and the build file lies loose at the top of quorvane/.

#include "support/source_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

namespace {

// The folders, bottom first, as the table of the README's "Folder order" section lists them: one row per folder,
// its name in backquotes with a trailing slash in the first column.
QStringList readOrder(const QString &readme)
{
    static const QRegularExpression row(QStringLiteral(R"(^\|\s*`([A-Za-z0-9_]+)/`\s*\|)"));
    QStringList order;
    bool inSection = false;
    for (const QString &line : readme.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("## ")))
            inSection = line.trimmed() == QLatin1String("## Folder order");
        else if (inSection) {
            const QRegularExpressionMatch m = row.match(line);
            if (m.hasMatch())
                order.append(m.captured(1));
        }
    }
    return order;
}

struct Source
{
    QString path; // relative to quorvane/
    QString text;
};

// What breaks the order in the given sources: an include of a folder listed after the including file's folder, of a
// folder the order does not list, or of a header at the top of quorvane/; a source outside the listed folders; a
// source at the top. One line per finding, "file:line: what".
QStringList offences(const QStringList &order, const QList<Source> &sources)
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*[\"<]quorvane/([^\">]+)[\">]"));
    static const QStringList topFiles { QStringLiteral("CMakeLists.txt"), QStringLiteral("README.md") };
    QHash<QString, int> rank;
    for (int i = 0; i < order.size(); ++i)
        rank.insert(order.at(i), i);
    QStringList found;
    for (const Source &source : sources) {
        const int slash = source.path.indexOf(QLatin1Char('/'));
        if (slash < 0) {
            if (!topFiles.contains(source.path))
                found << QStringLiteral("%1: loose at the top of quorvane/").arg(source.path);
            continue;
        }
        const QString folder = source.path.left(slash);
        if (!rank.contains(folder)) {
            found << QStringLiteral("%1: in the folder %2/, which the order does not list").arg(source.path, folder);
            continue;
        }
        const QStringList lines = source.text.split(QLatin1Char('\n'));
        for (int n = 0; n < lines.size(); ++n) {
            const QRegularExpressionMatch m = include.match(lines.at(n));
            if (!m.hasMatch())
                continue;
            const QString target = m.captured(1);
            const int targetSlash = target.indexOf(QLatin1Char('/'));
            const QString where = QStringLiteral("%1:%2: ").arg(source.path).arg(n + 1);
            if (targetSlash < 0) {
                found << where + QStringLiteral("includes %1 from the top of quorvane/").arg(target);
                continue;
            }
            const QString targetFolder = target.left(targetSlash);
            if (!rank.contains(targetFolder))
                found << where + QStringLiteral("includes %1 from the unlisted folder %2/").arg(target, targetFolder);
            else if (rank.value(targetFolder) > rank.value(folder))
                found << where + QStringLiteral("includes %1, above %2/ in the order").arg(target, folder);
        }
    }
    return found;
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString appRoot()
{
    return quorvane::test::sourcePath(QStringLiteral("quorvane"));
}

} // namespace

class TestFolderOrder : public QObject
{
    Q_OBJECT

private slots:
    // The checker itself on small trees: the order bottom-up is core, ui, trips.
    void checkerFindsOffences_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("offence"); // empty: none; else a text the one finding contains

        QTest::newRow("downward") << "trips/a.cpp"
                                  << "#include \"quorvane/ui/b.h\"\n#include \"quorvane/core/c.h\""
                                  << "";
        QTest::newRow("own folder") << "ui/a.cpp"
                                    << "#include \"quorvane/ui/b.h\""
                                    << "";
        QTest::newRow("other trees") << "ui/a.cpp"
                                     << "#include \"platform/navigator.h\"\n#include <QWidget>"
                                     << "";
        QTest::newRow("upward") << "ui/a.cpp"
                                << "#include \"quorvane/core/c.h\"\n#include \"quorvane/trips/b.h\""
                                << "ui/a.cpp:2: includes trips/b.h, above ui/";
        QTest::newRow("upward, indented, brackets") << "core/a.h"
                                                    << "  #  include <quorvane/ui/b.h>"
                                                    << "core/a.h:1: includes ui/b.h";
        QTest::newRow("top header") << "trips/a.cpp"
                                    << "#include \"quorvane/json_values.h\""
                                    << "includes json_values.h from the top";
        QTest::newRow("unlisted target") << "trips/a.cpp"
                                         << "#include \"quorvane/extras/b.h\""
                                         << "from the unlisted folder extras/";
        QTest::newRow("unlisted folder") << "extras/a.cpp"
                                         << ""
                                         << "in the folder extras/";
        QTest::newRow("loose source") << "main.cpp"
                                      << ""
                                      << "main.cpp: loose at the top";
        QTest::newRow("readme and build file") << "README.md"
                                               << "#include \"quorvane/trips/b.h\""
                                               << "";
    }
    void checkerFindsOffences()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(QString, offence);
        const QStringList found
            = offences({ QStringLiteral("core"), QStringLiteral("ui"), QStringLiteral("trips") }, { { path, text } });
        if (offence.isEmpty()) {
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(found.size(), 1);
            QVERIFY2(found.first().contains(offence), qPrintable(found.first()));
        }
    }

    // The README's table lists every folder of quorvane/ once, and only folders that exist.
    void orderListsEveryFolder()
    {
        const QString readme = readText(appRoot() + QStringLiteral("/README.md"));
        QVERIFY2(!readme.isEmpty(), "quorvane/README.md is missing");
        const QStringList order = readOrder(readme);
        QVERIFY2(order.size() > 10, qPrintable(order.join(QLatin1Char(' '))));
        QCOMPARE(QSet<QString>(order.begin(), order.end()).size(), order.size());
        QStringList folders = QDir(appRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QStringList listed = order;
        listed.sort();
        QCOMPARE(listed, folders);
    }

    // Every source of the App keeps the written order and lies in a folder.
    void sourcesKeepTheOrder()
    {
        const QStringList order = readOrder(readText(appRoot() + QStringLiteral("/README.md")));
        QVERIFY(!order.isEmpty());
        const QDir root(appRoot());
        QList<Source> sources;
        QDirIterator it(appRoot(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            sources.append({ root.relativeFilePath(path), readText(path) });
        }
        QVERIFY(sources.size() > 100);
        const QStringList found = offences(order, sources);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestFolderOrder)
#include "test_folder_order.moc"
