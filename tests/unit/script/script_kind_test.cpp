/*
 * Takes small Lua sources through packing, loading and finishing, and checks the Script's bytes,
 * its dependencies and the class it yields. Most tests mount entries, register names, open a
 * handle from Lua and call settle(), then question the Lua state or the resource. Tests about the
 * time between loading and finishing wait for isPendingFinish first, because the loaded chunk can
 * be inspected, or the scripts halted, only before settle() runs the finish step. Handles are kept
 * in Lua globals, since dropping the last one and collecting lets the Script unload.
 */
#include "script/script_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/file_streams.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "resources/resource_loading.h"
#include "script/lua_state.h"
#include "tests/support/script_world.h"
#include "tools/archive/lz4_block_writer.h"
#include "tools/archive/script_entry_writer.h"

namespace qh {
namespace {

using test::ScriptSource;

// The chunk of a Script whose payload waits for its finish step.
std::string pendingChunk(Resource* script, std::uint64_t* offset) {
  // The lock is held until the return value has been built, so the entry and its buffer cannot be
  // taken off the list while they are being copied.
  std::lock_guard lock(pendingFinishMutex);
  for (const PendingFinish& item : pendingFinish) {
    if (item.resource != script) continue;
    // The payload is untyped, so this cast is valid only if the caller passes a resource of kind
    // Script.
    auto* chunk = static_cast<ScriptChunk*>(item.payload);
    *offset = chunk->chunkOffset;
    // The chunk starts chunkOffset bytes into the buffer, behind the dependency lists. Building
    // the string from an explicit length keeps zero bytes and needs no terminator.
    return std::string(reinterpret_cast<const char*>(chunk->buffer.get()) + chunk->chunkOffset,
                       chunk->chunkLength);
  }
  // In this case *offset is left as it was, which is why callers set it before the call.
  return "(not pending)";
}

class ScriptKind : public test::ScriptWorld {};

TEST_F(ScriptKind, EntryRoundTripsListsAndChunk) {
  struct Case {
    std::string source;
    std::set<std::string> dependencies;
    // Checked only when it is not 0; the cases with dependencies leave it at 0.
    std::uint64_t chunkOffset;
  };
  // Names are compared in the form the engine keeps: the header text bg {"s" : 2} becomes bg,
  // directly followed by its parameters laid out on lines of their own. The last case has CRLF
  // line ends, which must stay in the chunk but not end up in the names.
  const std::vector<Case> cases = {
      {"x = 1\n", {}, 10},
      {"--@uses Image hero\n--@uses Audio step\n--@uses Image bg {\"s\" : 2}\nx = 2\n",
       {"Image hero", "Audio step", "Image bg{\n\t\"s\" : 2\n}"},
       0},
      {"--@uses Font big\r\n--@uses Lore intro\r\n-- a comment\r\nx = 3\r\n",
       {"Font big", "Lore intro"},
       0},
  };
  std::vector<ScriptSource> scripts;
  for (std::size_t i = 0; i < cases.size(); ++i)
    scripts.push_back({"s" + std::to_string(i), cases[i].source});
  mountScripts(scripts);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Resource* script = getResource("Script", scripts[i].name);
    acquireResourceReference(script);
    // The Script is loaded but has not run yet. Its chunk and dependency names have to be read
    // now, before settle().
    ASSERT_TRUE(test::waitFor([&] { return test::isPendingFinish(script); }));
    std::uint64_t offset = 0;
    EXPECT_EQ(pendingChunk(script, &offset), cases[i].source) << i;  // the whole file
    if (cases[i].chunkOffset) {
      EXPECT_EQ(offset, cases[i].chunkOffset);
    }
    EXPECT_EQ(test::dependencyNamesOf(script), cases[i].dependencies) << i;
  }
  settle();
  // Each listed resource got one reference from its Script and was loaded.
  Resource* hero = getResource("Image", "hero");
  EXPECT_EQ(test::referencesOf(hero), 1u);
  EXPECT_EQ(test::stateOf(hero), ResourceState::Loaded);
  // All three sources assign the same global, so 3 shows that the Script requested last also ran
  // last.
  EXPECT_EQ(run("return x"), "3");
}

// The fixture archive packed by qhpack at build time holds the files as they
// are, behind their lists.
TEST_F(ScriptKind, PackedAtBuildTimeByTheRealPacker) {
  ASSERT_TRUE(mountSource(QH_BINARY_DIR "/fixtures/blob_game.qha"));
  StreamPtr file = openFileReader(QH_SOURCE_DIR "/tests/fixtures/blob_game/main.lua", "main.lua");
  // A file that fails to open shows up as a null stream; without this stop the comparison below
  // would be made against the wrong text.
  ASSERT_FALSE(isNullStream(file));
  std::string source(static_cast<std::size_t>(file->size()), '\0');
  file->read(source.data(), source.size());
  Resource* main = getResource("Script", "main");
  acquireResourceReference(main);
  ASSERT_TRUE(test::waitFor([&] { return test::isPendingFinish(main); }));
  std::uint64_t offset = 0;
  // The packed chunk must equal the file on disk byte for byte, header comments included.
  EXPECT_EQ(pendingChunk(main, &offset), source);
  EXPECT_EQ(test::dependencyNamesOf(main),
            (std::set<std::string>{"Script marker", "Script player"}));
  settle();
}

// An error names the line of the offending header, not the start of the file. A long name is cut
// after 60 characters: x{"a": takes 6 and 54 brackets follow before the dots.
TEST_F(ScriptKind, PackerRefusesBadHeaders) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--@uses Sound x\n", "bad.lua:1: unknown resource kind 'Sound'"},
      {"--@uses Image a\n--@uses Tileset t\n", "bad.lua:2: unknown resource kind 'Tileset'"},
      // A name the engine could not read would make it refuse the whole Script.
      {"--@uses Image a\n--@uses Audio x{\"a\":" + std::string(1100, '[') + std::string(1100, ']') +
           "}\n",
       "bad.lua:2: the name 'x{\"a\":" + std::string(54, '[') +
           "...' has parameters nested too deep to be read"},
  };
  for (const auto& [source, error] : cases)
    EXPECT_EQ(test::packScripts((folder.path() / "x.qha").string(), {{"bad", source}}), error);
  std::string many;
  for (int i = 0; i < 256; ++i) many += "--@uses Image i" + std::to_string(i) + "\n";
  EXPECT_EQ(test::packScripts((folder.path() / "x.qha").string(), {{"bad", many}}),
            "bad.lua:256: more than 255 names of kind Image");
}

TEST_F(ScriptKind, FinishFillsTheClassFromSelf) {
  // The chunk records what it sees while it runs: Self is an empty table without a class name, and
  // resources do not count as ready yet.
  mountScripts({{"player",
                 "seen = type(Self) == 'table' and next(Self) == nil and Self.class == nil\n"
                 "ready = areResourcesReady()\n"
                 "function Self:Name() return self.class end\n"}});
  registerScripts({"player"});
  ASSERT_EQ(run("h = openResource('Script', 'player')"), "");
  settle();
  // Self exists only while the chunk runs; afterwards the global is nil again.
  EXPECT_EQ(run("return seen, ready, Self"), "true, false, nil");
  // The function put into Self is now a method of the blob, and the class name missing during the
  // run has been filled in.
  EXPECT_EQ(run("b = makeScriptBlob(h) return b:Name()"), "player");
}

// Once scripts are halted, a Script that finishes loading runs nothing.
TEST_F(ScriptKind, HaltedScriptsRunNoChunk) {
  mountScripts({{"late", "ran = true\n"}});
  registerScripts({"late"});
  ASSERT_EQ(run("h = openResource('Script', 'late')"), "");
  // The halt has to fall between loading and finishing, so the test waits until the finish step is
  // pending before it calls haltScripts().
  ASSERT_TRUE(test::waitFor([] { return test::isPendingFinish(getResource("Script", "late")); }));
  haltScripts();
  settle();
  EXPECT_EQ(run("return ran"), "nil");
}

TEST_F(ScriptKind, BrokenEntriesGiveNoClass) {
  test::CapturedOutput output;
  // The packer refuses a name nested this deep: the entry is written by hand.
  std::vector<std::vector<std::string>> lists(resourceKindTable.size());
  // The lists are ordered as resourceKindTable is, one for each kind, so the name goes into the
  // slot at Image's position and the others stay empty.
  lists[std::find(resourceKindTable.begin(), resourceKindTable.end(), "Image") -
        resourceKindTable.begin()] = {"d{\"a\":" + std::string(1001, '[') + "}"};
  const std::vector<std::uint8_t> deep =
      tools::encodeLz4Block(tools::scriptEntryData(lists, {}), kScriptBlockFormat);
  // The second argument holds entries that are stored as given, past the packer's checks. The
  // corrupt one passes its length because it contains a zero byte, at which a plain C string would
  // end.
  mountScripts({{"failing", "x = 1\nerror('boom')\n"}},
               {{"corrupt", std::string("\x20\x64\x00", 3)},
                {"deep", std::string(deep.begin(), deep.end())}});
  // "missing" is registered but mounted nowhere, which gives the case of an entry that cannot be
  // opened.
  registerScripts({"failing", "corrupt", "missing", "deep"});
  ASSERT_EQ(run("f = openResource('Script', 'failing') c = openResource('Script', 'corrupt') "
                "m = openResource('Script', 'missing') d = openResource('Script', 'deep')"),
            "");
  settle();
  const std::string text = output.take();
  // Each message is searched for separately, so the order in which the four Scripts report does
  // not matter.
  EXPECT_NE(text.find("[failing]:2: boom"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING: corrupt corrupt\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING: Could not open missing\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING: deep corrupt\n"), std::string::npos) << text;
  // A failing chunk still gives its class; a broken or missing entry none.
  EXPECT_EQ(run("return makeScriptBlob(f).class, x, makeScriptBlob(c).class, "
                "makeScriptBlob(m).class, makeScriptBlob(d).class"),
            "failing, 1, nil, nil, nil");
  // A failed load still ends as Loaded. A Script stuck in an earlier state would look as if it
  // were still on its way.
  for (const char* name : {"failing", "corrupt", "missing", "deep"})
    EXPECT_EQ(test::stateOf(getResource("Script", name)), ResourceState::Loaded) << name;
}

// Each Script lists the other, so each still has a reference from its partner once h is gone.
// Counting alone would keep both loaded for good; the pair has to be recognised as unused and
// unloaded together.
TEST_F(ScriptKind, MutualScriptsLoadAndUnloadTogether) {
  mountScripts({{"a", "--@uses Script b\n"}, {"b", "--@uses Script a\n"}});
  registerScripts({"a"});
  ASSERT_EQ(run("h = openResource('Script', 'a')"), "");
  settle();
  Resource* a = getResource("Script", "a");
  Resource* b = getResource("Script", "b");
  EXPECT_EQ(test::stateOf(b), ResourceState::Loaded);
  // Clearing h is not enough: the handle gives up its reference only when it is collected.
  ASSERT_EQ(run("h = nil collectgarbage()"), "");
  settle();
  EXPECT_EQ(test::stateOf(a), ResourceState::Unloaded);
  EXPECT_EQ(test::stateOf(b), ResourceState::Unloaded);
}

// A blob made before its Script was unloaded and loaded again uses the new
// methods; while the Script is away its class has none.
TEST_F(ScriptKind, ReloadSwapsMethodsAndTheDrainKeepsReloads) {
  // loads counts the runs of the chunk, and the local n fixes that number for the method made in
  // the same run, so Version() tells which load a method came from.
  mountScripts({{"counter",
                 "loads = (loads or 0) + 1\nlocal n = loads\n"
                 "function Self:Version() return n end\n"}});
  registerScripts({"counter"});
  ASSERT_EQ(run("h = openResource('Script', 'counter')"), "");
  settle();
  // The blob keeps a handle of its own, so the Script stays loaded although h is cleared.
  ASSERT_EQ(run("b = makeScriptBlob(h) h = nil"), "");
  EXPECT_EQ(run("return b:Version()"), "1");

  // The blob's own handle is the last reference: without it the Script goes.
  ASSERT_EQ(run("rawset(b, '_RSRFQH', nil) collectgarbage()"), "");
  settle();
  // The methods go away in the update after the unload, so a frame has to pass before the class is
  // seen empty.
  frame();
  EXPECT_EQ(run("return b.Version"), "nil");

  // Unloaded, then loaded and finished again before the next update: the
  // drain leaves the new methods in place.
  ASSERT_EQ(run("h = openResource('Script', 'counter')"), "");
  settle();
  EXPECT_EQ(run("h = nil collectgarbage()"), "");
  settle();
  ASSERT_EQ(run("h = openResource('Script', 'counter')"), "");
  settle();
  // This is the first update since the second unload, and the third load has already finished by
  // now. The methods must be those of run 3, neither cleared by the drain nor left over from run
  // 2.
  frame();
  EXPECT_EQ(run("return b:Version(), loads"), "3, 3");
}

}  // namespace
}  // namespace qh
