#pragma once

// The project description: what a game says about itself in its "setup.dat"
// entry, read once at start-up and applied by startProject.

#include <lua.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/data_schema.h"

namespace qh {

struct Resource;

struct Project {
  Project() = default;
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;
  // Brings outstanding save-data work to an end before the schemas go.
  ~Project();

  std::string title, author, year, version;
  std::string name;  // the name loadProject was given
  std::string startScript;
  std::int32_t gameWidth = 0, gameHeight = 0;
  std::int32_t windowWidth = 0, windowHeight = 0;
  std::int32_t minWindowWidth = 0, minWindowHeight = 0;
  std::int32_t maxWindowWidth = 0, maxWindowHeight = 0;
  std::uint8_t resizable = 0;
  std::uint8_t lockGameSize = 0;
  DataSchemaMap schemas;
  // Every section entry in file order; no references are held.
  std::vector<std::pair<Resource*, std::string>> resources;
  std::array<std::string, 10> folders;  // resource kind table order
  std::vector<std::string> languages;
};

// The running project; set by startProject, cleared by the shutdown before the
// record is destroyed.
extern Project* currentProject;

// Reads the project description of `projectName` on the main thread. On
// failure returns null with `error` set to "Out of memory.", "Could not open
// game file(s)." or "Data corruption."; logs nothing. Resources named by the
// sections are created (never loaded, never referenced) and stay on failure.
std::unique_ptr<Project> loadProject(std::string_view projectName, std::string& error);

// The reading behind loadProject, over any reader: false when the entry is
// corrupt. Fills `project` as far as it got.
bool readProjectDescription(BitReader& reader, Project& project);

// Applies `project` on the main thread once the services are up and before the
// game thread starts: kind folders, registered names, languages, the PROJECT_*
// globals and the start Script's waiting blob. A null project only clears
// currentProject.
void startProject(lua_State* L, Project* project);

// Runs the save-data job pass without a Lua state until no job thread runs:
// the drain installed through installDataJobHooks (script/data_job_hooks.h),
// or nothing.
void drainDataJobs();

}  // namespace qh
