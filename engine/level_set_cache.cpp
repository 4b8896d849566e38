#include "engine/level_set_cache.h"

namespace quelto {

LevelSetSampleCache& LevelSetSampleCache::for_this_thread() {
  // Zero-initialised: every entry starts empty.
  static thread_local LevelSetSampleCache cache;
  return cache;
}

}  // namespace quelto
