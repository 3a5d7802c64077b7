/*
 * Tells whether a text was saved as UTF-16, from its byte order mark or from where its zero bytes
 * lie, and whether a folder holds a named file under one of several extensions.
 */
#include "tools/archive/source_files.h"

#include <algorithm>

#include "platform/utf8_paths.h"

namespace qh::tools {

std::string utf16Problem(std::string_view text, const std::string& fileName) {
  bool little = text.starts_with("\xFF\xFE");
  bool big = text.starts_with("\xFE\xFF");
  if (!little && !big) {
    // The first kilobyte tells: in UTF-16 the high byte of each character
    // of the Latin range is zero.
    const std::size_t pairs = std::min<std::size_t>(text.size(), 1024) / 2;
    std::size_t evenZeros = 0, oddZeros = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
      if (text[2 * i] == '\0') ++evenZeros;
      if (text[2 * i + 1] == '\0') ++oddZeros;
    }
    // One place must be zero in at least half of the pairs and the other in fewer than an eighth.
    // The bytes of "ab" in little-endian form make 2 pairs with 2 odd zeros and no even one: 4 >=
    // 2 and 0 < 2 hold.
    little = pairs > 0 && oddZeros * 2 >= pairs && evenZeros * 8 < pairs;
    big = pairs > 0 && evenZeros * 2 >= pairs && oddZeros * 8 < pairs;
  }
  if (!little && !big) return "";
  return fileName + ": saved as UTF-16 (" + (little ? "little" : "big") +
         "-endian); save it as UTF-8";
}

bool hasSourceFile(const std::string& folder, const std::string& stem,
                   std::initializer_list<std::string_view> extensions) {
  if (folder.empty()) return false;
  namespace fs = std::filesystem;
  const fs::path wanted = qh::pathFromUtf8(folder) / qh::pathFromUtf8(stem);
  const std::string want = qh::genericUtf8FromPath(wanted.filename());
  std::error_code error;
  // Lists just the folder the stem's own subfolders lead to. A folder that cannot be read ends the
  // loop and counts as not holding the file.
  for (fs::directory_iterator it(wanted.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = qh::genericUtf8FromPath(it->path().filename());
    if (!name.starts_with(want) || !it->is_regular_file()) continue;
    // The size test keeps "hero2.png" from passing for the stem "hero": 9 characters against 4 +
    // 4. The stem itself must match in letter case, unlike the extension.
    for (std::string_view extension : extensions)
      if (name.size() == want.size() + extension.size() && endsWithAnyCase(name, extension))
        return true;
  }
  return false;
}

}  // namespace qh::tools
