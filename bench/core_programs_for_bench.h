#pragma once

// The built-in programs of the build's c2.qha (beside the executable, found
// from the benchmark's own path), loaded straight through the kind loaders.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "resources/resource.h"
#include "resources/resource_services.h"

namespace qh::bench {

inline bool mountCoreArchive() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return !error && mountSource((self.parent_path().parent_path() / "app/c2.qha").string());
}

// The program and Material kinds, the built-in Materials' names, and two
// loader threads (shutdownResourceServices ends them).
inline void startMaterialServices() {
  registerPainterAndShaperKinds();
  registerMaterialKind();
  registerGpuScriptKind();
  registerBuiltinMaterials();
  startResourceServices(2);
}

// Loads a kind's program named `name` (a Painter's name with its parameters).
inline void* loadCoreProgram(std::string_view kind, const std::string& name) {
  Resource resource(std::string(kind), name, Json::Value());
  const std::string base = name.substr(0, name.find('{'));
  if (kind == "Shaper") return loadShaper(hashEntryName(shaperEntryText(base)), &resource);
  return loadPainter(hashEntryName(painterEntryText(base, name)), &resource);
}

// The 13 entries of c2.qha as {kind, name}.
inline std::vector<std::pair<std::string, std::string>> coreProgramNames() {
  const ShaperInterface uv{{"uv", {0, 0, 2, 1, {}}}};
  std::vector<std::pair<std::string, std::string>> names;
  for (const char* shaper : {"*Texture2D", "*Solid2D", "*PointsTexture2D", "*Points2D"})
    names.emplace_back("Shaper", shaper);
  for (const char* painter : {"*Texture", "*DyedTexture", "*PixelUpscale"})
    names.emplace_back("Painter", painterVariantName(painter, uv));
  for (const char* painter : {"*Solid", "*DyedSolid", "*Erase"}) {
    names.emplace_back("Painter", painterVariantName(painter, uv));
    names.emplace_back("Painter", painterVariantName(painter, {}));
  }
  return names;
}

}  // namespace qh::bench
