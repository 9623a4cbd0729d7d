// The translation table against the sources: every literal passed to a translation call (directly, or through a
// function that hands its parameter on as a key, such as panelTr or a page taking its title key) has a row, every
// row has all eight texts with the key's placeholders and the glossary's words, and no call reaches Qt's own
// QObject::tr. The scanner is checked on small inline samples first.

#include "source_scanner.h"

#include "quorvane/i18n/quorvane_i18n.h"
#include "quorvane/i18n/translation_table.h"
#include "quorvane/i18n/ui_strings.h"
#include "support/source_paths.h"

#include <QtCore/QDebug>
#include <QtCore/QDirIterator>
#include <QtCore/QJsonObject>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

#include <algorithm>

using quorvane::test::sourcePath;
using namespace quorvane;
using namespace quorvane::i18ntest;

namespace {

// Reads C++ sources as tokens, collects the texts they pass to translation calls and compares them
// with the rows of TranslationTable. The scanner functions are first tried on inline samples,
// since the later checks on real sources are worth only as much as the scanner. Those checks
// tokenize all files first, then derive what spans files (Qt classes, functions forwarding a key,
// shared constants), and only then scan file by file. The table's lists run parallel to its keys,
// so one index picks the same row in any language. Most table and source checks gather their
// problems and fail once at the end.
QSet<QString> placeholderSet(const QString &text)
{
    // Compiled once and reused, as this runs twice for each nonempty text of the table. The result
    // is a set, so order and repetition do not matter: "{1} de {0}" and "{0}, {1}, {0}" are equal,
    // while a lost "{1}" is not.
    static const QRegularExpression placeholder(QStringLiteral("\\{[0-9]+\\}"));
    QSet<QString> out;
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        out.insert(it.next().captured());
    return out;
}

// Keeps scan order and duplicates, so the samples also fix the order in which keys are reported.
QStringList keysOf(const FileScan &scan)
{
    QStringList out;
    for (const KeyUse &use : scan.keys)
        out << use.key;
    return out;
}

// Drops the reason held in each QtTrUse; the samples state only the line.
QList<int> qtTrLinesOf(const FileScan &scan)
{
    QList<int> out;
    for (const QtTrUse &use : scan.qtTr)
        out << use.line;
    return out;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data fills the
// rows for the slot of the same name. A new check needs its declaration in this section to be run
// at all.
class TstTranslationSources : public QObject
{
    Q_OBJECT

private slots:
    void scannerFindsKeys_data();
    void scannerFindsKeys();
    void scannerFindsCallsReachingQtTr_data();
    void scannerFindsCallsReachingQtTr();
    void scannerFollowsClassesAcrossFiles();
    void tableIsComplete();
    void glossaryTermsKeepOneTranslation_data();
    void glossaryTermsKeepOneTranslation();
    void writingConventionsHold();
    void sourcesHaveRowsAndAvoidQtTr();
    void scannerFindsBackendTexts();
    void backendMessagesReachTheMemberTranslated();
};

void TstTranslationSources::scannerFindsKeys_data()
{
    // Each row pairs a piece of C++ with the keys expected from it, in order. Many samples are raw
    // strings, so that the scanner and not the compiler meets the backslashes.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("plain") << R"(x = tr("Hola");)" << QStringList { "Hola" };
    QTest::newRow("qualified, wrapped, with arguments")
        << R"(quorvane::tr(QStringLiteral("Adiós {0}"), name);)" << QStringList { "Adiós {0}" };
    QTest::newRow("adjacent literals over lines")
        << "tr(\"Esta versión \"\n   \"no está\");" << QStringList { "Esta versión no está" };
    QTest::newRow("escapes") << R"(tr("a\tb\"c\\d\u00e9\xc3\xa1\101");)"
                             << QStringList { QStringLiteral("a\tb\"c\\déáA") };
    // The prefix decides what \x means: under u8 the values are UTF-8 bytes, under u one value is
    // a whole UTF-16 unit. The last key lies outside the basic plane and needs a surrogate pair in
    // a QString.
    QTest::newRow("prefixes and suffix") << R"(tr(u8"\xc3\xa9"); tr(u"\x00e9 x"_s); tr(U"\U0001F69A");)"
                                         << QStringList { "é", "é x", "🚚" };
    // The literal ends only at )x", so the quote and the parenthesis inside it belong to the key.
    QTest::newRow("raw string") << R"(tr(R"x(a"b)c)x");)" << QStringList { "a\"b)c" };
    QTest::newRow("comments and strings are not calls")
        << "// tr(\"Comentado\")\n/* tr(\"Bloque\") */ auto s = \"tr(\\\"no\\\")\"; char c = '\"'; tr(\"Sí\");"
        << QStringList { "Sí" };
    // Text in a #define or #include line is not a call; only the third line counts.
    QTest::newRow("preprocessor lines") << "#define T(x) tr(\"Macro\")\n#include \"tr(\\\"x\\\").h\"\ntr(\"Real\");"
                                        << QStringList { "Real" };
    // The name format counts only when qualified by UiStrings. The same name on an object or on
    // QString yields no key.
    QTest::newRow("format and platform layer")
        << R"(UiStrings::format("Clave {0}", args); quorvane::UiStrings::format(QString::fromUtf8("Otra"), {});
              platformTr("Aceptar"); s.format("no"); QString::format("tampoco");)"
        << QStringList { "Clave {0}", "Otra", "Aceptar" };
    QTest::newRow("conditional") << R"(tr(ok ? "Sí" : QStringLiteral("No"));)" << QStringList { "Sí", "No" };
    // A concatenation or an index expression has no fixed key, so its inner literals must not be
    // reported as one.
    QTest::newRow("not literals") << R"(tr(key); tr(QString("a") + b); tr(texts["x"]);)" << QStringList {};
    QTest::newRow("declarations") << R"(QString tr(const QString &key); auto platformTr(const char *t);)"
                                  << QStringList {};
    // The second parameter of bar reaches tr, which makes the second argument of a call to bar a
    // key. Bar with a capital is another name, so its "x" is ignored.
    QTest::newRow("key handed on through a parameter")
        << R"(QWidget *bar(QWidget *page, const QString &title) { return new QLabel(quorvane::tr(title), page); }
              void f() { bar(this, QStringLiteral("Título")); auto *b = new Bar(u"x"_s); })"
        << QStringList { "Título" };
    // Only the parameter that is handed on counts: Page passes title to tr and not name, so
    // "Adiós" is a key and "id" is not.
    QTest::newRow("panel translation and constructors")
        << R"(QString P::panelTr(const QString &text, const QVariantList &args) const
              { return UiStrings::format(text, args, m_language); }
              Page::Page(const QString &name, const QString &title, QWidget *parent)
                  : QWidget(parent), m_t(tr(title)) {}
              void P::u() { m->setText(panelTr(QStringLiteral("Hola"), { n })); auto *s = new Page("id", "Adiós"); })"
        << QStringList { "Hola", "Adiós" };
    // The key travels from a to b to tr, and the call stands before both definitions, so
    // forwarding has to be worked out over the whole source before calls are read.
    QTest::newRow("through two functions")
        << R"(void c() { a(QStringLiteral("Uno")); } void a(QString t) { b(1, t); }
              void b(int n, QString k) { tr(k); })"
        << QStringList { "Uno" };
    // Here the parameter is first stored by the constructor's initializer and translated later in
    // another method, so the member has to be followed as well.
    QTest::newRow("key kept in a member")
        << R"(S::S(const QString &key) : m_key(key) {} void S::r() { l->setText(quorvane::tr(m_key)); }
              void g() { new S("Dos"); })"
        << QStringList { "Dos" };
    // Neither the apostrophe in 1'000 nor the escaped one may open a character literal that
    // swallows the rest of the line.
    QTest::newRow("digit separators and chars")
        << R"(int n = 1'000; char q = '\''; tr("Tras");)" << QStringList { "Tras" };
}

void TstTranslationSources::scannerFindsKeys()
{
    QFETCH(QString, source);
    QFETCH(QStringList, keys);
    QCOMPARE(keysOf(scanSource(source)), keys);
}

void TstTranslationSources::scannerFindsCallsReachingQtTr_data()
{
    // Lines count from 1 within the sample. An empty list means that no call there may be
    // reported.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QList<int>>("lines");
    // Inside a QObject class an unqualified tr finds the inherited QObject::tr before any function
    // of a surrounding namespace, so the text would be looked up in Qt's catalogues.
    QTest::newRow("bare tr in a widget") << "class W : public QWidget {\n void f() { tr(\"x\"); }\n};"
                                         << QList<int> { 2 };
    QTest::newRow("qualified tr in a widget")
        << "class W : public QWidget {\n Q_OBJECT\n void f() { quorvane::tr(\"x\"); }\n};" << QList<int> {};
    // The base is unknown here, so the Q_OBJECT macro alone must mark the class as Qt's.
    QTest::newRow("Q_OBJECT without a Q base") << "class W : public Base {\n Q_OBJECT\n QString f() {\n"
                                                  " return tr(\"x\"); }\n};"
                                               << QList<int> { 4 };
    // The body stands outside the class, so the scanner must link D::f to the class declared above
    // it. The call is on the fourth line.
    QTest::newRow("member definition in the same file")
        << "class D final : public QDialog {};\nvoid D::f()\n{\n    label = tr(\"x\");\n}" << QList<int> { 4 };
    QTest::newRow("declarations are not calls")
        << "class U : public QObject {\n Q_OBJECT\n};\nQString tr(const QString &key);\n"
        << QList<int> {};
    QTest::newRow("comments and strings")
        << "class W : public QWidget {\n // tr(\"x\")\n const char *s = \"tr(x)\";\n};" << QList<int> {};
    QTest::newRow("free functions outside Qt classes")
        << "QString f() { return tr(\"x\"); }\nstruct P { int a; };" << QList<int> {};
    // Naming QObject or calling through an object reaches Qt's tr even in a free function.
    QTest::newRow("Qt's tr named explicitly")
        << "void f() {\n QObject::tr(\"x\");\n w->tr(\"y\");\n}" << QList<int> { 2, 3 };
    // The template argument must not upset the reading of the base list; the second base is what
    // makes M a Qt class.
    QTest::newRow("templated and multiple bases")
        << "class M : public Mixin<int>, protected QAbstractListModel {\n void f() { tr(\"x\"); }\n};"
        << QList<int> { 2 };
}

void TstTranslationSources::scannerFindsCallsReachingQtTr()
{
    QFETCH(QString, source);
    QFETCH(QList<int>, lines);
    QCOMPARE(qtTrLinesOf(scanSource(source)), lines);
}

void TstTranslationSources::scannerFollowsClassesAcrossFiles()
{
    // base.h declares a QObject class, leaf.h derives from it without Q_OBJECT, leaf.cpp defines a member;
    // other.cpp only uses the class inside a free function.
    const QList<Token> base = tokenize(QStringLiteral("class Base : public QObject { Q_OBJECT };"));
    const QList<Token> leaf = tokenize(QStringLiteral("namespace q {\nclass Leaf : public Base { void run(); };\n}"));
    const QList<Token> leafCpp = tokenize(QStringLiteral("namespace q {\nvoid Leaf::run()\n{\n tr(\"x\");\n}\n}"));
    const QList<Token> other = tokenize(QStringLiteral("void g()\n{\n Leaf::make(tr(\"x\"));\n}"));
    // classBases maps a class name to the names of its bases. Leaf and Base come from separate
    // token lists, so their maps are merged before qtDerivedClasses follows the chain from Leaf
    // through Base to QObject.
    QHash<QString, QStringList> bases = classBases(base);
    bases.insert(classBases(leaf));
    const QSet<QString> qtClasses = qtDerivedClasses(bases);
    QVERIFY(qtClasses.contains(QStringLiteral("Leaf")));
    // The .cpp tokens alone do not tell that Leaf is a Qt class; the set passed in does.
    QCOMPARE(qtTrLinesOf(scanTokens(leafCpp, qtClasses)), QList<int> { 4 });
    // Leaf::make( is a call and not the start of a member definition, so the tr inside it belongs
    // to the free function g. It is no Qt call, yet its key must still be found.
    QCOMPARE(qtTrLinesOf(scanTokens(other, qtClasses)), QList<int> {});
    QCOMPARE(keysOf(scanTokens(other, qtClasses)), QStringList { "x" });
}

void TstTranslationSources::tableIsComplete()
{
    const QStringList &keys = TranslationTable::keys();
    QVERIFY(!keys.isEmpty());
    // Sorted by UTF-16 code units, without duplicates.
    for (int i = 1; i < keys.size(); ++i) {
        const QString &a = keys[i - 1];
        const QString &b = keys[i];
        // The comparison is strict, so two equal neighbours fail as well, which is how duplicates
        // are caught. Code unit order is not dictionary order: "Á" (U+00C1) comes after "z"
        // (U+007A).
        QVERIFY2(std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size()),
            qPrintable(QStringLiteral("out of order: \"%1\" / \"%2\"").arg(a, b)));
    }
    QStringList problems;
    // Order matters in this comparison too. A new language has to be added here, and to the
    // glossary lists if it is to be held to the terms.
    QCOMPARE(TranslationTable::languages(), QStringList({ "es", "ro", "en", "fr", "it", "bg", "de", "pl" }));
    for (const QString &language : TranslationTable::languages()) {
        const QStringList &texts = TranslationTable::list(language);
        // Equal sizes make texts[i] the translation of keys[i] and keep the index in range;
        // QCOMPARE leaves the test otherwise.
        QCOMPARE(texts.size(), keys.size());
        for (int i = 0; i < keys.size(); ++i) {
            // A text of spaces alone counts as empty. It is reported once, without a second line
            // about placeholders.
            if (texts[i].trimmed().isEmpty())
                problems << QStringLiteral("\"%1\": empty %2 text").arg(keys[i], language);
            else if (placeholderSet(texts[i]) != placeholderSet(keys[i]))
                problems
                    << QStringLiteral("\"%1\": %2 text \"%3\" has other placeholders").arg(keys[i], language, texts[i]);
        }
    }
    // An unknown language must give an empty list and not fall back on another language's texts.
    QVERIFY(TranslationTable::list(QStringLiteral("pt")).isEmpty());
    for (const QString &problem : std::as_const(problems))
        qWarning().noquote() << problem;
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
}

// The glossary of assets/i18n/README.md: wherever the Spanish text of a row uses a term, each language uses the
// glossary's word for it (matched by its stem, so inflected forms pass). Every row of the table is checked, so rows
// added later are held to the same words.
void TstTranslationSources::glossaryTermsKeepOneTranslation_data()
{
    // The first column is a pattern for the Spanish term, the second one for uses in another sense
    // that are exempt, and the third holds one pattern per language in the order noted below. All
    // are regular expressions, so special characters need escaping.
    QTest::addColumn<QString>("spanish");
    QTest::addColumn<QString>("otherSense");
    QTest::addColumn<QStringList>("words");
    // ro en fr it bg de pl
    QTest::newRow("viaje") << R"(\bviajes?\b)" << QString()
                           << QStringList { "curs", "trip", "trajet", "viagg", "курс", "fahrt", "kurs" };
    QTest::newRow("remolque") << R"(\bremolques?\b)" << QString()
                              << QStringList { "remorc", "trailer", "remorque", "rimorch", "ремарке", "auflieger",
                                     "naczep" };
    QTest::newRow("albarán") << R"(\balbar[aá]n(es)?\b)" << QString()
                             << QStringList { R"(aviz\w* de însoțire)", "delivery note", "bons? de livraison",
                                    "boll[ae] di consegna", R"(стоков\w* разписк)", "lieferschein",
                                    R"(dow[óo]d\w* dostawy)" };
    QTest::newRow("carta de porte") << R"(\bcartas? de porte\b)" << QString()
                                    << QStringList { R"(scris\w* de trăsură)", "consignment note",
                                           "lettres? de voiture", "letter[ae] di vettura", "товарителниц",
                                           "frachtbrief", R"(list\w* przewozow)" };
    QTest::newRow("muelle") << R"(\bmuelles?\b)" << QString()
                            << QStringList { "ramp", "dock", "quai", "ramp", "рамп", "rampe", "ramp" };
    // A tank is not a depot: "depósito de gasóleo" matches the second pattern and the row is
    // skipped.
    QTest::newRow("depósito") << R"(\bdep[oó]sitos?\b)"
                              << R"(\bdep[oó]sitos? de (combustible|gas[oó]leo|gasoil|adblue|agua)\b)"
                              << QStringList { "depozit", "depot", "dépôt", "deposit", "деп[оа]", "depot", "plac" };
    // Road traffic is exempt, as in "multa de tráfico" or "tráfico denso". The exemption covers
    // the whole text, so a row that also uses the word in the office sense goes unchecked.
    QTest::newRow("tráfico") << R"(\btr[aá]fico\b)"
                             << R"(\b(multas?|señal(es)?|accidentes?|normas?|infracci[oó]n(es)?|atascos?|general) de )"
                                R"(tr[aá]fico\b|\btr[aá]fico (denso|intenso|lento|rodado)\b)"
                             << QStringList { "dispecer", "traffic", "exploitation", "traffico", "диспеч", "dispo",
                                    "dyspozyt" };
    QTest::newRow("autónomo") << R"(\baut[oó]nomos?\b)" << QString()
                              << QStringList { R"(transportator\w* independen)", "contractor", "indépendant",
                                     "autonom", R"(самостоятел\w* превозвач)", "frachtführer", "przewoźni" };
    QTest::newRow("incidencia") << R"(\bincidencias?\b)" << QString()
                                << QStringList { "incident", "incident", "incident", "segnalazion", "инцидент",
                                       "vorf[aä]ll", "zgłosz" };
    // The optional word in the middle allows an adjective between the noun and its complement, and
    // the Polish pattern lists the noun's forms because its stem changes.
    QTest::newRow("jornada") << R"(\bjornadas?\b)" << QString()
                             << QStringList { R"(\bzi\w*( \w+)? de lucru)", "working day", "journée", "giornat",
                                    R"(работ\w*( \w+)? (ден|дни))", "arbeitstag", "d(zień|nia|niu|ni) pracy" };
    // The word boundary in the Romanian pattern matters: without it "structura" would pass for
    // "tura".
    QTest::newRow("turno") << R"(\bturnos?\b)" << QString()
                           << QStringList { R"(\btur[aăe])", "shift", "poste", "turn", "смян", "schicht", "zmian" };
    QTest::newRow("parking") << R"(\bparkings?\b)" << QString()
                             << QStringList { "parc[aă]r", "parking", "parking", "parchegg", "паркинг", "park",
                                    "parking" };
    // The roles' titles: one name each, the owner's kept apart from the traffic manager's.
    QTest::newRow("líder (the owner's title)")
        << R"(\bl[ií]der\b)" << QString()
        << QStringList { R"(\blider)", R"(\bleader\b)", R"(\bdirigeant)", R"(\bdirigente\b)", "управител",
               R"(\bleitung\b)", R"(\blider\b)" };
    // Such a text also matches the "tráfico" row, so both rows must hold for it. The words are
    // chosen to fit: "disponent" contains "dispo" and "dyspozytor" contains "dyspozyt".
    QTest::newRow("jefe de tráfico") << R"(\bjef[ea]s? de tr[aá]fico\b)" << QString()
                                     << QStringList { "dispecer", "traffic manager", "responsables? d'exploitation",
                                            "responsabil\\w* dell'ufficio traffico", "диспечер", "disponent",
                                            "dyspozytor" };
    // Only German is held to one word for a stop: the planner and the trip page said "Stopp" and "Halt".
    QTest::newRow("parada") << R"(\bparadas?\b)" << QString()
                            << QStringList { "", "", "", "", "", "stopp", "" };
    // The driver card is exempt, because its name in other languages need not contain the word for
    // driver.
    QTest::newRow("conductor") << R"(\bconductor(es)?\b)" << R"(\btarjetas? de conductor\b)"
                               << QStringList { "șofer", "driver", "chauffeur", "autist", "шофьор", "fahrer", "kierow" };
    QTest::newRow("almacén") << R"(\balmac[eé]n(es)?\b)" << QString()
                             << QStringList { "antrepozit", "warehouse", "entrepôt", "magazzin", "склад", "lager",
                                    "magazyn" };
    QTest::newRow("subencargado") << R"(\bsubencargad[oa]s?\b)" << QString()
                                  << QStringList { "subprocesat", "subprocessor", R"(sous-traitants? ultérieur)",
                                         "sub-responsabil", "подобработващ", "unterauftragsverarbeiter",
                                         R"(dals\w* podmio\w* przetwarzając)" };
}

void TstTranslationSources::glossaryTermsKeepOneTranslation()
{
    QFETCH(QString, spanish);
    QFETCH(QString, otherSense);
    QFETCH(QStringList, words);
    // Unicode properties make \w and \b treat accented and Cyrillic letters as letters. Without
    // them \w* in a Bulgarian pattern would match no Cyrillic ending.
    const auto options
        = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    const QRegularExpression term(spanish, options);
    const QRegularExpression other(otherSense, options);
    // This order must be that of the words in the rows; the size check catches a missing word but
    // not two swapped ones.
    const QStringList languages { "ro", "en", "fr", "it", "bg", "de", "pl" };
    QCOMPARE(words.size(), languages.size());
    // An invalid expression matches nothing, so a mistyped term would let its row pass without
    // checking a single text.
    QVERIFY2(term.isValid() && other.isValid(), qPrintable(spanish));
    for (const QString &word : std::as_const(words))
        QVERIFY2(QRegularExpression(word).isValid(), qPrintable(word));
    const QStringList &spanishTexts = TranslationTable::list(QStringLiteral("es"));
    QStringList problems;
    for (int i = 0; i < spanishTexts.size(); ++i) {
        const QString &text = spanishTexts[i];
        // An empty pattern matches any text, so otherSense is tried only when it is set; otherwise
        // every row without an exemption would be skipped.
        if (!term.match(text).hasMatch() || (!otherSense.isEmpty() && other.match(text).hasMatch()))
            continue;
        for (int l = 0; l < languages.size(); ++l) {
            // The Spanish index is used directly in the other language, which relies on the
            // parallel lists that tableIsComplete checks.
            const QString &translation = TranslationTable::list(languages[l])[i];
            if (!QRegularExpression(words[l], options).match(translation).hasMatch())
                problems << QStringLiteral("\"%1\": %2 \"%3\" lacks /%4/")
                                .arg(text, languages[l], translation, words[l]);
        }
    }
    for (const QString &problem : std::as_const(problems))
        qWarning().noquote() << problem;
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
}

// Conventions of the README: French writes the straight apostrophe, Bulgarian the capitalised polite pronoun, German
// the polite "Sie", and the glossary's forbidden renderings never appear.
void TstTranslationSources::writingConventionsHold()
{
    const QStringList &keys = TranslationTable::keys();
    // Case is significant here: "Вие" passes and "вие" is reported. The lookarounds demand a whole
    // word, so "ви" inside "вид" does not count.
    const QRegularExpression lowerPolite(
        QStringLiteral(R"((?<!\w)(вие|ви|вас|ваш|вашия|вашият|вашата|вашето|вашите)(?!\w))"),
        QRegularExpression::UseUnicodePropertiesOption);
    // Case is ignored, so "Du" at the start of a sentence is caught too, while the boundaries let
    // "durch" pass.
    const QRegularExpression familiar(QStringLiteral(R"(\b(du|dich|dir|dein|deine|deinen|deinem|deiner|deines)\b)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // Pairs of a language and a pattern that none of its texts may match. The lookbehind lets
    // "ufficio traffico" through and stops "il traffico".
    const QList<std::pair<QString, QRegularExpression>> forbidden {
        { QStringLiteral("it"),
            QRegularExpression(QStringLiteral(R"((?<!ufficio )\btraffico\b)"), QRegularExpression::CaseInsensitiveOption) },
    };
    QStringList problems;
    for (int i = 0; i < keys.size(); ++i) {
        // The index comes from the keys, so the French, German, Italian and Bulgarian lists must
        // be as long as the key list.
        const QString &french = TranslationTable::list(QStringLiteral("fr"))[i];
        if (french.contains(QChar(0x2019)))
            problems << QStringLiteral("\"%1\": fr \"%2\" uses a typographic apostrophe").arg(keys[i], french);
        // German addresses the member as "Sie" throughout.
        const QString &german = TranslationTable::list(QStringLiteral("de"))[i];
        if (familiar.match(german).hasMatch())
            problems << QStringLiteral("\"%1\": de \"%2\" says \"du\"").arg(keys[i], german);
        // Words that a stem check cannot tell from the right one: the traffic office is never bare road traffic.
        for (const auto &[language, wrong] : forbidden) {
            const QString &text = TranslationTable::list(language)[i];
            if (wrong.match(text).hasMatch())
                problems << QStringLiteral("\"%1\": %2 \"%3\" matches /%4/").arg(keys[i], language, text, wrong.pattern());
        }
        const QString &bulgarian = TranslationTable::list(QStringLiteral("bg"))[i];
        if (lowerPolite.match(bulgarian).hasMatch())
            problems << QStringLiteral("\"%1\": bg \"%2\" writes the polite pronoun in lower case")
                            .arg(keys[i], bulgarian);
    }
    for (const QString &problem : std::as_const(problems))
        qWarning().noquote() << problem;
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
}

void TstTranslationSources::sourcesHaveRowsAndAvoidQtTr()
{
    const QString root = sourcePath();
    struct SourceFile
    {
        QString path;
        QList<Token> tokens;
    };
    // All files are kept as tokens, because two passes over the whole set come before the scan
    // itself.
    QList<SourceFile> files;
    for (const char *folder : { "quorvane", "platform", "host" }) {
        QDirIterator it(root + u'/' + QLatin1String(folder), { QStringLiteral("*.h"), QStringLiteral("*.cpp") },
            QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            // Paths are stored relative to the root, the extra 1 dropping the slash: with root
            // "/src", "/src/host/a.cpp" becomes "host/a.cpp".
            files.append({ path.mid(root.size() + 1), tokenize(QString::fromUtf8(file.readAll())) });
        }
    }
    // With a wrong root the loops would find nothing and report no problem, so a nearly empty set
    // has to fail here.
    QVERIFY2(files.size() > 5, "the source tree was not found");
    // QDirIterator promises no order; sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end(), [](const SourceFile &a, const SourceFile &b) { return a.path < b.path; });

    // A class is usually declared in a header and its members defined in a .cpp file, so the bases
    // of all files are joined before any file is scanned. Lists are appended, so classes that
    // share a name in different files pool their bases instead of replacing one another.
    QHash<QString, QStringList> bases;
    for (const SourceFile &file : files) {
        const QHash<QString, QStringList> own = classBases(file.tokens);
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            bases[it.key()] += it.value();
    }
    const QSet<QString> qtClasses = qtDerivedClasses(bases);

    const QSet<QString> known(TranslationTable::keys().cbegin(), TranslationTable::keys().cend());
    QStringList problems;
    int found = 0;
    QList<QList<Token>> allTokens;
    for (const SourceFile &file : files)
        allTokens << file.tokens;
    // A function may be defined in one file and given its literal in another, so forwarders are
    // worked out from all the tokens at once.
    const KeyForwarders forwarders = keyForwarders(allTokens);
    for (const SourceFile &file : files) {
        const FileScan scan = scanTokens(file.tokens, qtClasses, forwarders);
        for (const KeyUse &use : scan.keys) {
            // Counts uses and not distinct keys; it only serves to prove below that the scan saw
            // something.
            ++found;
            if (!known.contains(use.key))
                problems
                    << QStringLiteral("%1:%2: no translation row for \"%3\"").arg(file.path).arg(use.line).arg(use.key);
        }
        for (const QtTrUse &use : scan.qtTr)
            problems << QStringLiteral("%1:%2: %3").arg(file.path).arg(use.line).arg(use.reason);
    }
    // These entries are checked by their Spanish text, because that text, and not the short key,
    // is what the table uses as its key.
    for (const QString &shortKey : QuorvaneI18n::keys()) {
        if (!known.contains(QuorvaneI18n::spanish(shortKey)))
            problems << QStringLiteral("QuorvaneI18n \"%1\": no translation row for \"%2\"")
                            .arg(shortKey, QuorvaneI18n::spanish(shortKey));
    }
    QVERIFY2(found > 0, "no translation call found in the sources");
    // One line per problem (a failure message alone would be cut short).
    for (const QString &problem : std::as_const(problems))
        qWarning().noquote() << problem;
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
}

void TstTranslationSources::scannerFindsBackendTexts()
{
    // The sample holds constants, a declaration that must yield nothing, a call after return, a
    // conditional and a text followed by arg.
    const QList<Token> tokens = tokenize(QStringLiteral(R"(
namespace msg {
inline constexpr const char *gone = "Ya no existe.";
}
const QString kBusy = QStringLiteral("Ocupado.");
void sendError(httplib::Response &res, int status, const QString &detail);
void route() {
    sendError(res, 409, QString::fromUtf8(msg::gone));
    return sendError(res, 423, kBusy);
    sendError(res, 400, ok ? QStringLiteral("Uno.") : QStringLiteral("Dos."));
    sendValidation(res, QStringLiteral("field"), QStringLiteral("Campo."));
    sendError(res, 429, QStringLiteral("Espera %1 s.").arg(seconds));
    notify(3, QStringLiteral("kind"), QStringLiteral("Título"), 5, true);
}
)"));
    // Constants are filed under their bare name, so msg::gone is looked up as "gone". Each name
    // maps to a list of texts.
    const QHash<QString, QStringList> constants = textConstants(tokens);
    QCOMPARE(constants.value(QStringLiteral("gone")), QStringList { QStringLiteral("Ya no existe.") });
    QCOMPARE(constants.value(QStringLiteral("kBusy")), QStringList { QStringLiteral("Ocupado.") });
    QStringList texts;
    // The number is the argument's position counted from 0: in sendError(res, 409, text) the text
    // is argument 2, as it is in sendValidation(res, field, text).
    for (const CallText &text : callTexts(tokens, { QStringLiteral("sendError"), QStringLiteral("sendValidation") },
             2, constants))
        texts << text.text;
    // Texts come in call order, both branches of the conditional are present, and %1 stays
    // unfilled because arg is not evaluated.
    QCOMPARE(texts,
        QStringList({ QStringLiteral("Ya no existe."), QStringLiteral("Ocupado."), QStringLiteral("Uno."),
            QStringLiteral("Dos."), QStringLiteral("Campo."), QStringLiteral("Espera %1 s.") }));
    const QList<CallText> titles = callTexts(tokens, { QStringLiteral("notify") }, 2, constants);
    QCOMPARE(titles.size(), 1);
    QCOMPARE(titles.first().text, QStringLiteral("Título"));
}

void TstTranslationSources::backendMessagesReachTheMemberTranslated()
{
    // Every refusal the development backend sends (it stands for the real one) and every notification title it
    // makes reaches the member in the interface language: a message without a row would end as the generic
    // "try again" text, in Spanish too.
    QList<std::pair<QString, QList<Token>>> files;
    QHash<QString, QStringList> shared; // the headers' constants, seen by every file
    // Only the folder itself is read, without its subfolders.
    for (QDirIterator it(sourcePath(QStringLiteral("devserver")), { QStringLiteral("*.cpp"), QStringLiteral("*.h") },
             QDir::Files);
         it.hasNext();) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<Token> tokens = tokenize(QString::fromUtf8(file.readAll()));
        if (it.fileName().endsWith(QLatin1String(".h"))) {
            const QHash<QString, QStringList> own = textConstants(tokens);
            // Appending keeps all the texts when two headers define the same name, so each of them
            // is checked.
            for (auto c = own.cbegin(); c != own.cend(); ++c)
                shared[c.key()].append(c.value());
        }
        // Headers are added as well, so calls made in inline code are scanned too.
        files.append({ it.fileInfo().fileName(), tokens });
    }
    // Answers to a path that no route serves are technical: they end as the generic text on purpose.
    const QSet<QString> technical { QStringLiteral("Not Found"), QStringLiteral("Error"),
        QStringLiteral("Internal Server Error") };
    QList<std::pair<QString, QString>> messages; // where, text
    QList<std::tuple<QString, QString, QString>> titles; // where, kind, title
    for (const auto &[name, tokens] : std::as_const(files)) {
        // A file's own constants hide the headers' of the same name.
        QHash<QString, QStringList> constants = textConstants(tokens);
        for (auto c = shared.cbegin(); c != shared.cend(); ++c) {
            if (!constants.contains(c.key()))
                constants.insert(c.key(), c.value());
        }
        for (const CallText &text : callTexts(
                 tokens, { QStringLiteral("sendError"), QStringLiteral("sendValidation") }, 2, constants)) {
            if (!technical.contains(text.text))
                messages.append({ name + u':' + QString::number(text.line), text.text });
        }
        // The two scans read arguments 1 and 2 of the same notify calls and are paired by index. A
        // title chosen by a conditional beside a single kind would give two texts against one and
        // shift the pairs after it; the size comparison stops there.
        const QList<CallText> kinds = callTexts(tokens, { QStringLiteral("notify") }, 1, constants);
        const QList<CallText> made = callTexts(tokens, { QStringLiteral("notify") }, 2, constants);
        QCOMPARE(kinds.size(), made.size());
        for (qsizetype i = 0; i < made.size(); ++i)
            titles.append({ name + u':' + QString::number(made[i].line), kinds[i].text, made[i].text });
    }
    // Lower bounds, so that a scanner that stops recognising the calls fails instead of passing
    // with little to check. Removing many messages from the backend means lowering them.
    QVERIFY2(messages.size() > 150, qPrintable(QString::number(messages.size())));
    QVERIFY2(titles.size() > 15, qPrintable(QString::number(titles.size())));

    // Stands for the numbers filled in at run time: "Espera %1 s." is tried as "Espera 30 s.".
    static const QRegularExpression argument(QStringLiteral("%[0-9]"));
    QStringList problems;
    // The language is shared state. No check that leaves the function early stands between here
    // and the restoring call, so the old value does come back.
    const QString saved = UiStrings::currentLanguage;
    for (const QString &language : TranslationTable::languages()) {
        UiStrings::setCurrentLanguage(language);
        // The fallback sentence in the language under test; a message that comes out as this one
        // was not recognised.
        const QString generic = UiStrings::lookup(language, QStringLiteral("Operación no completada. Vuelve a intentarlo."));
        for (const auto &[where, raw] : std::as_const(messages)) {
            const QString text = QString(raw).replace(argument, QStringLiteral("30"));
            const QString shown = UiStrings::serverError(text);
            // A translation may read as the Spanish text ("Indica un motivo" in Italian).
            const bool sameWords = UiStrings::lookup(language, text) == text && TranslationTable::keys().contains(text);
            // The generic sentence is a failure in any language. An unchanged text is one only
            // outside Spanish, and only if no row accounts for the equal wording.
            if (shown == generic || (language != QLatin1String("es") && shown == text && !sameWords))
                problems << QStringLiteral("%1 [%2] \"%3\" -> \"%4\"").arg(where, language, text, shown);
        }
        for (const auto &[where, kind, title] : std::as_const(titles)) {
            const QString shown
                = UiStrings::notice(QJsonObject { { QStringLiteral("title"), title }, { QStringLiteral("kind"), kind } });
            // An unchanged title is reported here, and the branch after it looks for Spanish words
            // left inside a title that did change, which comparing whole texts would miss.
            if (language != QLatin1String("es") && shown == title)
                problems << QStringLiteral("%1 [%2] title \"%3\" stays untranslated").arg(where, language, title);
            else if (shown.contains(QRegularExpression(QStringLiteral("\\b(completado|devuelta|averiado)\\b")))
                && language != QLatin1String("es"))
                problems << QStringLiteral("%1 [%2] title \"%3\" half translated: \"%4\"")
                                .arg(where, language, title, shown);
        }
    }
    UiStrings::setCurrentLanguage(saved);
    // Calls on one line that produce the same message would otherwise be listed more than once.
    problems.removeDuplicates();
    for (const QString &problem : std::as_const(problems))
        qWarning().noquote() << problem;
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
}

// No widget is created here, so a core application is enough and the test needs no display.
QTEST_GUILESS_MAIN(TstTranslationSources)
#include "tst_translation_sources.moc"
