/*
 * Checks how configuration text becomes a map from section:key to value, which values count as
 * true, and how a file reaches the shared store. The parser tests fill a local map through
 * parseConfigText; the ConfigFile tests mount a temporary folder, let loadConfigFile find the name
 * among the sources and read the result with getConfig. The first definition of a key wins, and a
 * later one in the same section is logged. Because the log holds back repeated lines, its memory
 * is reset before output is compared.
 */
#include "core/config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/file_sources.h"
#include "core/log.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// Without this, a warning already printed by an earlier case would be replaced or dropped and the
// expected text would not match.
void forgetConfigRepeats() { rotateLogRepeats(), rotateLogRepeats(); }

TEST(ConfigParser, LinesToSettings) {
  struct Case {
    const char* name;
    std::string text;
    ConfigMap expected;
    // Left empty where the parser must stay silent, which is checked as well.
    std::string log = "";
  };
  // A key before any section header gets an empty section name, hence ":k". When [a] returns, k=3
  // is dropped because a:k already holds 1, while b:k is a different key. Four definitions of k
  // cause three warnings: the first is printed, the second becomes the note about a repeated
  // message and the third adds nothing. The text with a zero byte is built with its length, 8,
  // since a plain literal would end at the zero.
  const std::vector<Case> cases = {
      {"windows line endings",
       "[project]\r\ncodename = game\r\n\r\n",
       {{"project:codename", "game"}}},
      {"key before any section", "key=1\n[project]\n", {{":key", "1"}}},
      {"one key in two sections, then twice in one",
       "[a]\nk=1\n[b]\nk=2\n[a]\nk=3\n",
       {{"a:k", "1"}, {"b:k", "2"}},
       "WARNING: 'k' defined more than once in 'a'\n"},
      {"section names keep inner spaces, lose outer ones",
       "[ a ]\nx=1\n[a]   \ny=2\n",
       {{" a :x", "1"}, {"a:y", "2"}}},
      {"a '#' cuts quoted values too", "k = \"a#b\"", {{":k", "a"}}},
      {"space before the closing quote keeps it", "k = \" x \"", {{":k", "x \""}}},
      {"quotes inside a plain value stay", "k = x\"y\"", {{":k", "x\"y\""}}},
      {"quoted value keeps the spaces inside", "k=\"two words  \"\"", {{":k", "two words  "}}},
      {"skipped lines", "=x\n# only a comment\n   \t\n  # indented\n", {}},
      {"bracket fragments are keys",
       "[]\n[a\na]\n[a]b",
       {{":[]", ""}, {":[a", ""}, {":a]", ""}, {":[a]b", ""}}},
      {"a line ending in an opening quote", "k = \"\nm = \"\"", {{":k", ""}, {":m", ""}}},
      {"second '=' belongs to the value", "a = b = c", {{":a", "b = c"}}},
      {"last line without a line feed", "[s]\nk=v", {{"s:k", "v"}}},
      {"odd bytes are kept",
       std::string("k=a\0b\xff\r\n", 8),
       {{":k", std::string("a\0b\xff", 4)}}},
      {"all five whitespace bytes trim", "\t\vk \f=\f\v v\t \r", {{":k", "v"}}},
      {"a lone word twice",
       "word\nword\n",
       {{":word", ""}},
       "WARNING: 'word' defined more than once in ''\n"},
      {"identical warnings are suppressed by the log",
       "k=1\nk=2\nk=3\nk=4\n",
       {{":k", "1"}},
       "WARNING: 'k' defined more than once in ''\n(Suppressed a repeated message)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forgetConfigRepeats();
    test::CapturedOutput output;
    // A new map for each case, or keys from earlier cases would count as first definitions.
    ConfigMap store;
    parseConfigText(c.text, store);
    EXPECT_EQ(store, c.expected);
    EXPECT_EQ(output.text(), c.log);
  }
}

TEST(ConfigParser, OverlongLinesAreStoredWhole) {
  // 3 MiB on a single line, so a parser with a fixed line buffer would cut or split the value.
  const std::string value(3 << 20, 'v');
  ConfigMap store;
  parseConfigText("[big]\nk = " + value, store);
  // The lookup adds an empty value if the key is missing, so that also shows up as a mismatch.
  EXPECT_EQ(store["big:k"], value);
}

TEST(ConfigTruth, Table) {
  // Three spellings of true count; other text is read as a decimal number that must be nonzero and
  // fit 32 signed bits. "12abc" gives 12 and is true, while "0x1" stops at the x with 0.
  // 2147483647 is the last positive value accepted, and a plus sign or a leading space stops the
  // number from being read.
  const std::vector<std::pair<std::string, bool>> cases = {{"true", true},
                                                           {"TRUE", true},
                                                           {"True", true},
                                                           {"false", false},
                                                           {"FALSE", false},
                                                           {"False", false},
                                                           {"tRUE", false},
                                                           {"1", true},
                                                           {"12abc", true},
                                                           {"-0", false},
                                                           {"0x1", false},
                                                           {"+1", false},
                                                           {"yes", false},
                                                           {"2147483647", true},
                                                           {"2147483648", false},
                                                           {"-2147483648", true},
                                                           {"-2147483649", false},
                                                           {"", false},
                                                           {"-", false},
                                                           {" 1", false},
                                                           {"0", false},
                                                           {"-7", true},
                                                           {"99999999999999999999", false}};
  for (const auto& [value, on] : cases) EXPECT_EQ(configTruth(value), on) << '"' << value << '"';
}

class ConfigFile : public testing::Test {
 protected:
  // The store and the mounted sources outlive a test, so leftovers from an earlier one could
  // answer a lookup here.
  void SetUp() override {
    configStore().clear();
    clearSources();
    forgetConfigRepeats();
  }
  // Runs before folder_ is destroyed, so no source still refers to the folder by then.
  void TearDown() override {
    configStore().clear();
    clearSources();
  }
  test::TempFolder folder_;
};

TEST_F(ConfigFile, RealFileFillsTheStore) {
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the file is loaded.
  std::ofstream(folder_.path() / "Quillhaven.ini")
      << "# player settings\n[project]\ncodename = mygame\n\n[display]\nstartFullscreen = 1\n"
         "device = \"Mesa lavapipe\"\nstartFullscreen = 0\n";
  ASSERT_TRUE(mountSource(folder_.path().string()));
  test::CapturedOutput output;
  loadConfigFile("Quillhaven.ini");
  EXPECT_EQ(getConfig("project:codename"), "mygame");
  EXPECT_EQ(getConfig("display:startFullscreen"), "1");
  // The file sets 1 first and 0 later; a true result confirms that the later line did not replace
  // the first.
  EXPECT_TRUE(configTruth(getConfig("display:startFullscreen")));
  EXPECT_EQ(getConfig("display:device"), "Mesa lavapipe");
  // A missing key reads as an empty string, the same as a key without a value.
  EXPECT_EQ(getConfig("display:missing"), "");
  EXPECT_EQ(output.text(), "WARNING: 'startFullscreen' defined more than once in 'display'\n");
}

TEST_F(ConfigFile, MissingEmptyOrFolderAddsNothingSilently) {
  // Captures across all four loads, so a message from any of them fails the test.
  test::CapturedOutput output;
  loadConfigFile("Quillhaven.ini");  // nothing mounted
  ASSERT_TRUE(mountSource(folder_.path().string()));
  loadConfigFile("Quillhaven.ini");  // not in the folder
  // Created after the mount and the failed lookup above, so this load meets the name as a folder.
  std::filesystem::create_directory(folder_.path() / "Quillhaven.ini");
  loadConfigFile("Quillhaven.ini");  // a folder of that name
  // Opening the file for writing is enough to create it with zero bytes.
  std::ofstream(folder_.path() / "empty.ini").flush();
  loadConfigFile("empty.ini");
  EXPECT_TRUE(configStore().empty());
  EXPECT_EQ(output.text(), "");
}

}  // namespace
}  // namespace qh
