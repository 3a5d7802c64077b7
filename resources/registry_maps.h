#pragma once

// The registry's maps, shared by the files of the registry (names, teardown).
// Everyone else goes through getResource.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "resources/resource.h"

namespace qh {

// Keys compare the kind name first, then the name, bytewise; lookups take
// views so that finding a record copies nothing.
using ResourceKey = std::pair<std::string, std::string>;
using ResourceKeyView = std::pair<std::string_view, std::string_view>;

struct ResourceKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    const int kindOrder = std::string_view(a.first).compare(b.first);
    return kindOrder != 0 ? kindOrder < 0 : std::string_view(a.second) < std::string_view(b.second);
  }
};

// Guarded by registryMutex.
extern std::map<ResourceKey, Resource*, ResourceKeyLess> registeredResources;
// Owns every record; guarded by registryMutex.
extern std::map<ResourceKey, std::unique_ptr<Resource>, ResourceKeyLess> normalisedResources;

}  // namespace qh
