#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace vme {

// Rewrites a style document so that labels prefer the feature's name in the label language and expressions asking
// for the user's locale ("resolved-locale") get that language. A label then reads "name:<language>", then
// "name_<language>", then whatever the style asked for.
//
// The input is never changed; the result is the input unchanged (an equal copy) when nothing needed rewriting.
nlohmann::ordered_json localizeStyle(const nlohmann::ordered_json &style, const QString &language);

// The rewritten form of one "text-field" value: token templates and zoom functions of templates become
// expressions, and the smallest parts that read a name are wrapped so that they prefer the translated name.
// A value that reads no name comes back exactly as written.
nlohmann::ordered_json localizeTextField(const nlohmann::ordered_json &value, const QString &language);

} // namespace vme
