#pragma once

// Reads a game author's "project.json" into the description the packer
// writes as "setup.dat".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/archive/project_writer.h"

namespace qh::tools {

// "" on success; otherwise a message naming the offending key, and `project`
// is unspecified. Keys it does not read are ignored, each with a warning
// naming the file and the key appended to `warnings` (when given).
std::string readProjectJson(const std::string& path, ProjectSource& project,
                            std::vector<std::string>* warnings = nullptr);

// The folder entries of `kind` are named behind once the project has started
// ("/" added, Material and Map folders moved as the engine moves them).
std::string startedFolderOf(const ProjectSource& project, std::string_view kind);

// A project folder made ready for packing: its "setup.dat" and where its
// scripts and sounds come from and go.
struct ProjectPack {
  std::string jsonPath;
  std::vector<std::string> warnings;  // naming project.json and the key
  std::string name;                   // the codename that runs it
  std::string startScript;
  std::string setupEntryName;  // logical
  std::vector<std::uint8_t> setupBytes;
  std::string scriptSourceFolder;  // the project folder + the Script section's folder
  std::string scriptEntryFolder;   // the Script kind's folder once started
  // The folders, once started, that Shapers, Painters and GPUscripts are
  // taken from (under the project folder) and named with.
  std::string shaperFolder, painterFolder, gpuScriptFolder;
  // Empty without an Image folder; else the project folder + that folder.
  std::string imageSourceFolder;
  std::string imageEntryFolder;         // the Image kind's folder once started
  std::vector<std::string> imageNames;  // resource names the Image section lists
  std::string loreSourceFolder;         // the project folder + the Lore section's folder
  std::string loreEntryFolder;          // the Lore kind's folder once started
  std::vector<std::string> languages;   // as project.json lists them
  std::string audioSourceFolder;        // empty without an Audio folder; else as for images
  std::string audioEntryFolder;         // the Audio kind's folder once started
  std::string fontSourceFolder;         // the project folder + the Font section's folder
  std::string fontEntryFolder;          // the Font kind's folder once started
  std::string mapSourceFolder;          // empty without a Map folder; else as for images
  std::string mapEntryFolder;           // the Map kind's folder once started
  std::string tilesetEntryFolder;       // the Tileset kind's folder once started
  // {kind, resource name} of every name the resource sections list.
  std::vector<std::pair<std::string, std::string>> namedResources;
};

// Reads `folder`/project.json; "" or the problem.
std::string readProjectPack(const std::string& folder, ProjectPack& pack);

// "" when the start Script and every name project.json lists for a kind the
// packer packs from its folder (Script, Audio, Image, Map, Font, Lore) has
// its file there; otherwise a refusal naming project.json, the kind (or
// key) and the name.
std::string checkNamedFiles(const ProjectPack& pack);

// A Font name project.json lists with the Font folder "": its file comes from
// the command line (`--font BASE FILE`), packed as the entry `entryName`
// (logical), which the engine looks the name up by.
struct FontFromArguments {
  std::string resource;  // as project.json lists it
  std::string base;      // up to its parameters: the NAME of --font
  std::string entryName;
};

// Those names (each entry once; the engine's own "*" names and unreadable
// ones aside); none when the project has a Font folder.
std::vector<FontFromArguments> fontsFromArguments(const ProjectPack& pack);

}  // namespace qh::tools
