#pragma once

#include "style/compiled_props.h"
#include "style/theme_layer.h"

#include <optional>
#include <vector>

namespace vme {

// The eight layer kinds and their compiled properties, in record order. Optional fields hold none when the style
// leaves the property out; every other field always holds a compiled property whose default is the one noted.
// Colours: black is opaque black, transparent is black with alpha 0.

// "background": a colour or pattern over the whole tile.
class BackgroundThemeLayer : public ThemeLayer
{
public:
    BackgroundThemeLayer() : ThemeLayer(ThemeLayerType::Background) { }

    ColorProp color; // "background-color", black
    DoubleProp opacity; // "background-opacity", 1
    std::optional<StringProp> pattern; // "background-pattern", ""
};

// "fill" and "fill-extrusion" (drawn flat as a fill, marked by `extrusion`).
class FillThemeLayer : public ThemeLayer
{
public:
    FillThemeLayer() : ThemeLayer(ThemeLayerType::Fill) { }

    ColorProp color; // <type>-color, black
    DoubleProp opacity; // <type>-opacity, 1
    std::optional<ColorProp> outlineColor; // "fill-outline-color", transparent; none for fill-extrusion
    bool antialias = true; // "fill-antialias"; false only for the boolean false
    std::optional<StringProp> pattern; // <type>-pattern, ""
    bool extrusion = false; // type "fill-extrusion"
    std::optional<NumListProp> translate; // <type>-translate, [0, 0]
    std::optional<DoubleProp> sortKey; // "fill-sort-key", 0, not interpolated; none for fill-extrusion
};

// "line".
class LineThemeLayer : public ThemeLayer
{
public:
    LineThemeLayer() : ThemeLayer(ThemeLayerType::Line) { }

    ColorProp color; // "line-color", black
    DoubleProp width; // "line-width", 1
    DoubleProp opacity; // "line-opacity", 1
    DoubleProp gapWidth; // "line-gap-width", 0
    std::optional<NumListProp> dasharray; // "line-dasharray", [], not interpolated, any length
    StringProp cap; // "line-cap", "butt"
    StringProp join; // "line-join", "miter"
    std::optional<StringProp> pattern; // "line-pattern", ""
    std::optional<NumListProp> translate; // "line-translate", [0, 0]
    std::optional<DoubleProp> offset; // "line-offset", 0
    std::optional<DoubleProp> blur; // "line-blur", 0
    std::optional<DoubleProp> miterLimit; // "line-miter-limit", 2
    std::optional<DoubleProp> sortKey; // "line-sort-key", 0, not interpolated
};

// "circle".
class CircleThemeLayer : public ThemeLayer
{
public:
    CircleThemeLayer() : ThemeLayer(ThemeLayerType::Circle) { }

    DoubleProp radius; // "circle-radius", 5
    ColorProp color; // "circle-color", black
    DoubleProp opacity; // "circle-opacity", 1
    ColorProp strokeColor; // "circle-stroke-color", black
    DoubleProp strokeWidth; // "circle-stroke-width", 0
    DoubleProp strokeOpacity; // "circle-stroke-opacity", 1
    std::optional<DoubleProp> blur; // "circle-blur", 0
    std::optional<NumListProp> translate; // "circle-translate", [0, 0]
    std::optional<DoubleProp> sortKey; // "circle-sort-key", 0, not interpolated
};

// "symbol": texts and icons. Text is always laid out horizontally ("text-writing-mode" is not supported).
class SymbolThemeLayer : public ThemeLayer
{
public:
    SymbolThemeLayer() : ThemeLayer(ThemeLayerType::Symbol) { }

    StringProp placement; // "symbol-placement", "point"
    DoubleProp sortKey; // "symbol-sort-key", 0, not interpolated
    DoubleProp spacing; // "symbol-spacing", 250
    StringProp textField; // "text-field", "" (token templates resolved)
    DoubleProp textSize; // "text-size", 16
    StringListProp textFont; // "text-font", ["Open Sans Regular"]
    DoubleProp textMaxWidth; // "text-max-width", 10
    DoubleProp textLetterSpacing; // "text-letter-spacing", 0
    StringProp textTransform; // "text-transform", "none"
    StringProp textAnchor; // "text-anchor", "center"
    std::optional<StringListProp> textVariableAnchor; // "text-variable-anchor", []
    DoubleProp textRadialOffset; // "text-radial-offset", 0
    NumListProp textOffset; // "text-offset", [0, 0]
    DoubleProp textPadding; // "text-padding", 2
    BoolProp textAllowOverlap; // "text-allow-overlap", false
    BoolProp textOptional; // "text-optional", false
    DoubleProp textMaxAngle; // "text-max-angle", 45
    BoolProp textKeepUpright; // "text-keep-upright", true
    StringProp textRotationAlignment; // "text-rotation-alignment", "auto"
    std::optional<StringProp> iconImage; // "icon-image", ""
    DoubleProp iconSize; // "icon-size", 1
    StringProp iconAnchor; // "icon-anchor", "center"
    NumListProp iconOffset; // "icon-offset", [0, 0]
    BoolProp iconAllowOverlap; // "icon-allow-overlap", false
    DoubleProp iconRotate; // "icon-rotate", 0
    StringProp iconRotationAlignment; // "icon-rotation-alignment", "auto"
    StringProp textJustify; // "text-justify", "center"
    DoubleProp textLineHeight; // "text-line-height", 1.2
    DoubleProp textRotate; // "text-rotate", 0
    std::optional<AnchorOffsetsProp> textVariableAnchorOffset; // "text-variable-anchor-offset"
    BoolProp textIgnorePlacement; // "text-ignore-placement", false
    BoolProp iconIgnorePlacement; // "icon-ignore-placement", false
    std::optional<StringProp> textOverlap; // "text-overlap", "never"
    std::optional<StringProp> iconOverlap; // "icon-overlap", "never"
    BoolProp iconOptional; // "icon-optional", false
    NumListProp iconPadding; // "icon-padding", [2]
    StringProp iconTextFit; // "icon-text-fit", "none"
    NumListProp iconTextFitPadding; // "icon-text-fit-padding", [0, 0, 0, 0]
    BoolProp iconKeepUpright; // "icon-keep-upright", false
    StringProp zOrder; // "symbol-z-order", "auto"
    BoolProp avoidEdges; // "symbol-avoid-edges", false
    ColorProp textColor; // "text-color", black
    ColorProp textHaloColor; // "text-halo-color", transparent
    DoubleProp textHaloWidth; // "text-halo-width", 0
    DoubleProp textHaloBlur; // "text-halo-blur", 0
    DoubleProp textOpacity; // "text-opacity", 1
    NumListProp textTranslate; // "text-translate", [0, 0]
    StringProp textTranslateAnchor; // "text-translate-anchor", "map"
    NumListProp iconTranslate; // "icon-translate", [0, 0]
    StringProp iconTranslateAnchor; // "icon-translate-anchor", "map"
    DoubleProp iconOpacity; // "icon-opacity", 1
    ColorProp iconColor; // "icon-color", black
    ColorProp iconHaloColor; // "icon-halo-color", transparent
    DoubleProp iconHaloWidth; // "icon-halo-width", 0
    DoubleProp iconHaloBlur; // "icon-halo-blur", 0
};

// "raster".
class RasterThemeLayer : public ThemeLayer
{
public:
    RasterThemeLayer() : ThemeLayer(ThemeLayerType::Raster) { }

    DoubleProp opacity; // "raster-opacity", 1
    DoubleProp brightnessMin; // "raster-brightness-min", 0
    DoubleProp brightnessMax; // "raster-brightness-max", 1
    DoubleProp contrast; // "raster-contrast", 0
    DoubleProp saturation; // "raster-saturation", 0
    DoubleProp hueRotate; // "raster-hue-rotate", 0
    std::optional<StringProp> resampling; // "resampling", else "raster-resampling"; "linear"
};

// "hillshade": shading of elevation tiles. The light lists are kept whole; the renderer uses the first four.
class HillshadeThemeLayer : public ThemeLayer
{
public:
    HillshadeThemeLayer() : ThemeLayer(ThemeLayerType::Hillshade) { }

    StringProp method; // "hillshade-method", "standard"
    std::vector<DoubleProp> directions; // "hillshade-illumination-direction", [335]
    std::vector<DoubleProp> altitudes; // "hillshade-illumination-altitude", [45]
    DoubleProp exaggeration; // "hillshade-exaggeration", 0.5
    std::vector<ColorProp> shadowColors; // "hillshade-shadow-color", [black]
    std::vector<ColorProp> highlightColors; // "hillshade-highlight-color", [white]
    ColorProp accentColor; // "hillshade-accent-color", black
    StringProp resampling; // "resampling", "linear"

    // The most light sources the renderer draws.
    static constexpr int maxLights = 4;
};

// "heatmap": point density.
class HeatmapThemeLayer : public ThemeLayer
{
public:
    HeatmapThemeLayer() : ThemeLayer(ThemeLayerType::Heatmap) { }

    DoubleProp radius; // "heatmap-radius", 30
    DoubleProp weight; // "heatmap-weight", 1
    DoubleProp intensity; // "heatmap-intensity", 1
    ColorProp color; // "heatmap-color", transparent; the default ramp when absent
    DoubleProp opacity; // "heatmap-opacity", 1
    bool weightReadsZoom = false;
    bool radiusReadsZoom = false;
};

} // namespace vme
