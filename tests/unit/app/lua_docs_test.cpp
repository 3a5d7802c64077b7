/*
 * Compares two sets of names in both directions: the globals that registerLuaInterface adds to a
 * fresh Lua state, and the globals that the headings of the Markdown pages in docs/lua show. The
 * first set is copied out before the state is closed. The second grows page by page, so a name may
 * stand on whichever page suits it.
 */
#include <gtest/gtest.h>

#include <lua.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/engine_services.h"
#include "physics/physics_space.h"
#include "script/lua_state.h"
#include "tests/support/script_test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNamePart(char c) { return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// The globals a guide page documents: in every "### " heading, each
// backticked span that starts with a bare name (not "Class.x" or "Class:x").
std::set<std::string> documentedGlobals(const fs::path& page) {
  std::set<std::string> names;
  std::ifstream file(page);
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("### ", 0) != 0) continue;
    for (std::size_t open = line.find('`'); open != std::string::npos;) {
      const std::size_t close = line.find('`', open + 1);
      // A backtick without a partner ends the scan of its heading.
      if (close == std::string::npos) break;
      const std::string span = line.substr(open + 1, close - open - 1);
      std::size_t end = 0;
      while (end < span.size() && isNamePart(span[end])) ++end;
      // In `makeText(s)` the name stops at the bracket and counts as a global; in `Text.x` or
      // `Text:x` it stops at the separator and is left out.
      const bool member = end < span.size() && (span[end] == '.' || span[end] == ':');
      if (end > 0 && isNameStart(span[0]) && !member) names.insert(span.substr(0, end));
      open = line.find('`', close + 1);
    }
  }
  return names;
}

TEST(LuaGuide, DocumentsEveryRegisteredGlobalAndNoOther) {
  lua_State* L = createLuaState();
  ASSERT_NE(L, nullptr);
  test::recordNewGlobals(L);
  registerLuaInterface(L);
  const std::vector<std::string> recorded = test::recordedGlobals(L);
  closeLuaState();
  freePhysicsSpace();

  const fs::path folder = fs::path(QH_SOURCE_DIR) / "docs" / "lua";
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::set<std::string> documented;
  // merge takes over the names not yet present, so a name on two pages is no error. Subfolders are
  // not searched.
  for (const fs::directory_entry& page : fs::directory_iterator(folder))
    if (page.path().extension() == ".md") documented.merge(documentedGlobals(page.path()));

  const std::set<std::string> registered(recorded.begin(), recorded.end());
  for (const std::string& name : registered)
    EXPECT_TRUE(documented.contains(name)) << "registered but not documented: " << name;
  for (const std::string& name : documented)
    EXPECT_TRUE(registered.contains(name)) << "documented but not registered: " << name;
}

}  // namespace
}  // namespace qh
