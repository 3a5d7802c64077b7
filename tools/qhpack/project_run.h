#pragma once

// qhpack --run DIR [--watch] [--stats]: the project in DIR packed into a run
// folder of its own (one per project, under the system's temporary folder)
// beside a copy of the engine and its core archives, and the engine started
// there on this terminal. With --watch every saved change under DIR packs
// again: a pack that fails leaves the game running; one that succeeds ends
// the game in order and starts the new one.

#include <functional>
#include <string>

namespace qh::tools {

struct ProjectRunOptions {
  std::string projectFolder;
  bool watch = false;
  bool stats = false;  // the engine prints its frame figures ([author] stats)
};

// Packs the project folder into the archive file: 0, else the packer has
// printed its refusal. The packer's own command serves.
using ProjectPacker =
    std::function<int(const std::string& archive, const std::string& projectFolder)>;

// The game's exit status (after the last game with --watch), or 1 when no
// game could start.
int runProject(const ProjectRunOptions& options, const ProjectPacker& pack);

}  // namespace qh::tools
