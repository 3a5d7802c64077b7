/*
 * Holds the per-kind functions that loading looks up by kind name. Unregistered names share a
 * record of do-nothing defaults, so entryName, load and release can be called without a null test,
 * while finish may be null.
 */
#include "resources/resource_kind.h"

namespace qh {

std::map<std::string, ResourceKind, std::less<>> resourceKinds;

std::string defaultEntryName(std::string_view, const Resource*) { return {}; }
void* defaultKindLoad(const std::string&, Resource*) { return nullptr; }
void defaultKindRelease(void*) {}

void registerResourceKind(std::string_view kindName, ResourceEntryNameFn entryName,
                          ResourceLoadFn load, ResourceReleaseFn release) {
  // The null finish makes loadResource publish the payload at once, on the loading thread.
  registerResourceKind(kindName, ResourceKind{{}, entryName, load, nullptr, release});
}

void registerResourceKind(std::string_view kindName, ResourceKind kind) {
  // Assigning in place keeps references returned earlier by findResourceKind valid.
  if (auto it = resourceKinds.find(kindName); it != resourceKinds.end())
    it->second = std::move(kind);
  else
    resourceKinds.emplace(std::string(kindName), std::move(kind));
}

const ResourceKind& findResourceKind(std::string_view kindName) {
  static const ResourceKind unregisteredKind;
  if (auto it = resourceKinds.find(kindName); it != resourceKinds.end()) return it->second;
  return unregisteredKind;
}

}  // namespace qh
