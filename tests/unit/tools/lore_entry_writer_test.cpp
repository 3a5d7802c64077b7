// The packer's Lore writer: the bytes it writes, what it refuses, and its
// entries read back through the engine's Lore kind and readers.
#include "tools/archive/lore_entry_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script/lore_kind.h"
#include "tests/support/lore_world.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

TEST(LoreEntryWriter, EmptyFileIsTheMinimalEntry) {
  const tools::LoreEntry entry = tools::buildLoreEntry("", "empty.lore", {""});
  ASSERT_EQ(entry.error, "");
  // The sized pool block (FF: the end; 00 00 00 00: label table entry 0),
  // then V, G, L, R, the label-flag byte, text start 0 and text end 1.
  const std::vector<std::uint8_t> expected = {0x20, 0x05, 0x20, 0x06, 0x50, 0xFF, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  // The whole vector is compared, so a stray byte at the end fails as much as a wrong one.
  EXPECT_EQ(entry.bytes, expected);
}

// Each line has its first '#' replaced by its index from 0: "* l#" with a count of 2 gives "* l0"
// and "* l1". The format must contain a '#', otherwise replace() throws.
std::string repeatedLines(const std::string& format, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string line = format;
    line.replace(line.find('#'), 1, std::to_string(i));
    text += line + "\n";
  }
  return text;
}

TEST(LoreEntryWriter, RefusesWhatTheFormatCannotHold) {
  struct Case {
    std::string source;
    std::vector<std::string> languages;
    std::string error;  // after "d.lore:"
  };
  const std::vector<std::string> two = {"", "French"};
  // The brackets are balanced, so only their depth can be the reason for a refusal.
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  // The long chunk is one byte too long: without its "$ " marker it has 5 characters up to the
  // opening quote, 65530 letters and the closing quote, 65536 in all. A label missing from a
  // language is reported at that language's section line, here 4, because no line of its own could
  // be named.
  const std::vector<Case> cases = {
      {"@ref g Sprite k x\n", {""}, "1: unknown resource kind 'Sprite'"},
      {"@ref g Image a x\n@ref g Audio b y\n",
       {""},
       "2: group 'g' holds Image resources, not Audio"},
      {"> hi\n@ref g Image a x\n", {""}, "2: references belong before the dialogue"},
      {"== Base\n* a\n> x\n== French\n> y\n", two, "4: language 'French' lacks label 'a'"},
      {"== Base\n> x\n", two, "2: no section for language 'French'"},
      {"== German\n", two, "1: unknown language 'German'"},
      {"== Base\n== Base\n", two, "2: a second section for 'Base'"},
      {"* a\n> x\n* a\n", {""}, "3: label 'a' repeated"},
      {"-> nowhere\n", {""}, "1: jump to unknown label 'nowhere'"},
      {"-> END when x\n", {""}, "1: expected '-> label'"},
      {"$ x = = 1\n", {""}, "1: chunk does not compile"},
      {"> a {{1 +}} b\n", {""}, "1: chunk does not compile"},
      {"> a {{1 + 1\n", {""}, "1: '{{' without '}}'"},
      {"$ x = '" + std::string(65530, 'a') + "'\n", {""}, "1: chunk longer than 65535 bytes"},
      {"just words\n", {""}, "1: expected a marker line or 'Speaker: text'"},
      {repeatedLines("@ref g# Image k x", 256), {""}, "256: more than 255 groups"},
      {repeatedLines("@ref g Image k# x", 256), {""}, "256: more than 255 references in group 'g'"},
      {repeatedLines("~ v#", 65536), {""}, "65536: more than 65535 voiceovers"},
      {repeatedLines("* l#", 65536), {""}, "65536: more than 65535 labels"},
      // Names the engine could not read.
      {"@ref g Image k x{\"a\":" + deep + "}\n", {""}, "1: the name 'x{\"a\":[[["},
      {"@file g Audio k x{\"a\":" + deep + "}\n", {""}, "1: the name 'x{"},
      {"* a\n~ v{\"a\":" + deep + "}\n", {""}, "2: the name 'v{"},
  };
  for (const Case& c : cases) {
    const tools::LoreEntry entry = tools::buildLoreEntry(c.source, "d.lore", c.languages);
    // A refused dialogue must give no bytes at all, so that a caller cannot store half an entry.
    EXPECT_TRUE(entry.bytes.empty()) << c.error;
    // rfind with position 0 matches only at the start, which makes this a prefix test. That is why
    // the last cases can give just the beginning of a message that quotes a very long name.
    EXPECT_EQ(entry.error.rfind("d.lore:" + c.error, 0), 0u) << entry.error;
  }
}

// Runs the real packer as a separate process on a small project, to show that a writer error
// reaches the exit code and the output and stops the archive from being made.
TEST(LoreEntryWriter, QhpackRefusesABadDialogueAndWritesNoArchive) {
  test::TempFolder folder;
  const fs::path project = folder.path() / "game";
  fs::create_directories(project / "talk");
  // The unnamed streams are closed at the end of their statements, so the files are complete on
  // disk before the packer starts. The project lists no Lore names; the packer has to find
  // bad.lore through the folder.
  std::ofstream(project / "project.json")
      << R"({"name": "g", "title": "", "author": "", "year": "", "version": "",
 "gameSize": [1, 1], "windowSize": [-1, -1], "minWindowSize": [0, 0], "maxWindowSize": [-1, -1],
 "startScript": "main", "lockGameSize": false, "resizable": false, "schemas": [],
 "resources": {"Lore": {"folder": "talk", "names": []}}, "languages": [""]})";
  std::ofstream(project / "main.lua") << "return 1\n";
  std::ofstream(project / "talk" / "bad.lore") << "> fine\n-> missing\n";
  const test::ProcessResult packed = test::runProcess(
      QH_PACKER_PATH, {(folder.path() / "out.qha").string(), "--project", project.string()});
  EXPECT_NE(packed.exitCode, 0);
  EXPECT_NE(packed.output.find("bad.lore:2: jump to unknown label 'missing'"), std::string::npos)
      << packed.output;
  // The archive must not exist even in part, or a later step could pick up a broken game.
  EXPECT_FALSE(fs::exists(folder.path() / "out.qha"));
}

class LoreReadBack : public test::LoreWorld {
 protected:
  // The first opcode at each label, in label order.
  std::vector<int> firstOpcodes(const std::string& name) {
    Resource* resource = lore(name);
    // The payload belongs to the resource, so its mutex is held for as long as the pool is read.
    std::lock_guard lock(resource->mutex);
    const auto* data = static_cast<const LoreData*>(resource->payload);
    std::vector<int> codes;
    // Without a payload the result is empty, and the comparison in the test fails instead of a
    // null pointer being followed.
    if (!data) return codes;
    // Entry 0 of the label table is no named label, so counting starts at 1: six labels take a
    // stride of 7. Positions are relative to textStart and belong to language 0 here.
    for (std::uint32_t number = 1; number < data->labelStride; ++number)
      codes.push_back(data->pool[data->textStart + data->labelPosition(0, number)]);
    return codes;
  }
};

TEST_F(LoreReadBack, OperandsTakeTheShortFormsWhileTheyFit) {
  const std::string dialogue = R"(* text
> plain
* speaker
= Ann
> by Ann
* chunkspeaker
= {{"Bob"}}
> by Bob
* code
$ y = 2
> code ran
* condition
-> END if y == 2
> not shown
)";
  // A first string past 65535 bytes puts every later operand out of reach
  // of the 16-bit forms.
  mountLore({{"near", "* long\n> short\n" + dialogue},
             {"far", "* long\n> " + std::string(70000, 'x') + "\n" + dialogue}});
  // The references keep both dialogues loaded; firstOpcodes and the Lua readers below work on
  // their payloads.
  holdLore("near");
  holdLore("far");
  EXPECT_EQ(firstOpcodes("near"),
            (std::vector<int>{kLoreText16, kLoreText16, kLoreSpeaker16, kLoreSpeakerChunk16,
                              kLoreCode16, kLoreCondition16}));
  // Label "long" keeps the 16-bit form even here, because its string lies at the start of the
  // pool. Only operands that come after its 70000 bytes need the 32-bit forms.
  EXPECT_EQ(firstOpcodes("far"),
            (std::vector<int>{kLoreText16, kLoreText32, kLoreSpeaker32, kLoreSpeakerChunk32,
                              kLoreCode32, kLoreCondition32}));
  // The first reader starts at label 'text' and runs to the end. A speaker stays set until it is
  // changed, so Bob also says "code ran". The chunk has set y to 2, so the condition jumps to END
  // and "not shown" never appears. The second reader gets no label and starts at the top, with the
  // long line.
  const std::string script = R"(local r = readLore(_GETRHCD('Lore', '%'), 'text')
local out = {}
while r:Next() do out[#out + 1] = tostring(r.speaker) .. ":" .. r.text end
local long = readLore(_GETRHCD('Lore', '%'))
long:Next()
return table.concat(out, "/"), #long.text)";
  for (const char* name : {"near", "far"}) {
    std::string code = script;
    // Both '%' signs are filled in one after the other. The loop ends only because the inserted
    // names contain no '%' themselves.
    for (std::size_t at = code.find('%'); at != std::string::npos; at = code.find('%'))
      code.replace(at, 1, name);
    const bool far = std::string(name) == "far";
    test::CapturedOutput output;
    // Both dialogues must read the same whichever operand width was chosen; only the length of the
    // first text differs, 5 for "short" and 70000 for the long one.
    EXPECT_EQ(run(code),
              "nil:plain/Ann:by Ann/Bob:by Bob/Bob:code ran, " + std::string(far ? "70000" : "5"))
        << name;
    // Reading must not log anything either, since a warning could hide behind a correct result.
    EXPECT_EQ(output.text(), "");
  }
}

}  // namespace
}  // namespace qh
