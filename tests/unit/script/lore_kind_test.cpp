// The Lore kind's loader against damaged entries, and the reader's guards
// against line code that loops or points past what it may read.
#include "script/lore_kind.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/support/lore_world.h"

namespace qh {
namespace {

// References, voiceovers and labels, so that each override finds its field.
constexpr const char* kSmallDialogue = R"(@ref faces Image mira portraits/mira
* start
~ hello
Mira: Hello.
* later
> Later.
)";

class LoreKind : public test::LoreWorld {};

// Writes one sound dialogue with a single damage per entry and expects the loader to reject it
// whole: a warning naming the entry, no payload and no dependencies left over. The undamaged copy
// at the end shows that the dialogue itself is not the cause.
TEST_F(LoreKind, CorruptEntriesLoadAsNothing) {
  struct Case {
    const char* what;
    tools::LoreOverrides overrides;
  };
  // Starts from default overrides and applies one change, so a rejection can be blamed on that
  // change alone.
  auto with = [](auto change) {
    tools::LoreOverrides overrides;
    change(overrides);
    return overrides;
  };
  // The dialogue declares one reference, so counts of 0 and 2 miss it by one on either side. The
  // extra label "start" repeats one the dialogue already has.
  const std::vector<Case> cases = {
      {"references above R", with([](auto& o) { o.referenceCount = 0; })},
      {"references below R", with([](auto& o) { o.referenceCount = 2; })},
      {"kind 10", with([](auto& o) { o.firstGroupKind = 10; })},
      {"name offset past the pool", with([](auto& o) { o.firstGroupNameOffset = 100000; })},
      {"unterminated string", with([](auto& o) { o.unterminatedFirstGroupName = true; })},
      {"label table past the pool", with([](auto& o) { o.poolTrim = 1; })},
      {"label number past the stride", with([](auto& o) { o.extraLabels = {"start"}; })},
      {"label flag 1 with the writer's table", with([](auto& o) { o.labelFlag = true; })},
      {"text end before text start", with([](auto& o) {
         o.textEnd = 0;
         o.textStart = 1;
       })},
  };
  std::vector<test::LoreSource> sources;
  for (std::size_t i = 0; i < cases.size(); ++i)
    sources.push_back({"bad" + std::to_string(i), kSmallDialogue, cases[i].overrides});
  // Must stay last: the loop below runs one index past the cases and treats that index as the
  // sound entry.
  sources.push_back({"good", kSmallDialogue});
  mountLore(sources);

  for (std::size_t i = 0; i <= cases.size(); ++i) {
    const std::string name = sources[i].name;
    test::forgetLogRepeats();
    test::CapturedOutput output;
    // The reader is made before the load has finished, and creating it must raise no error even
    // for an entry that turns out corrupt. R also keeps the entry referenced until the next pass
    // replaces it.
    EXPECT_EQ(run("R = readLore(_GETRHCD('Lore', '" + name + "'))"), "");
    settle();
    Resource* entry = lore(name);
    if (i == cases.size()) {  // the same dialogue undamaged
      EXPECT_NE(test::payloadOf(entry), nullptr);
      EXPECT_EQ(output.text(), "");
      continue;
    }
    EXPECT_NE(output.text().find("WARNING: " + name + " corrupt"), std::string::npos)
        << cases[i].what << ": " << output.text();
    EXPECT_EQ(test::payloadOf(entry), nullptr) << cases[i].what;
    // The dependency list is shared with the loader threads, so it is read under referenceMutex.
    std::lock_guard lock(referenceMutex);
    EXPECT_TRUE(entry->dependencies.empty()) << cases[i].what;
  }
}

// Unlike a corrupt entry, one that is absent or cannot be unpacked gives no warning. Its state
// still becomes Loaded, so only the null payload tells that nothing can be read, and Next answers
// false.
TEST_F(LoreKind, MissingEntryOrBadPoolBlockLoadsAsNothingQuietly) {
  // A sized block claiming 5 bytes from 6 that LZ4 cannot decode.
  mountLore({}, {{"broken", std::string("\x20\x05\x20\x06\xF0\xFF\xFF\xFF\xFF\xFF", 10)}});
  for (const char* name : {"missing", "broken"}) {
    test::CapturedOutput output;
    holdLore(name);
    EXPECT_EQ(test::stateOf(lore(name)), ResourceState::Loaded) << name;
    EXPECT_EQ(test::payloadOf(lore(name)), nullptr) << name;
    EXPECT_EQ(run(std::string("return readLore(_GETRHCD('Lore', '") + name + "')):Next()"),
              "false");
    EXPECT_EQ(output.text(), "") << name;
  }
}

// An empty dialogue does get a payload, which sets it apart from a missing one. Jumping to an
// empty label in it must raise no error and find nothing.
TEST_F(LoreKind, EmptyDialogueReadsNothing) {
  mountLore({{"empty", ""}});
  test::CapturedOutput output;
  holdLore("empty");
  EXPECT_EQ(run("R = readLore(_GETRHCD('Lore', 'empty'))"), "");
  EXPECT_NE(test::payloadOf(lore("empty")), nullptr);
  EXPECT_EQ(run("local a = R:Next() R:Jump('') return a, R:Next()"), "false, false");
  EXPECT_EQ(output.text(), "");
}

// These entries load normally, as the payload assertion confirms, and fail only while being read.
// Next must then return false instead of hanging or raising an error.
TEST_F(LoreKind, ReaderStopsWhereLineCodeGoesWrong) {
  tools::LoreOverrides fewerVoiceovers;
  // The dialogue uses two voiceovers but the entry admits one, so the first line reads and the
  // second ends the reading without a warning.
  fewerVoiceovers.voiceoverCount = 1;
  tools::LoreOverrides binaryChunk;
  // Replaces the bytes stored for the chunk "x = 1" with the start of a precompiled Lua chunk. The
  // length 6 is given because the bytes end in a NUL, which a plain C string would lose.
  binaryChunk.chunkBytes["x = 1"] = std::string("\x1bLua\x55\x00", 6);
  mountLore({
      {"spin", "* spin\n-> spin\n"},
      {"codeloop", "* loop\n$ n = (n or 0) + 1\n-> loop\n"},
      {"conditionloop", "* loop\n-> loop unless false\n"},
      {"voiceovers", "* a\n~ one\n> first\n~ two\n> second\n", fewerVoiceovers},
      {"binary", "* a\n$ x = 1\n> after\n", binaryChunk},
  });
  struct Case {
    const char* name;
    const char* code;  // with the reader in R
    const char* expected;
    const char* warning;
  };
  // None of the three loops reaches a text line, so a single Next would run forever without a step
  // limit. In codeloop, n shows how many passes were made before the reader gave up. For the
  // binary chunk, x stays nil because the chunk never ran, and the line after it is not reached.
  const std::vector<Case> cases = {
      {"spin", "return R:Next(), R:Next()", "false, false", "spin loops"},
      // Every step through the code line counts, across the steps of one Next.
      {"codeloop", "return R:Next(), R.n", "false, 50000", "codeloop loops"},
      {"conditionloop", "return R:Next()", "false", "conditionloop loops"},
      {"voiceovers", "return R:Next(), R.text, R:Next()", "true, first, false", nullptr},
      {"binary", "return R:Next(), R.x", "false, nil", "binary chunk"},
  };
  for (const Case& c : cases) {
    holdLore(c.name);
    EXPECT_EQ(run(std::string("R = readLore(_GETRHCD('Lore', '") + c.name + "'))"), "");
    ASSERT_NE(test::payloadOf(lore(c.name)), nullptr) << c.name;
    // Done after the load, so the captured output holds only what the reading itself prints.
    test::forgetLogRepeats();
    test::CapturedOutput output;
    EXPECT_EQ(run(c.code), c.expected) << c.name;
    if (c.warning)
      EXPECT_NE(output.text().find(c.warning), std::string::npos) << c.name << output.text();
    else
      EXPECT_EQ(output.text(), "") << c.name;
  }
}

// The entry name is worked out from the language list current at the call, so one resource gets
// different names before and after the change. Each language is followed by "=", then come the
// separator and the path: "Base" and "French" give "Base=French=" in front.
TEST_F(LoreKind, EntryNameFollowsTheLanguageList) {
  Resource* intro = lore("intro");
  const std::string base = loreEntryName("lore/intro", intro);
  setLanguageList({"Base", "French"});
  const std::string both = loreEntryName("lore/intro", intro);
  EXPECT_NE(base, both);
  EXPECT_EQ(both, "Base=French=" + loreEntrySeparator() + "lore/intro");
  EXPECT_EQ(loreEntrySeparator().size(), 14u);
}

}  // namespace
}  // namespace qh
