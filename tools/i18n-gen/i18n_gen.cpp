// quorvane-i18n-gen: turns the translation files (JSON arrays of rows with one text per language) into the
// C++ source of the translation table: the key list sorted by UTF-16 code units and one index-aligned list per
// language, as static data.
//
// Usage: quorvane-i18n-gen --output FILE.cpp INPUT.json...
//
// The build fails (non-zero exit, one message per problem) on a row without a key, a missing or empty text,
// an unknown field, or the same key given twice with different texts.

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QSaveFile>
#include <QtCore/QStringList>

#include <algorithm>
#include <cstdio>

namespace {

// Order of the language lists in the generated table; "es" defaults to the key.
const QStringList kLanguages = { QStringLiteral("es"), QStringLiteral("ro"), QStringLiteral("en"), QStringLiteral("fr"),
    QStringLiteral("it"), QStringLiteral("bg"), QStringLiteral("de"), QStringLiteral("pl") };

// The plural categories a language may have, as the locale data names them.
const QStringList kPluralCategories = { QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two"),
    QStringLiteral("few"), QStringLiteral("many"), QStringLiteral("other") };

struct PluralForm
{
    int language = 0; // index in kLanguages
    QString category;
    QString text;
};

struct Row
{
    QString key;
    QStringList texts; // index-aligned with kLanguages
    QString origin; // file:index, for messages
    int pluralArgument = -1; // the count's placeholder number; -1 when the row has no plural forms
    QList<PluralForm> plurals;
};

// The placeholder numbers of a text, as a sorted set.
QList<int> placeholderSet(const QString &text)
{
    QList<int> out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'{')
            continue;
        qsizetype j = i + 1;
        int number = 0;
        while (j < text.size() && text[j].isDigit() && j - i <= 9)
            number = number * 10 + text[j++].digitValue();
        if (j > i + 1 && j < text.size() && text[j] == u'}' && !out.contains(number))
            out << number;
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool utf16Less(const QString &a, const QString &b)
{
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

void report(const QString &message)
{
    std::fprintf(stderr, "quorvane-i18n-gen: %s\n", message.toUtf8().constData());
}

// A C++ narrow string literal holding the UTF-8 of text, to be prefixed with u8/u.
QByteArray cppLiteral(const QString &text)
{
    QByteArray out = "u\"";
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            // Octal escapes take at most three digits, so the next character can never extend them.
            out += QByteArray("\\") + QByteArray::number(u, 8).rightJustified(3, '0');
        } else if (c == '?') {
            out += "\\?"; // keep "??x" sequences harmless to any reader of the file
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString output;
    QStringList inputs;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--output") && i + 1 < args.size())
            output = args[++i];
        else
            inputs << args[i];
    }
    if (output.isEmpty() || inputs.isEmpty()) {
        report(QStringLiteral("usage: quorvane-i18n-gen --output FILE.cpp INPUT.json..."));
        return 2;
    }
    inputs.sort(); // the same table whatever order the build lists the files in

    QMap<QString, Row> rows; // only for lookup; the final order is established below
    int errors = 0;
    auto fail = [&errors](const QString &message) {
        report(message);
        ++errors;
    };

    for (const QString &path : inputs) {
        const QString name = QFileInfo(path).fileName();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
            continue;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            fail(QStringLiteral("%1: invalid JSON at offset %2: %3")
                     .arg(name)
                     .arg(parseError.offset)
                     .arg(parseError.errorString()));
            continue;
        }
        if (!doc.isArray()) {
            fail(QStringLiteral("%1: the file must hold a JSON array of rows").arg(name));
            continue;
        }
        const QJsonArray array = doc.array();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString where = QStringLiteral("%1[%2]").arg(name).arg(i);
            if (!array[i].isObject()) {
                fail(QStringLiteral("%1: a row must be an object").arg(where));
                continue;
            }
            const QJsonObject object = array[i].toObject();
            const QJsonValue keyValue = object.value(QLatin1String("key"));
            if (!keyValue.isString() || keyValue.toString().isEmpty()) {
                fail(QStringLiteral("%1: missing or empty \"key\"").arg(where));
                continue;
            }
            Row row;
            row.key = keyValue.toString();
            row.origin = where;
            const QString label = QStringLiteral("%1 (\"%2\")").arg(where, row.key);
            bool rowOk = true;
            if (row.key.contains(QChar(0))) {
                fail(QStringLiteral("%1: the key contains a NUL character").arg(label));
                rowOk = false;
            }
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it.key() != QLatin1String("key") && it.key() != QLatin1String("plural")
                    && !kLanguages.contains(it.key())) {
                    fail(QStringLiteral("%1: unknown field \"%2\"").arg(label, it.key()));
                    rowOk = false;
                }
            }
            for (const QString &language : kLanguages) {
                const QJsonValue value = object.value(language);
                if (value.isUndefined() && language == QLatin1String("es")) {
                    row.texts << row.key;
                    continue;
                }
                if (!value.isString()) {
                    fail(QStringLiteral("%1: missing text for \"%2\"").arg(label, language));
                    rowOk = false;
                    row.texts << QString();
                    continue;
                }
                const QString text = value.toString();
                if (text.trimmed().isEmpty() || text.contains(QChar(0))) {
                    fail(QStringLiteral("%1: empty or invalid text for \"%2\"").arg(label, language));
                    rowOk = false;
                }
                row.texts << text;
            }
            // Plural forms: {"arg": N (default 0), "<language>": {"<category>": text, ...}, ...}.
            const QJsonValue pluralValue = object.value(QLatin1String("plural"));
            if (!pluralValue.isUndefined()) {
                const QJsonObject plural = pluralValue.toObject();
                if (!pluralValue.isObject() || plural.isEmpty()) {
                    fail(QStringLiteral("%1: \"plural\" must be an object of plural forms").arg(label));
                    rowOk = false;
                }
                row.pluralArgument = plural.value(QLatin1String("arg")).toInt(0);
                if (!placeholderSet(row.key).contains(row.pluralArgument)) {
                    fail(QStringLiteral("%1: the plural count {%2} is not a placeholder of the key")
                             .arg(label)
                             .arg(row.pluralArgument));
                    rowOk = false;
                }
                for (auto it = plural.begin(); it != plural.end(); ++it) {
                    if (it.key() == QLatin1String("arg"))
                        continue;
                    const int language = int(kLanguages.indexOf(it.key()));
                    if (language < 0 || !it.value().isObject()) {
                        fail(QStringLiteral("%1: unknown plural language \"%2\"").arg(label, it.key()));
                        rowOk = false;
                        continue;
                    }
                    const QJsonObject forms = it.value().toObject();
                    for (auto form = forms.begin(); form != forms.end(); ++form) {
                        const QString text = form.value().toString();
                        if (!kPluralCategories.contains(form.key())) {
                            fail(QStringLiteral("%1: unknown plural category \"%2\"").arg(label, form.key()));
                            rowOk = false;
                        } else if (!form.value().isString() || text.trimmed().isEmpty()) {
                            fail(QStringLiteral("%1: empty plural form %2/%3").arg(label, it.key(), form.key()));
                            rowOk = false;
                        } else if (placeholderSet(text) != placeholderSet(row.key)) {
                            fail(QStringLiteral("%1: the plural form %2/%3 has other placeholders than the key")
                                     .arg(label, it.key(), form.key()));
                            rowOk = false;
                        }
                        row.plurals.append({ language, form.key(), text });
                    }
                }
            }
            if (!rowOk)
                continue;
            const auto existing = rows.constFind(row.key);
            if (existing != rows.constEnd()) {
                if (existing->texts != row.texts || !row.plurals.isEmpty() || !existing->plurals.isEmpty()) {
                    fail(QStringLiteral("%1: key \"%2\" already given with different texts at %3")
                             .arg(where, row.key, existing->origin));
                }
                continue;
            }
            rows.insert(row.key, row);
        }
    }
    if (errors > 0) {
        report(QStringLiteral("%1 problem(s) in the translation files").arg(errors));
        return 1;
    }

    QList<Row> sorted = rows.values();
    std::sort(sorted.begin(), sorted.end(), [](const Row &a, const Row &b) { return utf16Less(a.key, b.key); });

    QByteArray code;
    code += "// Generated by quorvane-i18n-gen from assets/i18n/*.json. Do not edit.\n";
    code += "// NOLINTBEGIN\n";
    code += "#include \"quorvane/i18n/translation_table.h\"\n\n";
    code += "namespace quorvane::TranslationTable::detail {\n\n";
    code += "extern const int rowCount;\n";
    code += "extern const char16_t *const keyTexts[];\n";
    code += "extern const char16_t *const *const languageTexts[];\n\n";
    code += "const int rowCount = " + QByteArray::number(sorted.size()) + ";\n\n";
    code += "const char16_t *const keyTexts[] = {\n";
    for (const Row &row : sorted)
        code += "    " + cppLiteral(row.key) + ",\n";
    code += "    nullptr,\n};\n\n";
    for (int l = 0; l < kLanguages.size(); ++l) {
        code += "static const char16_t *const texts_" + kLanguages[l].toLatin1() + "[] = {\n";
        for (const Row &row : sorted)
            code += "    " + cppLiteral(row.texts[l]) + ",\n";
        code += "    nullptr,\n};\n\n";
    }
    code += "const char16_t *const *const languageTexts[] = {";
    for (int l = 0; l < kLanguages.size(); ++l)
        code += (l ? ", texts_" : "texts_") + kLanguages[l].toLatin1();
    code += "};\n\n";
    // Plural forms, in row order: row index, count placeholder, language index, category, text.
    QByteArray forms;
    int formCount = 0;
    for (int r = 0; r < sorted.size(); ++r) {
        for (const PluralForm &form : std::as_const(sorted[r].plurals)) {
            forms += "    { " + QByteArray::number(r) + ", " + QByteArray::number(sorted[r].pluralArgument) + ", "
                + QByteArray::number(form.language) + ", " + cppLiteral(form.category) + ", " + cppLiteral(form.text)
                + " },\n";
            ++formCount;
        }
    }
    code += "extern const int pluralFormCount;\n";
    code += "extern const PluralFormData pluralForms[];\n";
    code += "const int pluralFormCount = " + QByteArray::number(formCount) + ";\n";
    code += "const PluralFormData pluralForms[] = {\n" + forms + "    { -1, 0, 0, nullptr, nullptr },\n};\n\n";
    code += "} // namespace quorvane::TranslationTable::detail\n// NOLINTEND\n";

    // Leave an unchanged file untouched so that nothing downstream rebuilds.
    QFile current(output);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == code)
        return 0;
    current.close();
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly) || out.write(code) != code.size() || !out.commit()) {
        report(QStringLiteral("%1: cannot write: %2").arg(output, out.errorString()));
        return 1;
    }
    return 0;
}
