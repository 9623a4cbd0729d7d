/*
 * Turns JSON text or a fixture file into ordered JSON and reads it into a theme, so that a test
 * can state one layer and check the typed result. readOne puts the layer into a list,
 * styleWithLayers puts the list into a style, and a ThemeReader reporting to the caller's logger
 * reads that.
 */
#pragma once

#include "style/layer_kinds.h"
#include "style/logger.h"
#include "style/theme.h"
#include "style/theme_reader.h"
#include "support/source_paths.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QString>
#include <QTest>

namespace theme_test {

inline nlohmann::ordered_json parseJson(const QString &text)
{
    return nlohmann::ordered_json::parse(text.toStdString());
}

inline nlohmann::ordered_json loadFixture(const QString &name)
{
    QFile file(quorvane::test::testDataPath(QStringLiteral("themes/")) + name);
    // qFatal ends the whole test run, so no test goes on with an empty document.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return nlohmann::ordered_json::parse(file.readAll().toStdString());
}

// A style with the given layers (a JSON list text).
inline nlohmann::ordered_json styleWithLayers(const QString &layers)
{
    return parseJson(QStringLiteral("{\"version\": 8, \"layers\": %1}").arg(layers));
}

// Reads a style of one layer and returns the theme; the logger collects the diagnostics.
inline std::shared_ptr<vme::Theme> readOne(const QString &layerJson, vme::CollectingLogger &logger)
{
    vme::ThemeReader reader(logger);
    return reader.read(styleWithLayers(QLatin1Char('[') + layerJson + QLatin1Char(']')), QStringLiteral("test"));
}

template<class T> const T *layerAs(const vme::Theme &theme, int index)
{
    if (index >= int(theme.layers.size()))
        return nullptr;
    // A layer of another kind gives null, just as an index past the end does.
    return dynamic_cast<const T *>(theme.layers[size_t(index)].get());
}

inline QString colorText(const vme::Color &c)
{
    // Channels are scaled and rounded, so 0.5 gives 127.5 and prints as 128.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(qRound(c.r * 255))
        .arg(qRound(c.g * 255))
        .arg(qRound(c.b * 255))
        .arg(qRound(c.a * 255));
}

} // namespace theme_test
