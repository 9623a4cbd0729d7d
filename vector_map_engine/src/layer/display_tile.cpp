#include "layer/display_tile.h"

namespace vme {

const std::vector<std::uint32_t> &DisplayTile::noIds()
{
    static const std::vector<std::uint32_t> empty;
    return empty;
}

void DisplayTile::setImage(bool fade, QImage newImage, bool placeholder, bool pendingSymbols, const QDateTime &now)
{
    previousImage = QImage();
    if (placeholder || !fade || image.isNull() || newImage.isNull())
        image = QImage();
    else
        previousImage = image;
    image = std::move(newImage);
    placeholderImage = placeholder;
    symbolsPending = pendingSymbols;
    if (placeholder)
        state = TileState::loading;
    else if (!image.isNull())
        state = TileState::ready;
    else if (pendingSymbols)
        state = TileState::loading;
    else
        state = symbols.empty() ? TileState::empty : TileState::ready;
    if (placeholder)
        return;
    fadeStart = fade ? std::optional<QDateTime>(now) : std::nullopt;
}

void DisplayTile::setSymbols(TileSymbols newSymbols, std::vector<std::uint32_t> ids, bool placeholder)
{
    symbols = std::move(newSymbols);
    labelIds = std::move(ids);
    placeholderSymbols = placeholder;
    symbolsPending = false;
    if (!placeholderImage && state == TileState::loading)
        state = (image.isNull() && symbols.empty()) ? TileState::empty : TileState::ready;
}

void DisplayTile::dispose()
{
    cancelRetry();
    token->cancel();
    image = QImage();
    previousImage = QImage();
    symbols.clear();
    heatmap.reset();
    labelHits.clear();
    sources.reset();
    labelIds.clear();
    placeholderSymbols = false;
    symbolsPending = false;
    m_disposed = true;
}

} // namespace vme
