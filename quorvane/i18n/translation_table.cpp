/*
 * Gives access to static translation data through Qt types. A row number links everything: the
 * same index selects a text in keys(), in each language's list() and in the plural forms. A
 * language is likewise an index, its position in languages(). The lists and the plural index are
 * built on first use and then shared by reference.
 */
#include "quorvane/i18n/translation_table.h"

#include <QtCore/QHash>

#include <array>
#include <string>

namespace quorvane::TranslationTable {

namespace detail {
// Defined in the generated translation_table_data.cpp; every list ends with nullptr.
extern const int rowCount;
extern const char16_t *const keyTexts[];
extern const char16_t *const *const languageTexts[];
extern const int pluralFormCount;
extern const PluralFormData pluralForms[];
} // namespace detail

namespace {

// Declared ahead because wrap() uses it before its definition.
QString fromStatic(const char16_t *text);

// Wraps the static UTF-16 data without copying it.
QStringList wrap(const char16_t *const *texts)
{
    QStringList out;
    out.reserve(detail::rowCount);
    // Reads exactly rowCount entries, so each list must hold at least that many; the closing
    // nullptr is not reached.
    for (int i = 0; i < detail::rowCount; ++i) {
        out << fromStatic(texts[i]);
    }
    return out;
}

QString fromStatic(const char16_t *text)
{
    // The string points into the given characters, so this is only for data that lives as long as
    // the program. The length is found by scanning to the terminating zero.
    return QString::fromRawData(
        reinterpret_cast<const QChar *>(text), qsizetype(std::char_traits<char16_t>::length(text)));
}

struct PluralIndex
{
    QHash<int, int> arguments; // row -> count placeholder
    QHash<QString, QString> forms; // "row|language|category" -> text
};

QString formKey(int row, int language, QStringView category)
{
    // Row 12, language 2 ("en") and category "few" give "12|2|few". The separators keep row 1 with
    // language 12 apart from row 11 with language 2.
    return QString::number(row) + u'|' + QString::number(language) + u'|' + category.toString();
}

const PluralIndex &pluralIndex()
{
    static const PluralIndex index = [] {
        PluralIndex out;
        for (int i = 0; i < detail::pluralFormCount; ++i) {
            const detail::PluralFormData &form = detail::pluralForms[i];
            // Runs once per form, so a row with several forms writes its argument repeatedly and
            // the last one stays.
            out.arguments.insert(form.row, form.argument);
            out.forms.insert(formKey(form.row, form.language, fromStatic(form.category)), fromStatic(form.text));
        }
        return out;
    }();
    return index;
}

} // namespace

int pluralArgument(int row)
{
    // -1 marks a row that has no plural forms; 0 remains usable as a real placeholder number.
    return pluralIndex().arguments.value(row, -1);
}

QString pluralForm(const QString &code, int row, QStringView category)
{
    const qsizetype language = languages().indexOf(code);
    if (language < 0)
        return QString();
    // A form missing from the data gives a null string, the same result as an unknown language
    // code.
    return pluralIndex().forms.value(formKey(row, int(language), category));
}

QList<QPair<int, QString>> pluralForms(const QString &code)
{
    QList<QPair<int, QString>> out;
    const qsizetype language = languages().indexOf(code);
    // An unknown code makes language -1, which ends the loop before its first pass. Scanning the
    // array instead of the hash keeps the forms in data order.
    for (int i = 0; i < detail::pluralFormCount && language >= 0; ++i) {
        if (detail::pluralForms[i].language == language)
            out.append({ detail::pluralForms[i].row, fromStatic(detail::pluralForms[i].text) });
    }
    return out;
}

const QStringList &keys()
{
    static const QStringList list = wrap(detail::keyTexts);
    return list;
}

const QStringList &languages()
{
    // The order is bound to the data: a position here selects the entry of languageTexts and is
    // compared with PluralFormData::language, so moving a code would return another language's
    // texts.
    static const QStringList codes = { QStringLiteral("es"), QStringLiteral("ro"), QStringLiteral("en"),
        QStringLiteral("fr"), QStringLiteral("it"), QStringLiteral("bg"), QStringLiteral("de"), QStringLiteral("pl") };
    return codes;
}

const QStringList &list(const QString &code)
{
    // The size must equal the number of codes in languages(), because the index found there is
    // used on this array unchecked. The first call wraps all eight lists, whichever language is
    // asked for.
    static const std::array<QStringList, 8> lists = [] {
        std::array<QStringList, 8> out;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = wrap(detail::languageTexts[i]);
        return out;
    }();
    // Static because the function returns a reference, which must stay valid for an unknown code
    // too.
    static const QStringList empty;
    const qsizetype index = languages().indexOf(code);
    return index < 0 ? empty : lists[size_t(index)];
}

} // namespace quorvane::TranslationTable
