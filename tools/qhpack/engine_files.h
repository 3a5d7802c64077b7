#pragma once

// Where the engine's files are for the packer's commands that run or ship a
// game: beside the packer, as in a folder an author unpacks, or in the build
// tree (build/tools/qhpack and build/app/).

#include <string>
#include <vector>

namespace qh::tools {

struct EngineFiles {
  std::string folder;              // where they were found
  std::string engine;              // the executable
  std::vector<std::string> files;  // the engine, its core archives, its libraries
};

// The engine's files, or "" in `problem` when found; else the problem
// (naming where they were looked for).
EngineFiles findEngineFiles(std::string& problem);

}  // namespace qh::tools
