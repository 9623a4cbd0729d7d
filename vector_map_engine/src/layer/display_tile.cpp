/*
 * Moves a display tile through loading, ready and empty as its image and labels arrive, in either
 * order. setImage and setSymbols each settle the state from what the other has left behind, and
 * dispose drops the tile's data after cancelling its pending work.
 */
#include "layer/display_tile.h"

namespace vme {

const LabelIds &DisplayTile::noIds()
{
    return LabelIdentityIndex::none;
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
    // A null image alone does not make the tile empty: while symbols are pending it stays loading,
    // and setSymbols settles it.
    if (placeholder)
        state = TileState::loading;
    else if (!image.isNull())
        state = TileState::ready;
    else if (pendingSymbols)
        state = TileState::loading;
    else
        state = symbolCount(symbols) == 0 ? TileState::empty : TileState::ready;
    if (placeholder)
        return;
    fadeStart = fade ? std::optional<QDateTime>(now) : std::nullopt;
}

void DisplayTile::setSymbols(TileSymbols newSymbols, LabelIds ids, bool placeholder)
{
    symbols = std::move(newSymbols);
    labelIds = std::move(ids);
    placeholderSymbols = placeholder;
    symbolsPending = false;
    // Under a placeholder image the tile stays loading even with its labels in; setImage has to
    // deliver the final image first.
    if (!placeholderImage && state == TileState::loading)
        state = (image.isNull() && symbolCount(symbols) == 0) ? TileState::empty : TileState::ready;
}

void DisplayTile::dispose()
{
    cancelRetry();
    token->cancel();
    image = QImage();
    previousImage = QImage();
    symbols.reset();
    heatmap.reset();
    labelHits.clear();
    sources.reset();
    labelIds.clear();
    placeholderSymbols = false;
    symbolsPending = false;
    m_disposed = true;
}

} // namespace vme
