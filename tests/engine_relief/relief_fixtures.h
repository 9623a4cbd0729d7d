/*
 * Builds paths under the relief test data, loads images from them and wraps layer arrays into
 * parsed themes.
 */
#pragma once

#include "style/logger.h"
#include "style/theme.h"
#include "style/theme_reader.h"
#include "support/source_paths.h"

#include <QFile>
#include <QImage>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>

namespace quorvane::test {

inline QString reliefData(const QString &name)
{
    return testDataPath(QStringLiteral("relief/")) + name;
}

inline QImage reliefImage(const QString &name)
{
    // An unreadable file yields a null QImage rather than an error.
    return QImage(reliefData(name));
}

// A theme of the given layers (a JSON array text).
inline std::shared_ptr<vme::Theme> reliefTheme(const QString &layers)
{
    const QString text = QStringLiteral("{\"version\": 8, \"layers\": %1}").arg(layers);
    // Malformed layer text makes parse throw before read is entered.
    return vme::ThemeReader(vme::Logger::discard()).read(nlohmann::ordered_json::parse(text.toStdString()));
}

} // namespace quorvane::test
