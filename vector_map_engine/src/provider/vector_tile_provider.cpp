/*
 * Defines the virtual destructor of the tile provider interface out of line.
 */
#include "provider/vector_tile_provider.h"

namespace vme {

VectorTileProvider::~VectorTileProvider() = default;

} // namespace vme
