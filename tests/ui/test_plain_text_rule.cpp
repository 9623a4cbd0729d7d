// Text from members, files and the backend is never read as markup: every label of the application comes from
// ui/text_line (plain text) or is a QLabel subclass that sets plain text itself, every tooltip passes through
// plainToolTip, and markup is written only where the page escapes the data it holds. A scan of quorvane/ enforces
// it, so that a new `new QLabel(name)` or `setToolTip(name)` fails here instead of on a member's screen. The scan
// is first checked on small samples.

#include "quorvane/ui/elided_label.h"
#include "quorvane/ui/text_line.h"
#include "support/source_paths.h"

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>
#include <QtTest>

using namespace quorvane;

namespace {

// Files that make a page's own markup around escaped data (markupLabel / showMarkup), each read for it.
const QStringList markupFiles = {
    QStringLiteral("auth/legal_documents_page.cpp"),
    QStringLiteral("trips/driver_journeys_page.cpp"),
};


// The source with comments blanked and string and character literals emptied ("" and ''), line breaks kept.
QString codeOnly(const QString &source)
{
    QString out;
    out.reserve(source.size());
    const qsizetype n = source.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = source.at(i);
        const QChar next = i + 1 < n ? source.at(i + 1) : QChar();
        if (c == u'/' && next == u'/') {
            while (i < n && source.at(i) != u'\n')
                ++i;
        } else if (c == u'/' && next == u'*') {
            i += 2;
            while (i < n && !(source.at(i) == u'*' && i + 1 < n && source.at(i + 1) == u'/')) {
                if (source.at(i) == u'\n')
                    out += u'\n';
                ++i;
            }
            i += 2;
        } else if (c == u'R' && next == u'"' && (i == 0 || !source.at(i - 1).isLetterOrNumber())) {
            const qsizetype open = source.indexOf(u'(', i);
            const QString end = u')' + source.mid(i + 2, open - i - 2) + u'"';
            const qsizetype close = source.indexOf(end, open);
            const qsizetype stop = close < 0 ? n : close + end.size();
            out += QStringLiteral("\"\"");
            out += QString(source.mid(i, stop - i).count(u'\n'), u'\n');
            i = stop;
        } else if (c == u'"' || c == u'\'') {
            out += c;
            ++i;
            while (i < n && source.at(i) != c) {
                if (source.at(i) == u'\\')
                    ++i;
                else if (source.at(i) == u'\n')
                    break;
                ++i;
            }
            out += c;
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The index just past the parenthesis that closes the one at `open`, or -1.
qsizetype closing(const QString &code, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < code.size(); ++i) {
        if (code.at(i) == u'(')
            ++depth;
        else if (code.at(i) == u')' && --depth == 0)
            return i + 1;
    }
    return -1;
}

// The top-level arguments of the call whose parenthesis opens at `open`.
QStringList arguments(const QString &code, qsizetype open)
{
    QStringList result;
    const qsizetype end = closing(code, open);
    if (end < 0)
        return result;
    int depth = 0;
    QString current;
    for (qsizetype i = open + 1; i < end - 1; ++i) {
        const QChar c = code.at(i);
        if (c == u'(' || c == u'{' || c == u'[')
            ++depth;
        else if (c == u')' || c == u'}' || c == u']')
            --depth;
        if (c == u',' && depth == 0) {
            result << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    result << current.trimmed();
    return result;
}

int lineAt(const QString &code, qsizetype position)
{
    return int(code.left(position).count(u'\n')) + 1;
}

bool plainToolTipText(const QString &argument)
{
    static const QRegularExpression wrapped(QStringLiteral(R"(^plainToolTip\s*\()"));
    return argument.contains(wrapped) || argument == QLatin1String("QString()") || argument == QLatin1String("{}")
        || argument.isEmpty();
}

struct Finding
{
    int line = 0;
    QString rule;
};

// What breaks the rule in one file of quorvane/ (`file` relative to quorvane/, for the files allowed markup).
QList<Finding> scan(const QString &file, const QString &source)
{
    QList<Finding> findings;
    const QString code = codeOnly(source);
    const bool factory = file.startsWith(QLatin1String("ui/text_line."));
    auto each = [&code](const QString &pattern, const std::function<void(const QRegularExpressionMatch &)> &f) {
        QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(code);
        while (it.hasNext())
            f(it.next());
    };
    if (!factory) {
        each(QStringLiteral(R"(\bnew\s+QLabel\b)"), [&](const QRegularExpressionMatch &m) {
            findings.append({ lineAt(code, m.capturedStart()), QStringLiteral("a QLabel made outside ui/text_line") });
        });
        each(QStringLiteral(R"(\bQLabel\s+\w+\s*[({;])"), [&](const QRegularExpressionMatch &m) {
            findings.append({ lineAt(code, m.capturedStart()), QStringLiteral("a QLabel made outside ui/text_line") });
        });
        each(QStringLiteral(R"(\bsetTextFormat\s*\(\s*([^)]*)\))"), [&](const QRegularExpressionMatch &m) {
            if (m.captured(1).trimmed() != QLatin1String("Qt::PlainText"))
                findings.append({ lineAt(code, m.capturedStart()), QStringLiteral("a text format other than plain") });
        });
    }
    each(QStringLiteral(R"(\bsetToolTip\s*\()"), [&](const QRegularExpressionMatch &m) {
        const QStringList args = arguments(code, m.capturedEnd() - 1);
        if (args.size() != 1 || !plainToolTipText(args.first()))
            findings.append({ lineAt(code, m.capturedStart()), QStringLiteral("a tooltip not made by plainToolTip") });
    });
    each(QStringLiteral(R"(\bQToolTip::showText\s*\()"), [&](const QRegularExpressionMatch &m) {
        const QStringList args = arguments(code, m.capturedEnd() - 1);
        if (args.size() < 2 || !plainToolTipText(args.at(1)))
            findings.append({ lineAt(code, m.capturedStart()), QStringLiteral("a tooltip not made by plainToolTip") });
    });
    each(QStringLiteral(R"(\b(setHtml|insertHtml|QTextBrowser|QMessageBox|QWhatsThis)\b)"),
        [&](const QRegularExpressionMatch &m) {
            findings.append({ lineAt(code, m.capturedStart()), QStringLiteral("markup from %1").arg(m.captured(1)) });
        });
    each(QStringLiteral(R"(\b(setWhatsThis|setStatusTip)\s*\()"), [&](const QRegularExpressionMatch &m) {
        findings.append({ lineAt(code, m.capturedStart()), QStringLiteral("a %1 text").arg(m.captured(1)) });
    });
    if (!factory && !markupFiles.contains(file)) {
        each(QStringLiteral(R"(\b(markupLabel|showMarkup)\s*\()"), [&](const QRegularExpressionMatch &m) {
            findings.append({ lineAt(code, m.capturedStart()), QStringLiteral("markup outside the reviewed files") });
        });
    }
    // A QLabel subclass sets plain text in each of its constructors.
    each(QStringLiteral(R"(\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?:\s*public\s+QLabel\b)"),
        [&](const QRegularExpressionMatch &m) {
            findings.append({ lineAt(code, m.capturedStart()), QStringLiteral("subclass ") + m.captured(1) });
        });
    return findings;
}

// Every constructor body of the QLabel subclass `name` in `code`, with whether each sets plain text; also counts
// `using QLabel::QLabel`, which inherits constructors that do not.
bool subclassSetsPlainText(const QString &name, const QString &code)
{
    bool any = false;
    const QRegularExpression constructor(QStringLiteral(R"((?:\b%1::|[\s;{}]|explicit\s+)%1\s*\()").arg(name));
    QRegularExpressionMatchIterator it = constructor.globalMatch(code);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype end = closing(code, m.capturedEnd() - 1);
        if (end < 0)
            continue;
        qsizetype body = end;
        while (body < code.size() && code.at(body).isSpace())
            ++body;
        // A declaration or a call ("new A(...);") is not a definition: one goes on with ':' or '{'.
        if (body >= code.size() || (code.at(body) != u':' && code.at(body) != u'{'))
            continue;
        // Skip the member initialisers to the body's brace, then take the body.
        int depth = 0;
        qsizetype open = -1;
        for (qsizetype i = body; i < code.size(); ++i) {
            const QChar c = code.at(i);
            if (c == u'(')
                ++depth;
            else if (c == u')')
                --depth;
            else if (c == u'{' && depth == 0) {
                // An initialiser written with braces follows a name: the body's brace follows ')' or '}'.
                qsizetype back = i - 1;
                while (back > body && code.at(back).isSpace())
                    --back;
                if (back <= body || code.at(back) == u')' || code.at(back) == u'}' || code.at(back) == u':') {
                    open = i;
                    break;
                }
            }
        }
        if (open < 0)
            continue;
        int braces = 0;
        qsizetype close = open;
        for (; close < code.size(); ++close) {
            if (code.at(close) == u'{')
                ++braces;
            else if (code.at(close) == u'}' && --braces == 0)
                break;
        }
        any = true;
        if (!code.mid(open, close - open).contains(QLatin1String("setTextFormat(Qt::PlainText)")))
            return false;
    }
    const QRegularExpression inherited(
        QStringLiteral(R"(\b(?:class|struct)\s+%1\b[^;]*?\{(?:(?!\n\};).)*using\s+QLabel::QLabel)").arg(name),
        QRegularExpression::DotMatchesEverythingOption);
    return any && !code.contains(inherited);
}

struct TreeFile
{
    QString relative;
    QString code;
};

QList<TreeFile> treeFiles()
{
    QList<TreeFile> files;
    const QString root = test::sourcePath(QStringLiteral("quorvane"));
    QDirIterator it(
        root, { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        files.append({ QDir(root).relativeFilePath(path), QString::fromUtf8(file.readAll()) });
    }
    return files;
}

// The rule's findings over a set of files: subclasses are looked up across all of them (declared in a header,
// constructed in its source).
QStringList faults(const QList<TreeFile> &files)
{
    QString allCode;
    for (const TreeFile &file : files)
        allCode += codeOnly(file.code) + u'\n';
    QStringList result;
    for (const TreeFile &file : files) {
        for (const Finding &finding : scan(file.relative, file.code)) {
            if (finding.rule.startsWith(QLatin1String("subclass "))) {
                const QString name = finding.rule.mid(9);
                if (subclassSetsPlainText(name, allCode))
                    continue;
                result << QStringLiteral("%1:%2: QLabel subclass %3 without plain text in every constructor")
                              .arg(file.relative)
                              .arg(finding.line)
                              .arg(name);
                continue;
            }
            result << QStringLiteral("%1:%2: %3").arg(file.relative).arg(finding.line).arg(finding.rule);
        }
    }
    return result;
}

// What a person reads where Qt shows `text` with its automatic format (a tooltip, a default label): markup turned
// into its text, an image into U+FFFC.
QString shownAutomatically(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

} // namespace

class TestPlainTextRule : public QObject
{
    Q_OBJECT
private slots:
    // Each way around the rule is found, at its line; the allowed forms are not.
    void scannerFindsBypasses_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QList<int>>("lines");
        QTest::newRow("new QLabel with data")
            << "trips/x.cpp"
            << "void f(QString name) {\n  auto *l = new QLabel(name);\n}" << QList<int> { 2 };
        QTest::newRow("new QLabel then setText") << "trips/x.cpp"
                                                 << "auto *l = new QLabel;\nl->setText(n);" << QList<int> { 1 };
        QTest::newRow("label by value") << "trips/x.cpp"
                                        << "void f() {\n\n QLabel title(name);\n}" << QList<int> { 3 };
        QTest::newRow("rich format") << "trips/x.cpp"
                                     << "l->setTextFormat(Qt::RichText);\nl->setTextFormat(Qt::AutoText);"
                                     << QList<int> { 1, 2 };
        QTest::newRow("tooltip with data")
            << "trips/x.cpp"
            << "b->setToolTip(name);\nb->setToolTip(tr(\"Call %1\").arg(name));" << QList<int> { 1, 2 };
        QTest::newRow("tooltip shown directly") << "trips/x.cpp"
                                                << "QToolTip::showText(pos,\n name, this);" << QList<int> { 1 };
        QTest::newRow("markup widgets") << "trips/x.cpp"
                                        << "doc.setHtml(t);\nQMessageBox::information(0, a, b);" << QList<int> { 1, 2 };
        QTest::newRow("markup outside the reviewed files") << "trips/x.cpp"
                                                           << "auto *l = markupLabel(html);" << QList<int> { 1 };
        QTest::newRow("allowed forms") << "trips/x.cpp"
                                       << "auto *l = plainLabel(name);\n"
                                          "b->setToolTip(plainToolTip(name));\n"
                                          "b->setToolTip(QString());\n"
                                          "QToolTip::showText(pos, plainToolTip(name), this);\n"
                                          "l->setTextFormat(Qt::PlainText);\n"
                                          "QLabel *label = plainTextLine(text);\n"
                                          "// new QLabel(name) in a comment\n"
                                          "const char *s = \"new QLabel(name); setToolTip(name)\";"
                                       << QList<int> {};
        QTest::newRow("the reviewed markup files") << "auth/legal_documents_page.cpp"
                                                   << "showMarkup(text, escaped);" << QList<int> {};
    }
    void scannerFindsBypasses()
    {
        QFETCH(QString, file);
        QFETCH(QString, source);
        QFETCH(QList<int>, lines);
        QList<int> found;
        for (const Finding &finding : scan(file, source))
            found << finding.line;
        QCOMPARE(found, lines);
    }

    // A QLabel subclass passes only when every constructor it has sets plain text.
    void subclassesSetPlainText_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("passes");
        QTest::newRow("in-class constructor") << "class A : public QLabel {\npublic:\n explicit A(QWidget *p) : "
                                                 "QLabel(p) { setTextFormat(Qt::PlainText); }\n};"
                                              << true;
        QTest::newRow("constructor in the source") << "class A : public QLabel { A(int n); };\nA::A(int n) : QLabel(), "
                                                      "m_n{n}\n{\n setTextFormat(Qt::PlainText);\n}"
                                                   << true;
        QTest::newRow("no format") << "class A : public QLabel { A() { setWordWrap(true); } };" << false;
        QTest::newRow("one of two constructors")
            << "class A : public QLabel {\n A() { setTextFormat(Qt::PlainText); }\n A(int) { }\n};" << false;
        QTest::newRow("inherited constructors") << "class A : public QLabel {\n using QLabel::QLabel;\n};" << false;
    }
    void subclassesSetPlainText()
    {
        QFETCH(QString, source);
        QFETCH(bool, passes);
        const QStringList found = faults({ { QStringLiteral("ui/x.cpp"), source } });
        QCOMPARE(found.isEmpty(), passes);
    }

    // The application's own sources keep the rule.
    void treeKeepsTheRule()
    {
        const QList<TreeFile> files = treeFiles();
        QVERIFY2(files.size() > 100, "the sources were not found");
        const QStringList found = faults(files);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }

    // The shared parts show data literally: the label's text is the data, its format plain, and a tooltip reads as
    // the data wherever Qt would take it for markup.
    void sharedPartsShowDataLiterally_data()
    {
        QTest::addColumn<QString>("data");
        QTest::newRow("picture") << QStringLiteral("hola <img src=\"/nonexistent/quorvane-test.png\">");
        QTest::newRow("bold name") << QStringLiteral("<b>Ana</b> López");
        QTest::newRow("link and entity") << QStringLiteral("<a href=\"https://example.org\">x</a> &amp; y");
        QTest::newRow("two lines") << QStringLiteral("<i>Muelle 3</i>\n<u>puerta 2</u>");
        QTest::newRow("plain") << QStringLiteral("Ana <3 López & Cía");
    }
    void sharedPartsShowDataLiterally()
    {
        QFETCH(QString, data);
        std::unique_ptr<QLabel> label(plainLabel(data));
        QCOMPARE(label->text(), data);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        std::unique_ptr<QLabel> line(plainTextLine(data));
        QCOMPARE(line->textFormat(), Qt::PlainText);
        QCOMPARE(line->text(), data);

        ElidedLabel elided(2);
        elided.resize(2000, 60);
        elided.setFullText(data);
        QCOMPARE(elided.textFormat(), Qt::PlainText);
        QCOMPARE(elided.fullText(), data);
        QCOMPARE(shownAutomatically(elided.toolTip()), data);

        QCOMPARE(shownAutomatically(plainToolTip(data)), data);
        // Texts Qt shows as they are stay untouched.
        if (!Qt::mightBeRichText(data))
            QCOMPARE(plainToolTip(data), data);
    }

    // A page's own markup shows the escaped data as written.
    void markupAroundEscapedData()
    {
        const QString data = QStringLiteral("<b>Ana</b> <img src=\"/nonexistent/x.png\">");
        std::unique_ptr<QLabel> label(
            markupLabel(QStringLiteral("<p>") + data.toHtmlEscaped() + QStringLiteral("</p>")));
        QCOMPARE(label->textFormat(), Qt::RichText);
        QCOMPARE(shownAutomatically(label->text()), data);
    }
};

QTEST_MAIN(TestPlainTextRule)
#include "test_plain_text_rule.moc"
