#pragma once

// qhpack --ship: a game's folder for players of one system, and an archive of
// it to hand out. The game is packed by the packer's own pack (as `qhpack
// arch.qha OPTIONS... --project DIR`), then put beside the engine's files
// for that system.

#include <string>
#include <vector>

namespace qh::tools {

// The packer's pack: `output` packed from `args` as on its command line;
// its exit status.
using PackCommand = int (*)(const std::string& output, const std::vector<std::string>& args);

// `args`: "--ship" DIR OUTPUT [--for windows|linux] [--engine FOLDER]
// [PACK OPTIONS...]. Makes OUTPUT/NAME-SYSTEM/ and OUTPUT/NAME-windows.zip or
// OUTPUT/NAME-linux.tar.gz (NAME: the project's name); the exit status.
int ship(const std::vector<std::string>& args, PackCommand pack);

}  // namespace qh::tools
