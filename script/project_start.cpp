#include <string_view>

#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "resources/resource_kind.h"
#include "resources/resource_loading.h"
#include "resources/resource_name.h"
#include "script/languages.h"
#include "script/lua_environment.h"
#include "script/project.h"
#include "script/project_folders.h"

namespace qh {
namespace {

// Keeps the start Script's handle referenced in its list, then waits in a
// blob of its own until everything queued is loaded and finished, and hands
// over to the start Script's blob.
constexpr std::string_view kStartChunk = R"(local keep = {...}
local started = false
local waiting = {}
function waiting:Update()
  if started or not areResourcesReady() then return end
  started = true
  deactivateBlob(self)
  activateBlob(makeScriptBlob(keep[1]))
end
activateBlob(waiting)
)";

void setKindFolder(std::string_view kindName, const std::string& folder) {
  // Only registered kinds: an unknown name must not become a kind.
  if (auto kind = resourceKinds.find(kindName); kind != resourceKinds.end())
    kind->second.folder = folder;
}

void applyFolders(const Project& project) {
  // A Tileset folder is set only from a non-empty Map folder.
  const auto folders = startedKindFolders(project.folders);
  for (std::size_t i = 0; i < folders.size(); ++i)
    if (i < resourceKindTable.size() || !folders[i].second.empty())
      setKindFolder(folders[i].first, folders[i].second);
}

void setGlobalString(lua_State* L, const char* name, const std::string& value) {
  lua_pushlstring(L, value.data(), value.size());
  lua_setglobal(L, name);
}

}  // namespace

void startProject(lua_State* L, Project* project) {
  currentProject = project;
  if (!project) return;
  // Kind folders have no lock: they may change only while nothing loads, which
  // holds here because nothing has been queued yet. (Loaders that are still
  // starting up need not be waiting yet, so this is not asserted.)
  applyFolders(*project);
  registerResourceNames(project->resources);
  setLanguageList(std::move(project->languages));
  project->languages.clear();
  setGlobalString(L, "PROJECT_TITLE", project->title);
  setGlobalString(L, "PROJECT_AUTHOR", project->author);
  setGlobalString(L, "PROJECT_YEAR", project->year);
  setGlobalString(L, "PROJECT_VERSION", project->version);
  pushResourceHandle(L, getResource("Script", project->startScript));
  runEngineChunk(L, kStartChunk.data(), kStartChunk.size(), "QHE Start Game", 1, 0);
}

}  // namespace qh
