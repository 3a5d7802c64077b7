// Lore readers over the dialogue fixture (packed by qhpack at build time),
// with real loader threads, in both project languages.
#include "script/lore_reader_lua.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "resources/registry_maps.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "tests/support/lore_world.h"

namespace qh {
namespace {

// Looks the key up without inserting, so asking does not create the record. The lock is needed
// because loader threads may use the registry at the same time.
bool recordExists(std::string_view kind, std::string_view name) {
  std::lock_guard lock(registryMutex);
  return normalisedResources.count(ResourceKeyView{kind, name}) != 0;
}

// LORE holds a reference to the dialogue for as long as the script keeps it, so the entry stays
// loaded between the scripts of a test. Pass settled as false when the loader is being held back,
// since settle would wait for it.
class LoreReader : public test::LoreWorld {
 protected:
  // Starts the project and holds the loaded dialogue in the global LORE;
  // `line(r)` renders a Next as "speaker|text", or false.
  void openDialogue(bool settled = true) {
    startDialogueProject();
    ASSERT_EQ(run(R"(LORE = openResource("Lore", "intro")
function line(r)
  if not r:Next() then return "false" end
  return tostring(r.speaker) .. "|" .. r.text
end)"),
              "");
    if (settled) settle();
  }
};

TEST_F(LoreReader, EntryReferencesAndVoiceovers) {
  openDialogue();
  Resource* intro = lore("intro");
  ASSERT_NE(test::payloadOf(intro), nullptr);
  // The file reference made its Resource but is no dependency; the voiceover
  // is the streamed Audio resource, not the plain one.
  EXPECT_EQ(
      test::dependencyNamesOf(intro),
      (std::set<std::string>{"Image portraits/mira", "Audio mira_hello{\n\t\"stream\" : true\n}"}));
  EXPECT_TRUE(recordExists("Script", "story/intro"));
  // Has to come before the scripts below, because the last of them asks for the plain Audio
  // resource itself.
  EXPECT_FALSE(recordExists("Audio", "mira_hello"));
  EXPECT_EQ(run(R"(local r = readLore(LORE)
return isFile(r.story.intro), isFile(r.faces.mira),
  isSameResource(r.faces.mira, _GETRHCD("Image", "portraits/mira")))"),
            "true, false, true");
  // The options may be spelled compactly: 'mira_hello{"stream":true}' is the same resource as the
  // spaced form in the dependency list. Without the options it is a different one.
  EXPECT_EQ(run(R"(local r = readLore(LORE) r:Next()
return isSameResource(r.voiceover, _GETRHCD("Audio", 'mira_hello{"stream":true}')),
  isSameResource(r.voiceover, _GETRHCD("Audio", "mira_hello")))"),
            "true, false");
}

// Runs one table of scripts in both languages. Each script makes its own reader, so visits, the
// position and chunk globals do not carry over from one row to the next.
TEST_F(LoreReader, ReadsEveryConstructInBothLanguages) {
  openDialogue();
  struct Case {
    const char* what;
    const char* code;
    const char* expected;  // "@" stands for the language's text prefix
    const char* warning;   // a fragment of the expected WARNING, or null
  };
  const std::vector<Case> cases = {
      {"preamble, then label 1", "local r = readLore(LORE) return r.visits, line(r)",
       "1, Mira|@Hello!", nullptr},
      {"speaker carries over, a jump clears it and the voiceover",
       "local r = readLore(LORE) line(r) local a = line(r) local v = r.voiceover\n"
       "return a, v, line(r)",
       "Mira|@Same speaker, next line., nil, nil|@Later, no speaker.", nullptr},
      {"composed line and condition from the caller's shell",
       "local r = readLore(LORE, nil, {visits = 2}) return line(r), line(r), line(r)",
       "Mira|@Hello again!, Mira|@Same speaker, next line., Mira|@Skipped.", nullptr},
      {"speaker from a chunk, then the end",
       "local r = readLore(LORE, 'later') r.pickSpeaker = function() return 'Narrator' end\n"
       "return line(r), line(r), line(r)",
       "nil|@Later, no speaker., Narrator|@Goodbye., false", nullptr},
      {"a raising condition jumps", "local r = readLore(LORE, 'broken') return line(r)",
       "nil|@Composed [error] part.", "global 'missing'"},
      {"a raising composed part", "local r = readLore(LORE, 'after') return line(r)",
       "nil|@Composed [error] part.", "global 'broken'"},
      {"Next cannot be assigned; other fields are the chunks' globals",
       "local r = readLore(LORE, 'globals') r.Next = 5 r.who = 'X' r.count = 2\n"
       "return type(r.Next), line(r)",
       "function, Guide|@X and 3", nullptr},
      {"print is not reachable from a chunk", "local r = readLore(LORE, 'printing') return line(r)",
       "nil|@After print.", "global 'print'"},
      {"exhausted until Jump",
       "local r = readLore(LORE, 'target') line(r) local a, b = line(r), line(r)\n"
       "r:Jump('target') return a, b, line(r)",
       "false, false, nil|@Reached by jump.", nullptr},
      {"an unknown label exhausts",
       "local a = line(readLore(LORE, 'nowhere')) local r = readLore(LORE) r:Jump('nowhere')\n"
       "return a, line(r)",
       "false, false", nullptr},
      {"jump called from a chunk", "local r = readLore(LORE, 'chunkjump') return line(r)",
       "nil|@Reached by jump.", nullptr},
      {"code lines keep the scripts' _ and m",
       "_ = 'keep' m = 'me' local r = readLore(LORE, 'codes') local t = line(r)\n"
       "return t, _, m, r.a, r.b",
       "nil|@Codes done., keep, me, 1, 2", "global 'failing'"},
  };
  for (const auto& [language, prefix] :
       std::vector<std::pair<std::string, std::string>>{{"Base", ""}, {"French", "fr:"}}) {
    // Set before the cases run, because a reader keeps the language that was current when it was
    // made.
    ASSERT_EQ(run("setLanguage('" + language + "')"), "");
    for (const Case& c : cases) {
      std::string expected = c.expected;
      // "Mira|@Hello!" becomes "Mira|fr:Hello!" in French and "Mira|Hello!" in Base. The search
      // resumes at the same position, which ends because no prefix contains "@" and also works
      // when the prefix is empty.
      for (std::size_t at = expected.find('@'); at != std::string::npos;
           at = expected.find('@', at))
        expected.replace(at, 1, prefix);
      // The second language raises the same warnings as the first, so remembered repeats are
      // cleared to have them printed again.
      test::forgetLogRepeats();
      test::CapturedOutput output;
      EXPECT_EQ(run(c.code), expected) << language << ": " << c.what;
      const std::string printed = output.text();
      if (c.warning) {
        EXPECT_NE(printed.find(c.warning), std::string::npos) << c.what << ": " << printed;
      } else {
        EXPECT_EQ(printed, "") << language << ": " << c.what;
      }
      // Text that a chunk tries to print must not reach the output, whatever the case expects.
      EXPECT_EQ(printed.find("from a chunk"), std::string::npos);
    }
  }
}

// The language is switched after r is made but before it reads anything, so its French text can
// only come from the moment of creation. The later reader s gets the base text.
TEST_F(LoreReader, KeepsTheLanguageCurrentAtCreation) {
  openDialogue();
  EXPECT_EQ(run("setLanguage('French') local r = readLore(LORE) setLanguage('')\n"
                "local s = readLore(LORE) return line(r), line(s)"),
            "Mira|fr:Hello!, Mira|Hello!");
}

// A shell must be a table without a metatable; nil stands for none. Next is fetched from a real
// reader and called on a plain table, because r:Next() would always pass a reader.
TEST_F(LoreReader, ArgumentErrors) {
  openDialogue();
  EXPECT_EQ(run("return readLore(_GETRHCD('Image', 'x'))"),
            "error: received 'Image' but expected 'Lore' for argument 1");
  EXPECT_EQ(run("return readLore(LORE, nil, setmetatable({}, {}))"), "error: invalid blob shell");
  EXPECT_EQ(run("return readLore(LORE, nil, 5)"), "error: invalid blob shell");
  EXPECT_EQ(run("local r = readLore(LORE) local next = r.Next return pcall(next, {})"),
            "false, received 'table' but expected 'LoreReader' for argument 1");
}

TEST_F(LoreReader, AnotherLanguageListFindsNoEntry) {
  startDialogueProject();
  // The list enters the entry's name, so it has to change after the project starts and before the
  // resource is opened. The name then matches no packed entry, and the resource ends up Loaded
  // without a payload.
  setLanguageList({"Base"});
  EXPECT_EQ(run("R = readLore(openResource('Lore', 'intro'))"), "");
  settle();
  EXPECT_EQ(test::stateOf(lore("intro")), ResourceState::Loaded);
  EXPECT_EQ(test::payloadOf(lore("intro")), nullptr);
  EXPECT_EQ(run("return R:Next()"), "false");
}

TEST_F(LoreReader, DroppedReaderGivesBackItsReference) {
  openDialogue();
  Resource* intro = lore("intro");
  // Taken while LORE already holds the dialogue, so the difference measured below belongs to the
  // reader alone. It is exactly one even after a Next.
  const std::uint64_t before = test::referencesOf(intro);
  EXPECT_EQ(run("R = readLore(LORE) R:Next()"), "");
  EXPECT_EQ(test::referencesOf(intro), before + 1);
  EXPECT_EQ(test::readerRegistrySize(L), 1);
  // The weak-keyed registry still holds the entry while the finaliser runs.
  EXPECT_EQ(run("R = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(test::referencesOf(intro), before);
  EXPECT_EQ(test::readerRegistrySize(L), 0);

  // Held by nothing but its reader, the Lore unloads once the reader goes.
  EXPECT_EQ(run("LORE = nil R = readLore(_GETRHCD('Lore', 'intro')) collectgarbage()"), "");
  // Waits for the load to finish before the reader is dropped; the second settle below does the
  // same for the unload that the last lost reference sets off.
  settle();
  EXPECT_EQ(test::stateOf(intro), ResourceState::Loaded);
  EXPECT_EQ(run("R = nil collectgarbage() collectgarbage()"), "");
  settle();
  EXPECT_EQ(test::referencesOf(intro), 0u);
  EXPECT_EQ(test::stateOf(intro), ResourceState::Unloaded);
}

// A global because the loader is registered as a plain function and cannot carry the gate itself.
// It must be set before a load starts, since gatedLoadLore uses it unchecked.
test::TestGate* loreGate = nullptr;

// Blocks until the test opens the gate, then does the real load, so the test decides when a
// payload appears.
void* gatedLoadLore(const std::string& entryName, Resource* resource) {
  loreGate->wait();
  return loadLore(entryName, resource);
}

TEST_F(LoreReader, ReaderMadeBeforeTheLoadReadsNothing) {
  test::TestGate gate;
  loreGate = &gate;
  // Registered under the same kind name before the dialogue is opened, so the very first load
  // already goes through the gate.
  registerResourceKind("Lore", loreEntryName, gatedLoadLore, releaseLore);
  openDialogue(false);  // the loader waits at the gate
  EXPECT_EQ(run("EARLY = readLore(LORE) return EARLY:Next()"), "false");
  // Must come before settle, which would otherwise wait for a loader still held at the gate.
  gate.open();
  settle();
  ASSERT_NE(test::payloadOf(lore("intro")), nullptr);
  // A reader made without a payload stays empty for good: neither the finished load nor a Jump to
  // an existing label revives it. A reader made now starts normally.
  EXPECT_EQ(run("local a = EARLY:Next() EARLY:Jump('start') return a, EARLY:Next(), "
                "line(readLore(LORE))"),
            "false, false, Mira|Hello!");
}

}  // namespace
}  // namespace qh
