#pragma once

// Resource kinds: how the Resources of one kind are named in the archives,
// loaded, finished on the game thread and released.
//
// `resourceKinds` has no lock: it is written only before any load is queued
// (kind registration, the project's folders) and only read afterwards.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qh {

struct Resource;

// Builds the logical entry name from the base name (folder and name up to its
// parameters). Loader thread, no lock held.
using ResourceEntryNameFn = std::string (*)(std::string_view baseName, const Resource* resource);
// Opens and decodes the entry; null when nothing could be loaded. Loader thread,
// no lock held.
using ResourceLoadFn = void* (*)(const std::string& entryName, Resource* resource);
// Game thread, before publication; may receive null.
using ResourceFinishFn = void (*)(void* payload);
// Destroys a payload on the thread that unloads it; must accept null.
using ResourceReleaseFn = void (*)(void* payload);

std::string defaultEntryName(std::string_view baseName, const Resource* resource);
void* defaultKindLoad(const std::string& entryName, Resource* resource);
void defaultKindRelease(void* payload);

struct ResourceKind {
  std::string folder;  // empty, or ending in "/"
  ResourceEntryNameFn entryName = defaultEntryName;
  ResourceLoadFn load = defaultKindLoad;
  ResourceFinishFn finish = nullptr;
  ResourceReleaseFn release = defaultKindRelease;
};

extern std::map<std::string, ResourceKind, std::less<>> resourceKinds;

// Creates or overwrites a kind without a finish step; its folder becomes empty.
void registerResourceKind(std::string_view kindName, ResourceEntryNameFn entryName,
                          ResourceLoadFn load, ResourceReleaseFn release);
// Enters a kind with all five fields (the form a kind with a finish step uses).
void registerResourceKind(std::string_view kindName, ResourceKind kind);

// The registered kind, or one shared default record for a name nobody
// registered (never inserted: loaders may ask for misspelt kinds at any time).
const ResourceKind& findResourceKind(std::string_view kindName);

// The kinds in the fixed order used by project descriptions, Script
// dependency lists, file handles and Lore references. "Tileset" is not one.
inline constexpr std::array<std::string_view, 10> resourceKindTable = {
    "Script",  "Audio",  "Image", "Map",  "Material",
    "Painter", "Shaper", "Font",  "Lore", "GPUscript"};

}  // namespace qh
