/*
 * Finds the folder that holds the engine and its two core archives, trying the packer's own folder
 * and then the app folder next to it. The first one with all three files wins, and the result
 * lists them by full path, followed by the DLLs found there. When neither will do, the result
 * stays empty and the problem names both places.
 */
#include "tools/qhpack/engine_files.h"

#include <algorithm>
#include <filesystem>

#include "platform/executable_path.h"
#include "platform/utf8_paths.h"
#include "tools/archive/source_files.h"

namespace qh::tools {

namespace fs = std::filesystem;

EngineFiles findEngineFiles(std::string& problem) {
  EngineFiles found;
  const std::string own = executablePath();
  if (own.empty()) {
    problem = "cannot find the packer's own folder to look for the engine beside it";
    return found;
  }
  const fs::path self = pathFromUtf8(own).parent_path();
  const std::string engineName = executableFileName("quillhaven");
  std::string lookedIn;
  // For a packer at build/tools/qhpack the second candidate is build/tools/../app, shortened to
  // build/app by text alone, so it need not exist.
  for (const fs::path& folder : {self, (self / ".." / "app").lexically_normal()}) {
    lookedIn += (lookedIn.empty() ? "'" : " and '") + utf8FromPath(folder) + "'";
    std::error_code error;
    if (!fs::is_regular_file(folder / engineName, error) ||
        !fs::is_regular_file(folder / "c1.qha", error) ||
        !fs::is_regular_file(folder / "c2.qha", error))
      continue;
    found.folder = utf8FromPath(folder);
    found.engine = utf8FromPath(folder / engineName);
    found.files = {found.engine, utf8FromPath(folder / "c1.qha"), utf8FromPath(folder / "c2.qha")};
    // The libraries the engine loads from its own folder (Windows: OpenAL
    // Soft's DLL); on Linux it finds them through its run path.
    std::vector<std::string> libraries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (it->is_regular_file(error) && hasExtension(it->path(), ".dll"))
        libraries.push_back(utf8FromPath(it->path()));
    // A directory is listed in no set order; sorting makes the result the same each time, with the
    // engine and archives still in front.
    std::sort(libraries.begin(), libraries.end());
    found.files.insert(found.files.end(), libraries.begin(), libraries.end());
    problem.clear();
    return found;
  }
  problem =
      "cannot find the engine ('" + engineName + "' with 'c1.qha' and 'c2.qha') in " + lookedIn;
  return found;
}

}  // namespace qh::tools
