#include "cache/byte_cache.h"

namespace vme {

ByteCache::~ByteCache() = default;

} // namespace vme
