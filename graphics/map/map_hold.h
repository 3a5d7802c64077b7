#pragma once

// One reference on a Map held for the length of a Lua call, and its payload
// read once under the Map's mutex. A MapData is immutable once published and
// stays while a reference is held, so tables, handles and shapes are built
// from it without the mutex: making Lua values under a Resource's mutex
// could run a handle's finaliser, which takes the reference mutex. RAII,
// since Lua errors unwind through the builders.

#include <mutex>

#include "graphics/map/map_data.h"
#include "resources/resource.h"

namespace qh {

class MapHold {
 public:
  explicit MapHold(Resource* map) : map_(map), held_(acquireResourceReference(map)) {
    std::lock_guard lock(map->mutex);
    data_ = static_cast<const MapData*>(map->payload);
  }
  ~MapHold() {
    if (held_) dropResourceReference(map_);
  }
  MapHold(const MapHold&) = delete;
  MapHold& operator=(const MapHold&) = delete;

  // None while the map is not loaded (or could not be).
  const MapData* data() const { return data_; }

 private:
  Resource* map_;
  bool held_;
  const MapData* data_ = nullptr;
};

}  // namespace qh
