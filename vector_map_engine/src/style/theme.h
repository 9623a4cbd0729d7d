#pragma once

#include "style/color.h"
#include "style/theme_layer.h"
#include "style/value.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vme {

class GlobalStates;

using ThemeLayers = std::vector<std::unique_ptr<ThemeLayer>>;

// The compiled layers of one map style document, in drawing order. Built once by ThemeReader::read and not changed
// afterwards; consumers hold it through a shared pointer.
//
// Not thread-safe: its compiled properties keep per-property evaluation caches, so one theme is evaluated by one
// thread at a time. Every worker that evaluates style properties gets its own theme, compiled from the style
// document in its own memory; the tile preparation workers compile only the filters they get by filter id.
class Theme
{
public:
    Theme(QString id, ThemeLayers layers, std::shared_ptr<GlobalStates> globalStates = {});
    Theme(const Theme &) = delete;
    Theme &operator=(const Theme &) = delete;

    // Identifies the compiled style (and its label language).
    QString id;
    // The kept style layers in document order; hidden and unsupported layers are left out.
    ThemeLayers layers;
    // Present only when a kept layer reads a global-state value; themes compiled for different states of one
    // style document share one instance.
    std::shared_ptr<GlobalStates> globalStates;

    // Process-wide number of this theme object, never reused; key caches derived from a theme by it.
    std::uint64_t serial() const { return m_serial; }

    // The colour of the first background layer that draws at the style zoom, its alpha multiplied by its opacity
    // clamped to [0, 1]; none without such a layer or when it draws a pattern.
    std::optional<Color> backgroundColor(double zoom) const;

private:
    std::uint64_t m_serial;
};

// The global-state defaults of one style, and the themes compiled for its states.
class GlobalStates : public std::enable_shared_from_this<GlobalStates>
{
public:
    GlobalStates(QString id, ValueMap defaults);

    // The Theme::id of the style.
    QString id;
    // The default value of every global-state key the style declares.
    ValueMap defaults;
    // The themes compiled for a state, by key() of the state's values. The themes own this object, not the
    // other way round: an entry answers nothing once its theme is gone.
    std::map<QString, std::weak_ptr<Theme>> themes;

    // Makes the theme of these layers for the default state, enters it in `themes` under key(defaults) (replacing
    // an earlier entry) and returns it. The object must be owned by a shared pointer.
    std::shared_ptr<Theme> adopt(ThemeLayers layers);

    // The canonical text of a state: sorted(state) as compact JSON; a value JSON cannot hold is written as its
    // plain text form in a JSON string.
    static QString key(const ValueMap &state);
    // Maps get their keys in ascending code-unit order, at every depth; lists keep their order.
    static Value sorted(const Value &value);
};

} // namespace vme
