// The application's icons: drawn from the icon set in the theme's colours, and the only icons the shell, the
// shared screen parts and the account screens use.

#include "quorvane/ui/themed_icon.h"
#include "support/source_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using quorvane::test::sourcePath;
using namespace quorvane;

namespace {

const QString sourceRoot = sourcePath();

QStringList sourceFiles(const QStringList &folders)
{
    QStringList files;
    for (const QString &folder : folders) {
        QDirIterator it(
            sourceRoot + QLatin1Char('/') + folder, { "*.cpp", "*.h" }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    return files;
}

// Pictographs and symbols that fonts draw differently (the back arrow, dingbats, emoji and their variation
// selector). The arrow between two places of a route is text.
bool pictograph(char32_t c)
{
    return c == 0x2190 || c == 0x21BB || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2600 && c <= 0x27BF)
        || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFE0F || c == 0x22EE;
}

} // namespace

class TestThemedIcon : public QObject
{
    Q_OBJECT
private slots:
    void drawnInTheGivenColour()
    {
        const QIcon icon = themedIcon(QStringLiteral("notifications"), QColor(0xFF, 0x24, 0x60));
        QVERIFY(!icon.isNull());
        for (const int size : { 16, 24, 48 }) {
            const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(image.size(), QSize(size, size));
            int inked = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    inked += c.alpha() > 0;
                    if (c.alpha() == 255)
                        QCOMPARE(c.rgb(), QColor(0xFF, 0x24, 0x60).rgb());
                }
            }
            QVERIFY2(inked > size, qPrintable(QString::number(inked))); // not an empty drawing
        }
        // Disabled: the same drawing, faded.
        const QImage disabled = icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage();
        int opaque = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                opaque += disabled.pixelColor(x, y).alpha() > 200;
        QCOMPARE(opaque, 0);
        QVERIFY(themedIcon(QStringLiteral("no_such_icon"), Qt::black).isNull());
    }

    // Every icon named in the sources is in the set, and the set holds exactly what the fetch script copies.
    // Hundreds of rows showing one icon, and polls that set it again, draw it once per colour and size.
    void drawnOncePerColourAndSize()
    {
        const QColor blue(0x21, 0x96, 0xF3);
        const QPixmap first = themedIcon(QStringLiteral("local_shipping"), blue).pixmap(28, 28);
        const QPixmap again = themedIcon(QStringLiteral("local_shipping"), blue).pixmap(28, 28);
        QCOMPARE(again.cacheKey(), first.cacheKey());
        QVERIFY(themedIcon(QStringLiteral("local_shipping"), Qt::red).pixmap(28, 28).cacheKey() != first.cacheKey());
        QVERIFY(themedIcon(QStringLiteral("local_shipping"), blue).pixmap(32, 32).cacheKey() != first.cacheKey());
        QVERIFY(themedIcon(QStringLiteral("person"), blue).pixmap(28, 28).cacheKey() != first.cacheKey());
        QVERIFY(themedIcon(QStringLiteral("local_shipping"), blue).pixmap(QSize(28, 28), QIcon::Disabled).cacheKey()
            != first.cacheKey());
    }

    void everyIconNamedIsInTheSet()
    {
        QSet<QString> named;
        for (const QString &path : sourceFiles({ "quorvane", "platform" })) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            static const QRegularExpression namedIcon(
                QStringLiteral(R"re(themedIcon\(QStringLiteral\("([a-z_]+)"\))re"));
            auto it = namedIcon.globalMatch(text);
            while (it.hasNext())
                named << it.next().captured(1);
        }
        QVERIFY(named.contains("arrow_back"));
        QFile script(sourceRoot + QStringLiteral("/tools/icons/fetch_icons.sh"));
        QVERIFY(script.open(QIODevice::ReadOnly));
        const QString scriptText = QString::fromUtf8(script.readAll());
        const QString list = scriptText.section(QStringLiteral("ICONS=("), 1).section(QLatin1Char(')'), 0, 0);
        const QStringList listed = list.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        QSet<QString> files;
        for (const QString &file : QDir(sourceRoot + QStringLiteral("/assets/icons")).entryList({ "*.svg" }))
            files << file.chopped(4);
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()), files);
        for (const QString &name : std::as_const(named)) {
            QVERIFY2(files.contains(name), qPrintable(name));
            QVERIFY2(!themedIcon(name, Qt::black).isNull(), qPrintable(name));
        }
        QVERIFY(QFile::exists(sourceRoot + QStringLiteral("/assets/icons/LICENSE")));
    }

    // No pictograph characters stand in for icons in the shell, the shared parts and the account screens.
    void noCharactersAsIcons()
    {
        for (const QString &path :
            sourceFiles({ "quorvane/shell", "quorvane/ui", "quorvane/auth", "quorvane/staff" })) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                const QString code = lines[i].section(QStringLiteral("//"), 0, 0);
                for (const char32_t c : code.toUcs4()) {
                    QVERIFY2(!pictograph(c),
                        qPrintable(
                            QStringLiteral("%1:%2 U+%3").arg(path).arg(i + 1).arg(uint(c), 4, 16, QLatin1Char('0'))));
                }
            }
        }
    }
};

QTEST_MAIN(TestThemedIcon)
#include "test_themed_icon.moc"
