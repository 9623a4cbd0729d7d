#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

// A small C++ source scanner for the translation checks: finds the literals passed to our translation calls and
// the calls that would reach Qt's own QObject::tr. Comments, preprocessor lines, character literals and the
// insides of strings never produce calls.
namespace quorvane::i18ntest {

struct Token
{
    enum Kind { Identifier, String, Number, Char, Punct };
    Kind kind = Punct;
    QString text; // identifiers and punctuation as written; string literals decoded (escapes, prefixes)
    int line = 0;
};

// Tokens of a source file; "::" and "->" are single tokens, adjacent string literals stay separate tokens.
QList<Token> tokenize(const QString &source);

// Every class or struct declared in the tokens with the names of its direct bases (last name component).
QHash<QString, QStringList> classBases(const QList<Token> &tokens);

// The classes that reach QObject::tr: those with a Qt base class (a name "Q" + capital letter) or, transitively,
// with a base among them. `bases` is usually merged from every file of the tree.
QSet<QString> qtDerivedClasses(const QHash<QString, QStringList> &bases);

struct KeyUse
{
    QString key;
    int line = 0;
};

struct QtTrUse
{
    int line = 0;
    QString reason;
};

struct FileScan
{
    QList<KeyUse> keys; // literals passed to tr, quorvane::tr, UiStrings::format, platformTr and to forwarders
    QList<QtTrUse> qtTr; // calls that would reach QObject::tr
    bool qtContext = false; // the file declares or defines members of a class that has QObject::tr
};

// Functions that hand one of their parameters on as the key of a translation (directly, as panelTr does to
// UiStrings::format, or through another such function): function name -> the positions of those parameters.
using KeyForwarders = QHash<QString, QSet<int>>;
// The forwarders defined in the files' tokens, followed through each other.
KeyForwarders keyForwarders(const QList<QList<Token>> &files);

// Scans one file's tokens; `qtClasses` comes from qtDerivedClasses and `forwarders` from keyForwarders, both over
// the whole tree. The keys are the literals passed to a translation call or to a forwarder's forwarding parameter.
FileScan scanTokens(
    const QList<Token> &tokens, const QSet<QString> &qtClasses, const KeyForwarders &forwarders = {});

// Scans a self-contained piece of source (its own classes only).
FileScan scanSource(const QString &source);

// Text constants of the tokens: `name = "..."`, `name[] = "..."`, `name = QStringLiteral("...")`; name -> texts
// (a name may stand for different texts in different namespaces).
QHash<QString, QStringList> textConstants(const QList<Token> &tokens);

struct CallText
{
    QString text;
    int line = 0;
};

// The texts a call of one of `functions` passes as its argument number `argument` (0-based): literals, both
// branches of a conditional, and identifiers naming one of `constants` (a qualified name by its last part).
QList<CallText> callTexts(const QList<Token> &tokens, const QStringList &functions, int argument,
    const QHash<QString, QStringList> &constants);

} // namespace quorvane::i18ntest
