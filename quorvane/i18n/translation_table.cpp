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
} // namespace detail

namespace {

// Wraps the static UTF-16 data without copying it.
QStringList wrap(const char16_t *const *texts)
{
    QStringList out;
    out.reserve(detail::rowCount);
    for (int i = 0; i < detail::rowCount; ++i) {
        const char16_t *text = texts[i];
        out << QString::fromRawData(
            reinterpret_cast<const QChar *>(text), qsizetype(std::char_traits<char16_t>::length(text)));
    }
    return out;
}

} // namespace

const QStringList &keys()
{
    static const QStringList list = wrap(detail::keyTexts);
    return list;
}

const QStringList &languages()
{
    static const QStringList codes = { QStringLiteral("es"), QStringLiteral("ro"), QStringLiteral("en"),
        QStringLiteral("fr"), QStringLiteral("it"), QStringLiteral("bg"), QStringLiteral("de"), QStringLiteral("pl") };
    return codes;
}

const QStringList &list(const QString &code)
{
    static const std::array<QStringList, 8> lists = [] {
        std::array<QStringList, 8> out;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = wrap(detail::languageTexts[i]);
        return out;
    }();
    static const QStringList empty;
    const qsizetype index = languages().indexOf(code);
    return index < 0 ? empty : lists[size_t(index)];
}

} // namespace quorvane::TranslationTable
