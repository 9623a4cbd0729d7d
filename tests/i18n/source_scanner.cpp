/*
 * Finds, by reading C++ source as plain text, the string literals that reach translation calls as
 * keys, and the tr() calls that would end up in Qt's own translation. The text is first cut into
 * tokens, with comments and preprocessor lines dropped and string literals decoded; the later
 * steps walk that token list by index and match names and brackets, without knowing types or
 * overloads. Two tables have to be built before the main scan: the classes that derive from Qt
 * classes, and the functions that hand a parameter on as a key. Two further passes over the same
 * tokens collect named text constants and the texts given to chosen functions.
 */
#include "source_scanner.h"

#include <QtCore/QByteArray>
#include <QtCore/QRegularExpression>

#include <algorithm>

namespace quorvane::i18ntest {

namespace {

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Collects the decoded value of a literal: narrow and u8 literals as UTF-8 bytes (so "\xc3\xa1" is "á"),
// wide ones as code points.
class LiteralBuffer
{
public:
    explicit LiteralBuffer(bool wide) : m_wide(wide) { }

    void addChar(QChar c)
    {
        // The mode fixed at construction picks one of the two buffers for every add, so the other
        // one stays empty.
        if (m_wide)
            m_text += c;
        else
            m_bytes += QString(c).toUtf8();
    }
    void addCodePoint(char32_t cp)
    {
        const QString s = QString::fromUcs4(&cp, 1);
        if (m_wide)
            m_text += s;
        else
            m_bytes += s.toUtf8();
    }
    void addNumeric(quint32 value) // \x and octal escapes: a byte of a narrow literal, a code unit otherwise
    {
        // In a narrow literal a numeric escape is one raw byte, not a character: it must go in
        // unencoded, because several of them together may form one UTF-8 sequence.
        if (m_wide)
            addCodePoint(char32_t(value));
        else
            m_bytes += char(value & 0xff);
    }
    // UTF-8 is decoded here, once the whole literal is in. Decoding at each add would break a
    // character whose bytes come from separate escapes.
    QString take() const { return m_wide ? m_text : QString::fromUtf8(m_bytes); }

private:
    bool m_wide;
    QString m_text;
    QByteArray m_bytes;
};

// One pass over the source with a single cursor `i` and a line counter. The read and skip methods
// start at the cursor and leave it after what they consumed; any of them that steps over a newline
// inside a token has to raise `line` itself, since run() counts only the newlines it meets between
// tokens.
class Tokenizer
{
public:
    explicit Tokenizer(const QString &source) : s(source) { }

    QList<Token> run()
    {
        // True until the first token of a line: blanks and comments leave it set, so an indented
        // "#" still opens a directive, while a "#" after code is plain punctuation.
        bool lineStart = true;
        while (i < s.size()) {
            const QChar c = s[i];
            if (c == u'\n') {
                ++line;
                ++i;
                lineStart = true;
                continue;
            }
            if (c.isSpace()) {
                ++i;
                continue;
            }
            if (c == u'/' && peek(1) == u'/') {
                // Stops at the newline without taking it, so that the branch above counts the
                // line.
                while (i < s.size() && s[i] != u'\n')
                    ++i;
                continue;
            }
            if (c == u'/' && peek(1) == u'*') {
                i += 2;
                while (i < s.size() && !(s[i] == u'*' && peek(1) == u'/')) {
                    if (s[i] == u'\n')
                        ++line;
                    ++i;
                }
                // For a comment that is not closed this moves past the end of the text; the loops
                // compare with `<`, so the run simply ends.
                i += 2;
                continue;
            }
            if (c == u'#' && lineStart) {
                // A directive gives no tokens, so text in the body of a #define is invisible to
                // the scans.
                skipPreprocessorLine();
                continue;
            }
            lineStart = false;
            if (isIdentStart(c)) {
                readIdentifierOrPrefixedLiteral();
            } else if (c.isDigit() || (c == u'.' && peek(1).isDigit())) {
                readNumber();
            } else if (c == u'"') {
                readString(false, false);
            } else if (c == u'\'') {
                readChar();
            } else if ((c == u':' && peek(1) == u':') || (c == u'-' && peek(1) == u'>')) {
                // These two pairs become one token. A lone ":" then stands for a conditional, a
                // base list or an initializer list, and the ">" of an arrow is not mistaken for
                // the end of template arguments.
                push(Token::Punct, s.mid(i, 2));
                i += 2;
            } else {
                // Any other operator is split into single characters. The ">>" that ends
                // QHash<int, QList<int>> thus gives two closers, and bracket counting comes out
                // even.
                push(Token::Punct, QString(c));
                ++i;
            }
        }
        return tokens;
    }

private:
    // Past the end this gives a null character, which equals none of the characters it is compared
    // with, so callers need no bounds check.
    QChar peek(qsizetype offset) const { return i + offset < s.size() ? s[i + offset] : QChar(); }

    void push(Token::Kind kind, const QString &text, int atLine = -1)
    {
        // Literals pass the line they began on, because `line` may have moved on by the time their
        // end is reached.
        tokens.append(Token { kind, text, atLine < 0 ? line : atLine });
    }

    // Leaves the cursor on the newline that ends the directive, for run() to count. Newlines
    // swallowed on the way, after a backslash or inside a block comment, are counted here.
    void skipPreprocessorLine()
    {
        while (i < s.size() && s[i] != u'\n') {
            if (s[i] == u'\\' && peek(1) == u'\n') {
                ++line;
                i += 2;
                continue;
            }
            if (s[i] == u'/' && peek(1) == u'*') { // a block comment may run past the line end
                i += 2;
                while (i < s.size() && !(s[i] == u'*' && peek(1) == u'/')) {
                    if (s[i] == u'\n')
                        ++line;
                    ++i;
                }
                i += 2;
                continue;
            }
            ++i;
        }
    }

    // Reads a word, then looks whether it is the prefix of a literal that follows directly: u8"x"
    // is one string token, while u8 "x" is an identifier and a string. The literal readers expect
    // the cursor on the opening quote, which is where the word ended.
    void readIdentifierOrPrefixedLiteral()
    {
        const qsizetype start = i;
        while (i < s.size() && isIdentChar(s[i]))
            ++i;
        const QString word = s.mid(start, i - start);
        static const QStringList prefixes = { QStringLiteral("u8"), QStringLiteral("u"), QStringLiteral("U"),
            QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("u8R"), QStringLiteral("uR"), QStringLiteral("UR"),
            QStringLiteral("LR") };
        // A prefix with R counts only before a double quote, since there are no raw character
        // literals.
        if (i < s.size() && prefixes.contains(word) && (s[i] == u'"' || (s[i] == u'\'' && !word.endsWith(u'R')))) {
            const bool raw = word.endsWith(u'R');
            // u8 begins with "u" but is narrow, hence the exclusion. For example u8R gives raw and
            // narrow, LR raw and wide, u wide and not raw.
            const bool wide = word.startsWith(u'u') && !word.startsWith(QLatin1String("u8"));
            if (s[i] == u'\'')
                readChar();
            else
                readString(raw, wide || word.startsWith(u'U') || word.startsWith(u'L'));
            return;
        }
        push(Token::Identifier, word);
    }

    void readNumber()
    {
        const qsizetype start = i;
        while (i < s.size()) {
            const QChar c = s[i];
            if (isIdentChar(c) || c == u'.') {
                ++i;
            } else if (c == u'\'' && i + 1 < s.size() && isIdentChar(s[i + 1])) { // digit separator
                // Without this the quote in 1'000 would open a character literal and swallow the
                // code behind it.
                ++i;
            } else if ((c == u'+' || c == u'-') && i > start && QStringLiteral("eEpP").contains(s[i - 1])
                && !s.mid(start, 2).startsWith(QLatin1String("0x"))) {
                // A sign belongs to the number only after an exponent letter. 1e+5 is one token,
                // but in 0x1e+2 the "e" is a hex digit, so that gives 0x1e, "+" and 2.
                ++i;
            } else {
                break;
            }
        }
        push(Token::Number, s.mid(start, i - start));
    }

    // Drops the suffix of a literal, such as the _s of "text"_s. Left in place it would become an
    // identifier token after the string, and the argument would no longer look like a pure
    // literal.
    void skipSuffix()
    {
        while (i < s.size() && isIdentChar(s[i]))
            ++i;
    }

    // The value of a character literal is not kept, only its place. It still has to be read as a
    // unit: the quote inside '"' would otherwise start a string.
    void readChar()
    {
        const int at = line;
        ++i; // opening quote
        while (i < s.size() && s[i] != u'\'' && s[i] != u'\n') {
            // Steps over the backslash so that the escaped character, possibly a quote, is skipped
            // with it and does not end the literal.
            if (s[i] == u'\\')
                ++i;
            ++i;
        }
        ++i;
        skipSuffix();
        push(Token::Char, QString(), at);
    }

    // Expects the cursor on the opening quote, after any prefix. Reads to the matching end, skips
    // a suffix and pushes the decoded text with the line the literal started on.
    void readString(bool raw, bool wide)
    {
        const int at = line;
        LiteralBuffer value(wide);
        if (raw) {
            ++i; // "
            // The characters between the quote and the first "(" are the delimiter, and only ")" +
            // delimiter + quote ends the literal. R"x(a)b)x" has the delimiter x and the text a)b.
            const qsizetype open = s.indexOf(u'(', i);
            const QString delimiter = open < 0 ? QString() : s.mid(i, open - i);
            const QString close = u')' + delimiter + u'"';
            const qsizetype end = open < 0 ? -1 : s.indexOf(close, open + 1);
            const qsizetype stop = end < 0 ? s.size() : end;
            for (qsizetype k = open + 1; k < stop; ++k) {
                if (s[k] == u'\n')
                    ++line;
                // Raw text is taken as it stands: backslashes are not decoded and newlines are
                // part of the value.
                value.addChar(s[k]);
            }
            // Without a closing sequence the literal takes the rest of the source, and the run
            // ends after it.
            i = end < 0 ? s.size() : end + close.size();
            skipSuffix();
            push(Token::String, value.take(), at);
            return;
        }
        ++i; // "
        while (i < s.size() && s[i] != u'"' && s[i] != u'\n') {
            if (s[i] != u'\\') {
                value.addChar(s[i++]);
                continue;
            }
            ++i;
            if (i >= s.size())
                break;
            // The cursor is already past the escape letter when the switch runs, so the cases that
            // read digits start at the first digit.
            const QChar e = s[i++];
            switch (e.unicode()) {
            case 'n':
                value.addChar(u'\n');
                break;
            case 't':
                value.addChar(u'\t');
                break;
            case 'r':
                value.addChar(u'\r');
                break;
            case 'a':
                value.addChar(QChar(7));
                break;
            case 'b':
                value.addChar(QChar(8));
                break;
            case 'f':
                value.addChar(QChar(12));
                break;
            case 'v':
                value.addChar(QChar(11));
                break;
            case '\n':
                // Adds nothing to the value, but the source has moved to the next line.
                ++line;
                break; // line continuation inside the literal
            case 'x': {
                // Takes as many hex digits as follow, as the language does: "\x41g" is 0x41 and
                // then g, while "\x41b" is the single value 0x41b, of which a narrow literal keeps
                // the low byte 0x1b.
                quint32 v = 0;
                while (i < s.size() && isHex(s[i]))
                    v = v * 16 + quint32(QString(s[i++]).toUInt(nullptr, 16));
                value.addNumeric(v);
                break;
            }
            case 'u':
            case 'U': {
                const int digits = e == u'u' ? 4 : 8;
                quint32 v = 0;
                for (int d = 0; d < digits && i < s.size() && isHex(s[i]); ++d)
                    v = v * 16 + quint32(QString(s[i++]).toUInt(nullptr, 16));
                value.addCodePoint(char32_t(v));
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    // At most three octal digits belong to the escape. "\1012" gives 1, then 8,
                    // then 65, which is "A", and the 2 stays as text.
                    quint32 v = e.unicode() - u'0';
                    for (int d = 1; d < 3 && i < s.size() && s[i] >= u'0' && s[i] <= u'7'; ++d)
                        v = v * 8 + (s[i++].unicode() - u'0');
                    value.addNumeric(v);
                } else {
                    value.addChar(e); // \" \\ \' \?
                }
            }
        }
        ++i; // closing quote
        skipSuffix();
        push(Token::String, value.take(), at);
    }

    // A reference, not a copy: the source has to outlive the tokenizer.
    const QString &s;
    qsizetype i = 0;
    // Lines count from 1, as editors and compilers show them.
    int line = 1;
    QList<Token> tokens;
};

bool isPunct(const QList<Token> &t, qsizetype i, const char *text)
{
    // An index outside the list, negative ones included, is simply no match. Callers rely on this
    // to look at i - 1 or i + 3 without checking first.
    return i >= 0 && i < t.size() && t[i].kind == Token::Punct && t[i].text == QLatin1String(text);
}

bool isIdent(const QList<Token> &t, qsizetype i, const char *text = nullptr)
{
    // With no text given any identifier matches. Keywords are identifiers here as well, since the
    // tokenizer does not tell them apart.
    return i >= 0 && i < t.size() && t[i].kind == Token::Identifier && (!text || t[i].text == QLatin1String(text));
}

bool isQtClassName(const QString &name)
{
    // QObject and QString match; Q_OBJECT does not, because "_" is not an upper-case letter, nor
    // does a word such as Quit.
    return name.size() > 1 && name[0] == u'Q' && name[1].isUpper();
}

// Identifiers that may precede a call; any other identifier before "name(" makes it a declaration.
bool precedesCall(const QString &word)
{
    // Without these words "return tr(...)" would read like "QString tr(...)", a type followed by
    // the name being declared, and its key would be lost.
    static const QSet<QString> words
        = { QStringLiteral("return"), QStringLiteral("co_return"), QStringLiteral("co_yield"),
              QStringLiteral("co_await"), QStringLiteral("throw"), QStringLiteral("case"), QStringLiteral("else"),
              QStringLiteral("do"), QStringLiteral("and"), QStringLiteral("or"), QStringLiteral("not"),
              QStringLiteral("new") };
    return words.contains(word);
}

// Index after the matching closer of the bracket at `open`.
qsizetype skipBalanced(const QList<Token> &t, qsizetype open, const char *opener, const char *closer)
{
    // Counts only the one kind of bracket it is given and expects the opener at `open`. When the
    // bracket never closes the result is the size of the list, not an error value.
    int depth = 0;
    for (qsizetype k = open; k < t.size(); ++k) {
        if (isPunct(t, k, opener))
            ++depth;
        else if (isPunct(t, k, closer) && --depth == 0)
            return k + 1;
    }
    return t.size();
}

// The literal keys of a call's first argument starting at `start` (just after the opening parenthesis):
// adjacent literals, optionally inside wrappers such as QStringLiteral(...), QString(...), QLatin1String(...) or
// QString::fromUtf8(...), and both branches of a conditional `c ? "a" : "b"`.
QStringList firstArgumentKeys(const QList<Token> &t, qsizetype start)
{
    // The tokens of the first argument (up to a top-level comma or the closing parenthesis).
    QList<Token> arg;
    // Commas inside nested brackets do not end the argument; the first closer met at depth 0 is
    // the parenthesis of the call itself.
    int depth = 0;
    for (qsizetype k = start; k < t.size(); ++k) {
        if (t[k].kind == Token::Punct) {
            const QString &p = t[k].text;
            if (p == QLatin1String("(") || p == QLatin1String("[") || p == QLatin1String("{"))
                ++depth;
            else if (p == QLatin1String(")") || p == QLatin1String("]") || p == QLatin1String("}")) {
                if (depth == 0)
                    break;
                --depth;
            } else if (p == QLatin1String(",") && depth == 0)
                break;
        }
        arg.append(t[k]);
    }
    // Branches of a top-level conditional; the condition itself is never a key.
    QList<QList<Token>> branches;
    // For `n == 1 ? "one" : "many"` the condition is dropped at "?", "one" is stored at ":" and
    // "many" after the loop. A chain a ? "x" : b ? "y" : "z" works the same way: the second "?"
    // drops b, and the branches are x, y and z.
    QList<Token> current;
    bool conditional = false;
    depth = 0;
    for (const Token &token : arg) {
        if (token.kind == Token::Punct
            && (token.text == QLatin1String("(") || token.text == QLatin1String("[")
                || token.text == QLatin1String("{")))
            ++depth;
        if (token.kind == Token::Punct
            && (token.text == QLatin1String(")") || token.text == QLatin1String("]")
                || token.text == QLatin1String("}")))
            --depth;
        if (depth == 0 && token.kind == Token::Punct
            && (token.text == QLatin1String("?") || token.text == QLatin1String(":"))) {
            if (token.text == QLatin1String("?")) {
                conditional = true;
                current.clear(); // drop the condition
            } else {
                branches.append(current);
                current.clear();
            }
            continue;
        }
        current.append(token);
    }
    branches.append(current);
    // A colon without a "?" is no conditional. The argument then stays whole, and the colon in it
    // keeps it from counting as a key.
    if (!conditional && branches.size() > 1)
        branches = { arg };

    QStringList keys;
    for (QList<Token> branch : branches) {
        // Peel wrappers: Name ( ... ) or Name :: name ( ... ) around the whole branch.
        while (branch.size() >= 3 && branch.first().kind == Token::Identifier && branch.last().kind == Token::Punct
            && branch.last().text == QLatin1String(")")) {
            // Moves over qualifiers to the opening parenthesis. For QString::fromUtf8("a") it goes
            // from 1 to 3, the bracket spans all six tokens, and the one token inside is what
            // remains. Any name counts as a wrapper, and nested ones are peeled in further rounds.
            qsizetype open = 1;
            while (open + 1 < branch.size() && branch[open].kind == Token::Punct
                && branch[open].text == QLatin1String("::") && branch[open + 1].kind == Token::Identifier)
                open += 2;
            if (!(branch[open].kind == Token::Punct && branch[open].text == QLatin1String("(")))
                break;
            // The parenthesis must close at the very end. In f("a") + g("b") it closes earlier, so
            // this is an expression and not a wrapper.
            if (skipBalanced(branch, open, "(", ")") != branch.size())
                break;
            branch = branch.mid(open + 1, branch.size() - open - 2);
        }
        // An empty branch has no token that is not a string, so without this check tr() would
        // report an empty key.
        if (branch.isEmpty())
            continue;
        QString key;
        bool literal = true;
        for (const Token &token : branch) {
            if (token.kind != Token::String) {
                // One token other than a string, such as a variable or a plus sign, means that the
                // text is not known from the source; the branch gives no key at all rather than a
                // part of one.
                literal = false;
                break;
            }
            key += token.text;
        }
        if (literal)
            keys << key;
    }
    return keys;
}

// The start of argument `n` (0-based) of the call whose opening parenthesis is at `open`; -1 when the call has
// fewer arguments.
qsizetype argumentStart(const QList<Token> &t, qsizetype open, int n)
{
    qsizetype k = open + 1;
    int depth = 0;
    int index = 0;
    // The comma count below cannot tell f() from f(a), so the first argument is checked on its
    // own.
    if (n == 0)
        return isPunct(t, k, ")") ? -1 : k;
    // For f(a, g(b, c), "k") and n = 2 the comma inside g lies at depth 1 and is passed over; the
    // second top-level comma leads to "k".
    for (; k < t.size(); ++k) {
        if (t[k].kind != Token::Punct)
            continue;
        const QString &p = t[k].text;
        if (p == QLatin1String("(") || p == QLatin1String("[") || p == QLatin1String("{"))
            ++depth;
        else if (p == QLatin1String(")") || p == QLatin1String("]") || p == QLatin1String("}")) {
            if (depth == 0)
                return -1;
            --depth;
        } else if (p == QLatin1String(",") && depth == 0 && ++index == n)
            return k + 1;
    }
    return -1;
}

// The argument starting at `start` when it is one identifier (a parameter handed on), else empty.
QString identifierArgument(const QList<Token> &t, qsizetype start)
{
    // Accepts the -1 of argumentStart, so the two can be chained. Of the arguments key,
    // key.trimmed() and std::move(key), only the first is recognised.
    if (start < 0 || !isIdent(t, start))
        return {};
    if (isPunct(t, start + 1, ",") || isPunct(t, start + 1, ")"))
        return t[start].text;
    return {};
}

// A call of our translation layer at `i` (the name, followed by "("): tr, quorvane::tr, UiStrings::format,
// platformTr. Qt's tr is not one of them.
bool isOurTranslationCall(const QList<Token> &t, qsizetype i)
{
    if (!isIdent(t, i) || !isPunct(t, i + 1, "("))
        return false;
    const QString &name = t[i].text;
    const bool member = isPunct(t, i - 1, ".") || isPunct(t, i - 1, "->");
    const bool qualified = isPunct(t, i - 1, "::");
    const QString qualifier = qualified && isIdent(t, i - 2) ? t[i - 2].text : QString();
    if (isIdent(t, i - 1) && !precedesCall(t[i - 1].text))
        return false; // a declaration
    // The names are told apart by what stands before them: format needs the UiStrings qualifier,
    // platformTr may have any qualifier but no object, and tr may be bare or qualified with
    // quorvane.
    if (name == QLatin1String("format"))
        return qualifier == QLatin1String("UiStrings");
    if (name == QLatin1String("platformTr"))
        return !member;
    if (name == QLatin1String("tr"))
        return !member && (!qualified || qualifier == QLatin1String("quorvane"));
    return false;
}

// Whether the call at `i` hands something to a translation as its key: our translation calls (argument 0) and
// the forwarders (their forwarding arguments). Declarations are not calls.
QList<int> keyArguments(const QList<Token> &t, qsizetype i, const KeyForwarders &forwarders)
{
    if (isOurTranslationCall(t, i))
        return { 0 };
    // Unlike a call of tr, a call of a forwarder may go through an object, as in
    // dialog->setTitle(...).
    if (!isIdent(t, i) || !isPunct(t, i + 1, "(") || (isIdent(t, i - 1) && !precedesCall(t[i - 1].text)))
        return {};
    // Forwarders are known by their bare name. Functions of the same name in different classes,
    // and overloads, therefore share one set of positions.
    const auto it = forwarders.constFind(t[i].text);
    if (it == forwarders.constEnd())
        return {};
    QList<int> out(it->cbegin(), it->cend());
    // A set has no fixed order; sorting makes the keys of one call come out in argument order on
    // every run.
    std::sort(out.begin(), out.end());
    return out;
}

bool isControlKeyword(const QString &word)
{
    // "if (...) {" has the same shape as a function definition, so these words must not be taken
    // for function names.
    static const QSet<QString> words = { QStringLiteral("if"), QStringLiteral("for"), QStringLiteral("while"),
        QStringLiteral("switch"), QStringLiteral("catch"), QStringLiteral("return"), QStringLiteral("co_return"),
        QStringLiteral("sizeof"), QStringLiteral("decltype"), QStringLiteral("alignof"),
        QStringLiteral("static_assert"), QStringLiteral("Q_ASSERT"), QStringLiteral("co_await") };
    return words.contains(word);
}

// The identifiers handed as keys (to a translation call or a forwarder) anywhere in the tokens: parameters, and the
// members that keep a key for later ("m_titleKey").
void collectKeyIdentifiers(const QList<Token> &t, const KeyForwarders &forwarders, QSet<QString> &identifiers)
{
    // The names are collected without their scope: a member handed to tr() in one file is
    // recognised where another file stores into it.
    for (qsizetype c = 0; c + 1 < t.size(); ++c) {
        for (int argument : keyArguments(t, c, forwarders)) {
            const QString handed = identifierArgument(t, argumentStart(t, c + 1, argument));
            if (!handed.isEmpty())
                identifiers.insert(handed);
        }
    }
}

// The parameter a definition's tokens [from, to) store into a member that is handed as a key elsewhere: an
// initializer "member(param)" or "member{param}", or an assignment "member = param;".
QStringList storedAsKeys(const QList<Token> &t, qsizetype from, qsizetype to, const QSet<QString> &keyIdentifiers)
{
    QStringList params;
    // Looks at four tokens at a time, for example m_titleKey ( key ). The name it returns need not
    // be a parameter; the caller looks it up among the parameter names.
    for (qsizetype k = from; k + 3 < to; ++k) {
        if (!isIdent(t, k) || !keyIdentifiers.contains(t[k].text) || !isIdent(t, k + 2))
            continue;
        if ((isPunct(t, k + 1, "(") && isPunct(t, k + 3, ")")) || (isPunct(t, k + 1, "{") && isPunct(t, k + 3, "}"))
            || (isPunct(t, k + 1, "=") && isPunct(t, k + 3, ";")))
            params << t[k + 2].text;
    }
    return params;
}

// Adds to `forwarders` the functions of the tokens whose definition hands a parameter to a key argument (of a
// translation call or of a forwarder already known), or keeps it in a member handed as a key; true when anything
// was added.
bool collectForwarders(const QList<Token> &t, KeyForwarders &forwarders, const QSet<QString> &keyIdentifiers)
{
    // Looks for name(parameters) followed by a body. In void setTitle(QWidget *w, const QString
    // &key) { w->setWindowTitle(quorvane::tr(key)); } the parameter names are w and key; tr takes
    // key as its argument 0, so position 1 is recorded for setTitle.
    bool grew = false;
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (!isIdent(t, i) || !isPunct(t, i + 1, "(") || isControlKeyword(t[i].text))
            continue;
        if (isPunct(t, i - 1, ".") || isPunct(t, i - 1, "->"))
            continue;
        const qsizetype close = skipBalanced(t, i + 1, "(", ")") - 1;
        if (close <= i + 1 || close >= t.size())
            continue;
        // After the parameters: qualifiers, a trailing return type or a member initializer list, then the body.
        qsizetype k = close + 1;
        while (isIdent(t, k) && !isPunct(t, k + 1, "("))
            ++k;
        if (isPunct(t, k, "->")) {
            while (k < t.size() && !isPunct(t, k, "{") && !isPunct(t, k, ";"))
                ++k;
        } else if (isPunct(t, k, ":") && !isPunct(t, k, "::")) {
            // Walks the member initializers one by one, as long as a comma follows. In Foo(QString
            // k) : Base(1), m_key{k} { } the brace after m_key would otherwise pass for the body.
            ++k;
            while (k < t.size()) {
                while (isIdent(t, k) || isPunct(t, k, "::"))
                    ++k;
                if (isPunct(t, k, "<"))
                    k = skipBalanced(t, k, "<", ">");
                if (isPunct(t, k, "("))
                    k = skipBalanced(t, k, "(", ")");
                else if (isPunct(t, k, "{"))
                    k = skipBalanced(t, k, "{", "}");
                else
                    break;
                if (!isPunct(t, k, ","))
                    break;
                ++k;
            }
        }
        // Plain calls and declarations without a body end here.
        if (!isPunct(t, k, "{"))
            continue;
        const qsizetype end = skipBalanced(t, k, "{", "}");
        // Parameter names: the last identifier of each parameter of at least two tokens, before its default.
        QStringList names;
        {
            // Splits the parameters at top-level commas. Angle brackets count as brackets here, so
            // QHash<int, QString> &map stays one parameter.
            qsizetype start = i + 2;
            int depth = 0;
            for (qsizetype p = i + 2; p <= close; ++p) {
                const bool last = p == close;
                if (!last && t[p].kind == Token::Punct) {
                    const QString &s = t[p].text;
                    if (s == QLatin1String("(") || s == QLatin1String("<") || s == QLatin1String("[")
                        || s == QLatin1String("{"))
                        ++depth;
                    else if (s == QLatin1String(")") || s == QLatin1String(">") || s == QLatin1String("]")
                        || s == QLatin1String("}"))
                        --depth;
                }
                if (last || (depth == 0 && isPunct(t, p, ","))) {
                    qsizetype stop = p;
                    // A default value is cut off first; in const QString &key = QString() the name
                    // is the last token before the "=".
                    for (qsizetype q = start; q < p; ++q) {
                        if (isPunct(t, q, "=")) {
                            stop = q;
                            break;
                        }
                    }
                    QString name;
                    // A lone type has no name. The empty entry is still appended below, because
                    // the index in the list must equal the position of the argument in a call.
                    if (stop - start >= 2 && isIdent(t, stop - 1))
                        name = t[stop - 1].text;
                    names << name;
                    start = p + 1;
                }
            }
        }
        if (names.isEmpty() || (names.size() == 1 && names.first().isEmpty()))
            continue;
        // The range starts right after the parameters, so member initializers are searched as well
        // as the body.
        for (const QString &stored : storedAsKeys(t, close + 1, end, keyIdentifiers)) {
            const qsizetype index = names.indexOf(stored);
            if (index < 0)
                continue;
            QSet<int> &positions = forwarders[t[i].text];
            if (!positions.contains(int(index))) {
                positions.insert(int(index));
                grew = true;
            }
        }
        // Initializers are included here too: a constructor that passes its parameter to a base
        // class already known as a forwarder becomes one itself, under its class name.
        for (qsizetype c = close + 1; c < end; ++c) {
            // A copy of the positions, since the inserts below may change the very entry they came
            // from when a function calls itself.
            const QList<int> arguments = keyArguments(t, c, forwarders);
            for (int argument : arguments) {
                const QString handed = identifierArgument(t, argumentStart(t, c + 1, argument));
                const qsizetype index = handed.isEmpty() ? -1 : names.indexOf(handed);
                if (index < 0)
                    continue;
                QSet<int> &positions = forwarders[t[i].text];
                if (!positions.contains(int(index))) {
                    positions.insert(int(index));
                    grew = true;
                }
            }
        }
    }
    return grew;
}

} // namespace

QList<Token> tokenize(const QString &source)
{
    return Tokenizer(source).run();
}

QHash<QString, QStringList> classBases(const QList<Token> &t)
{
    QHash<QString, QStringList> out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        // "enum class" and "friend class" introduce no class with bases.
        if (!(isIdent(t, i, "class") || isIdent(t, i, "struct")) || isIdent(t, i - 1, "enum")
            || isIdent(t, i - 1, "friend"))
            continue;
        // class [EXPORT_MACRO] Name [final] [: bases] {
        QString name;
        qsizetype k = i + 1;
        while (k < t.size() && t[k].kind == Token::Identifier) {
            // The last identifier wins, which leaves out an export macro in front of the name;
            // "final" would otherwise be taken for it.
            if (t[k].text != QLatin1String("final"))
                name = t[k].text;
            ++k;
        }
        if (name.isEmpty())
            continue;
        QStringList bases;
        if (isPunct(t, k, ":")) {
            ++k;
            QString last;
            while (k < t.size() && !isPunct(t, k, "{") && !isPunct(t, k, ";")) {
                if (isPunct(t, k, "<")) {
                    // Template arguments are not bases: Model<QObject> contributes Model only.
                    k = skipBalanced(t, k, "<", ">");
                    continue;
                }
                if (isPunct(t, k, ",")) {
                    if (!last.isEmpty())
                        bases << last;
                    last.clear();
                } else if (t[k].kind == Token::Identifier && t[k].text != QLatin1String("public")
                    && t[k].text != QLatin1String("protected") && t[k].text != QLatin1String("private")
                    && t[k].text != QLatin1String("virtual")) {
                    // Overwritten at each part of a qualified name, so host::Window is kept as
                    // Window. The keys of the table are unqualified as well, and the two must
                    // match.
                    last = t[k].text;
                }
                ++k;
            }
            if (!last.isEmpty())
                bases << last;
        }
        // Drops forward declarations and the "class T" of a template parameter, which have neither
        // a body nor bases. Classes that share a name have their bases merged.
        if (isPunct(t, k, "{") || !bases.isEmpty())
            out[name] += bases;
    }
    return out;
}

QSet<QString> qtDerivedClasses(const QHash<QString, QStringList> &bases)
{
    QSet<QString> out;
    // Repeats until a round adds nothing, because the hash has no useful order. With A deriving
    // from B and B from QWidget, A may be visited first; it is then found in the next round. The
    // set only grows, so even a circular table ends.
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto it = bases.cbegin(); it != bases.cend(); ++it) {
            if (out.contains(it.key()))
                continue;
            for (const QString &base : it.value()) {
                if (isQtClassName(base) || out.contains(base)) {
                    out.insert(it.key());
                    grew = true;
                    break;
                }
            }
        }
    }
    return out;
}

KeyForwarders keyForwarders(const QList<QList<Token>> &files)
{
    KeyForwarders forwarders;
    // A round can miss a function that comes before the one it calls. If a(k) calls b(k), b calls
    // tr(k) and a is read first, round one adds b, round two adds a, and round three adds nothing
    // and stops. The limit bounds the work on long chains.
    for (int round = 0; round < 8; ++round) {
        // Collected anew each round, since a forwarder found in the last one can reveal further
        // members that hold keys.
        QSet<QString> keyIdentifiers;
        for (const QList<Token> &tokens : files)
            collectKeyIdentifiers(tokens, forwarders, keyIdentifiers);
        bool grew = false;
        // The call stands before the "||" so that every file is visited, even after one has
        // already added something.
        for (const QList<Token> &tokens : files)
            grew = collectForwarders(tokens, forwarders, keyIdentifiers) || grew;
        if (!grew)
            break;
    }
    return forwarders;
}

FileScan scanTokens(const QList<Token> &t, const QSet<QString> &qtClasses, const KeyForwarders &forwarders)
{
    FileScan scan;

    // Is this a file where a bare tr() reaches QObject::tr? It declares such a class, uses Q_OBJECT-like macros,
    // or defines members of such a class at namespace level.
    const QHash<QString, QStringList> own = classBases(t);
    for (auto it = own.cbegin(); it != own.cend(); ++it) {
        for (const QString &base : it.value()) {
            if (isQtClassName(base) || qtClasses.contains(base) || qtClasses.contains(it.key()))
                scan.qtContext = true;
        }
    }
    // Tells a definition such as Foo::bar() {...} at namespace level from a static call Foo::bar()
    // inside a function, which looks the same but says nothing about the file.
    QList<bool> scopes; // true for a namespace or linkage block
    bool pendingNamespace = false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (isIdent(t, i, "Q_OBJECT") || isIdent(t, i, "Q_GADGET") || isIdent(t, i, "Q_DECLARE_TR_FUNCTIONS"))
            scan.qtContext = true;
        if (isIdent(t, i, "namespace")
            || (isIdent(t, i, "extern") && i + 1 < t.size() && t[i + 1].kind == Token::String))
            pendingNamespace = true;
        else if (isPunct(t, i, ";"))
            pendingNamespace = false;
        else if (isPunct(t, i, "{")) {
            // Every brace is pushed, also those of functions and initializers, so that each
            // closing brace removes the entry of its own opener.
            scopes.append(pendingNamespace);
            pendingNamespace = false;
        } else if (isPunct(t, i, "}") && !scopes.isEmpty()) {
            scopes.removeLast();
        }
        // One enclosing block that is not a namespace is enough to be inside a class or function.
        const bool topLevel = !scopes.contains(false);
        if (topLevel && isIdent(t, i) && qtClasses.contains(t[i].text) && isPunct(t, i + 1, "::")
            && (isPunct(t, i + 2, "~") || (isIdent(t, i + 2) && isPunct(t, i + 3, "("))) && !isPunct(t, i - 1, "::"))
            scan.qtContext = true;
    }

    // A second pass, because qtContext has to be final before a bare tr() is judged: the macro or
    // class that sets it may stand further down.
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (t[i].kind != Token::Identifier || !isPunct(t, i + 1, "("))
            continue;
        const QString &name = t[i].text;
        if (name != QLatin1String("tr") && name != QLatin1String("format") && name != QLatin1String("platformTr")) {
            // A function that hands these arguments on to a translation as its key.
            for (int argument : keyArguments(t, i, forwarders)) {
                const qsizetype start = argumentStart(t, i + 1, argument);
                if (start < 0)
                    continue;
                // The line reported is that of the function name, also when the literal stands on
                // a later line of the call.
                for (const QString &key : firstArgumentKeys(t, start))
                    scan.keys.append({ key, t[i].line });
            }
            continue;
        }
        const bool member = isPunct(t, i - 1, ".") || isPunct(t, i - 1, "->");
        const bool qualified = isPunct(t, i - 1, "::");
        const QString qualifier = qualified && isIdent(t, i - 2) ? t[i - 2].text : QString();
        const bool declaration = isIdent(t, i - 1) && !precedesCall(t[i - 1].text);
        if (declaration)
            continue;

        bool ours = false;
        if (name == QLatin1String("format")) {
            ours = qualifier == QLatin1String("UiStrings");
        } else if (name == QLatin1String("platformTr")) {
            ours = !member;
        } else if (member) {
            // Reported without collecting its key, since `ours` stays false; the text belongs to
            // another translation.
            scan.qtTr.append({ t[i].line, QStringLiteral("member call .tr()/->tr() reaches QObject::tr") });
        } else if (qualified && qualifier != QLatin1String("quorvane")) {
            scan.qtTr.append({ t[i].line, QStringLiteral("%1::tr() is Qt's translation, not ours").arg(qualifier) });
        } else {
            // A bare tr() in a Qt context is both reported and read for its key, so the key is not
            // also missing from the result.
            ours = true;
            if (!qualified && scan.qtContext)
                scan.qtTr.append({ t[i].line,
                    QStringLiteral("bare tr() inside a QObject class resolves to "
                                   "QObject::tr; write quorvane::tr()") });
        }
        if (!ours)
            continue;
        for (const QString &key : firstArgumentKeys(t, i + 2))
            scan.keys.append({ key, t[i].line });
    }
    return scan;
}

// Works from this one source alone: a base class or a forwarder defined elsewhere is unknown here.
// For several files, build both tables from all of them and call scanTokens.
FileScan scanSource(const QString &source)
{
    const QList<Token> tokens = tokenize(source);
    return scanTokens(tokens, qtDerivedClasses(classBases(tokens)), keyForwarders({ tokens }));
}

QHash<QString, QStringList> textConstants(const QList<Token> &t)
{
    // One name may be defined more than once, in different namespaces for example; all its texts
    // are kept, since the scope is not looked at.
    QHash<QString, QStringList> out;
    for (qsizetype i = 0; i + 2 < t.size(); ++i) {
        if (!isIdent(t, i))
            continue;
        qsizetype k = i + 1;
        if (isPunct(t, k, "[") && isPunct(t, k + 1, "]"))
            k += 2;
        if (!isPunct(t, k, "="))
            continue;
        // A comparison a == "x" is two "=" tokens, so the next token is not a string and nothing
        // is recorded.
        ++k;
        // Accepts one plain wrapper such as QStringLiteral("x"). value() returns a default token
        // past the end of the list, and the next condition checks the bound again.
        if (isIdent(t, k) && isPunct(t, k + 1, "(") && t.value(k + 2).kind == Token::String)
            k += 2;
        if (k < t.size() && t[k].kind == Token::String) {
            QString text;
            // Adjacent literals form one text, as they do for the compiler.
            for (; k < t.size() && t[k].kind == Token::String; ++k)
                text += t[k].text;
            out[t[i].text].append(text);
        }
    }
    return out;
}

QList<CallText> callTexts(const QList<Token> &t, const QStringList &functions, int argument,
    const QHash<QString, QStringList> &constants)
{
    // Each matching call is read in two ways: first as a whole argument made of literals, then
    // token by token for constants and for literals completed with .arg().
    QList<CallText> out;
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (!isIdent(t, i) || !functions.contains(t[i].text) || !isPunct(t, i + 1, "("))
            continue;
        if (i > 0 && t[i - 1].kind == Token::Identifier && !precedesCall(t[i - 1].text))
            continue; // the function's own declaration or definition
        const qsizetype start = argumentStart(t, i + 1, argument);
        if (start < 0)
            continue;
        for (const QString &literal : firstArgumentKeys(t, start))
            out.append({ literal, t[start].line });
        // Constants named anywhere in the argument (QString::fromUtf8(msg::notFound), a ? texts::a : texts::b).
        int depth = 0;
        // A closing bracket at depth 0 belongs to the call and ends the walk. At a greater depth
        // the same test lowers the count as a side effect and goes on.
        for (qsizetype k = start; k < t.size(); ++k) {
            if (t[k].kind == Token::Punct) {
                const QString &p = t[k].text;
                if (p == QLatin1String("(") || p == QLatin1String("["))
                    ++depth;
                else if ((p == QLatin1String(")") || p == QLatin1String("]")) && depth-- == 0)
                    break;
                else if (p == QLatin1String(",") && depth == 0)
                    break;
                continue;
            }
            // A literal filled in place: QStringLiteral("Espera %1 s.").arg(seconds).
            if (t[k].kind == Token::String && isPunct(t, k + 1, ")") && isPunct(t, k + 2, ".")
                && isIdent(t, k + 3, "arg"))
                out.append({ t[k].text, t[k].line });
            // Only a name that stands for a value is looked up: in texts::a the qualifier is
            // passed over and a is used, while function names and members of an object are left
            // out. A name without an entry gives an empty list.
            if (t[k].kind == Token::Identifier && !isPunct(t, k + 1, "::") && !isPunct(t, k + 1, "(")
                && !isPunct(t, k - 1, ".") && !isPunct(t, k - 1, "->")) {
                for (const QString &text : constants.value(t[k].text))
                    out.append({ text, t[k].line });
            }
        }
    }
    return out;
}

} // namespace quorvane::i18ntest
