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

// Pictographs and symbols that fonts draw differently (the back arrow, dingbats, play/stop and copy shapes, emoji
// and their variation selector). The arrow between two places of a route is text.
bool pictograph(char32_t c)
{
    return c == 0x2190 || c == 0x21BB || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2460 && c <= 0x24FF) || c == 0x25A0
        || c == 0x25B6 || c == 0x29C9 || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF)
        || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFE0F || c == 0x22EE;
}

// Sources whose pictographs are known and stay for now, each with its reason. A folder ends in '/', a file is named
// without its extension (both its .h and .cpp), a line is named by a text it contains.
struct Allowed
{
    QString path;
    QString line; // empty: the whole folder or file
    const char *reason;
};

const QList<Allowed> &allowedPictographs()
{
    static const QList<Allowed> allowed {
        // Not icons: the text a shared address is sent as, which every client (and older versions) reads back.
        { QStringLiteral("quorvane/messaging/chat_records"), QStringLiteral("Dirección compartida: "),
            "the wire text of a shared address" },
        // A key of the translation table: the warning line of a failure, written the same in every language.
        { QStringLiteral("quorvane/i18n/ui_strings"), QStringLiteral("kWarningKey"), "a translation key" },
    };
    return allowed;
}

// Whether the line `code` of the source `relative` (a path under the source root) is allowed its pictographs.
bool allowedLine(const QString &relative, const QString &code)
{
    const QString stem = relative.section(QLatin1Char('.'), 0, 0);
    for (const Allowed &a : allowedPictographs()) {
        const bool inPath = a.path.endsWith(QLatin1Char('/')) ? relative.startsWith(a.path) : stem == a.path;
        if (inPath && (a.line.isEmpty() || code.contains(a.line)))
            return true;
    }
    return false;
}

// The sources under `folders` with their text (null where unreadable), but for those the allow-list names whole.
QList<std::pair<QString, QString>> scannedSources(const QStringList &folders)
{
    QList<std::pair<QString, QString>> sources;
    for (const QString &path : sourceFiles(folders)) {
        const QString relative = QDir(sourceRoot).relativeFilePath(path);
        if (allowedLine(relative, QString()))
            continue;
        QFile file(path);
        // A source that cannot be read stays in the list with no text, for the caller's check to name it.
        sources.append({ relative, file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString() });
    }
    return sources;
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

    // No pictograph characters stand in for icons anywhere in the application's sources, but for the listed ones.
    void noCharactersAsIcons()
    {
        QStringList found;
        const QStringList files = sourceFiles({ "quorvane" });
        QVERIFY(files.size() > 100);
        for (const QString &path : files) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString relative = QDir(sourceRoot).relativeFilePath(path);
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                const QString code = lines[i].section(QStringLiteral("//"), 0, 0);
                for (const char32_t c : code.toUcs4()) {
                    if (pictograph(c) && !allowedLine(relative, code)) {
                        found << QStringLiteral("%1:%2 U+%3")
                                     .arg(relative)
                                     .arg(i + 1)
                                     .arg(uint(c), 4, 16, QLatin1Char('0'));
                        break;
                    }
                }
            }
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        // Every listed source still exists, so that the list shrinks as its entries are cleaned up.
        for (const Allowed &a : allowedPictographs()) {
            const bool exists = a.path.endsWith(QLatin1Char('/'))
                ? QDir(sourceRoot + QLatin1Char('/') + a.path).exists()
                : QFile::exists(sourceRoot + QLatin1Char('/') + a.path + QStringLiteral(".cpp"))
                    || QFile::exists(sourceRoot + QLatin1Char('/') + a.path + QStringLiteral(".h"));
            QVERIFY2(exists, qPrintable(a.path + QStringLiteral(" (") + QLatin1String(a.reason) + QLatin1Char(')')));
        }
    }

    // The platform's stock pictures are named only where the application's set stands in for them (the style's
    // list); other pages name their icons from the set, so that an icon means what its button does.
    void noStockPicturesWithoutAMeaning()
    {
        static const QRegularExpression stock(QStringLiteral(R"(QStyle::SP_(\w+))"));
        static const QSet<QString> mapped { "ArrowBack", "BrowserReload", "TrashIcon", "DialogApplyButton",
            "ArrowLeft", "ArrowRight" };
        QStringList found;
        for (const auto &[relative, text] : scannedSources({ "quorvane" })) {
            QVERIFY2(!text.isNull(), qPrintable(relative));
            auto it = stock.globalMatch(text);
            while (it.hasNext()) {
                const QString name = it.next().captured(1);
                if (!mapped.contains(name))
                    found << relative + QStringLiteral(": SP_") + name;
            }
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // No plain native push button anywhere in the application or the platform layer: every one made takes a look of
    // the family (outlined, text, icon, row, chip, filled, step, coloured, field, map, bar cell, veiled or card
    // button; the platform layer's own style) where it is made, or gets a style sheet of its own in its source.
    void noNativePushButtons()
    {
        static const QRegularExpression made(
            QStringLiteral(R"re((?:auto \*|QPushButton \*)?([\w\->.]+)\s*=\s*(\w+\()?new QPushButton\b)re"));
        static const QStringList looks { "outlinedButton", "textButton", "iconButton", "rowButton", "chipButton",
            "filledButton", "flushRowButton", "cardButton", "veiledButton", "stepButton",
            "colouredButton", "fieldButton", "mapButton", "barCellButton", "PlatformStyle::styleButton" };
        QStringList native;
        for (const auto &[relative, text] : scannedSources({ "quorvane", "platform" })) {
            QVERIFY2(!text.isNull(), qPrintable(relative));
            auto it = made.globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                const QString wrapper = m.captured(2); // "outlinedButton(" where the look is given as it is made
                if (!wrapper.isEmpty() && looks.contains(wrapper.chopped(1)))
                    continue;
                // A look or a style sheet of its own: given where a local button is made (within its next few lines),
                // or anywhere in the source for a member, which its page's render styles by state.
                const QString variable = QRegularExpression::escape(m.captured(1));
                const QRegularExpression ownLook(variable + QStringLiteral(R"(\s*->\s*setStyleSheet\(|(?:)")
                    + looks.join(QLatin1Char('|')) + QStringLiteral(R"()\(\s*)") + variable + QStringLiteral(R"(\b)"));
                const bool member = m.captured(1).startsWith(QLatin1String("m_"));
                const QString scope = member ? text : text.mid(m.capturedEnd(), 900);
                if (!ownLook.match(scope).hasMatch())
                    native << relative + QStringLiteral(": ") + m.captured(1);
            }
        }
        QVERIFY2(native.isEmpty(), qPrintable(native.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestThemedIcon)
#include "test_themed_icon.moc"
