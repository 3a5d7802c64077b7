#include "tools/archive/source_files.h"

namespace qh::tools {

bool hasSourceFile(const std::string& folder, const std::string& stem,
                   std::initializer_list<std::string_view> extensions) {
  if (folder.empty()) return false;
  namespace fs = std::filesystem;
  const fs::path wanted = fs::path(folder) / stem;
  const std::string want = wanted.filename().generic_string();
  std::error_code error;
  for (fs::directory_iterator it(wanted.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().generic_string();
    if (!name.starts_with(want) || !it->is_regular_file()) continue;
    for (std::string_view extension : extensions)
      if (name.size() == want.size() + extension.size() && endsWithAnyCase(name, extension))
        return true;
  }
  return false;
}

}  // namespace qh::tools
