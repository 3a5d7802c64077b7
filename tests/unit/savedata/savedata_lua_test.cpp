/*
 * Drives the save functions as scripts see them: start a job, let a pass deliver its outcome into
 * the table the call returned, then read that table. Jobs run on their own and wait as posted
 * until a pass takes them; isDataReady(), reading an unset key of a result and the update hook
 * each run one. Tests therefore either settle() first or look with rawget, which delivers nothing.
 * The fixture owns the project, the Lua state and the folder, and takes them down in the order
 * that queued saves need.
 */
#include "savedata/savedata_lua.h"

#include <gtest/gtest.h>
#include <lauxlib.h>

#include <filesystem>
#include <memory>

#include "savedata/data_jobs.h"
#include "script/blob_hooks.h"
#include "script/project.h"
#include "tests/support/project_harness.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/savedata_test_support.h"
#include "tests/support/script_test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::addField;
using test::addVersion;
using test::readBytes;

class SaveDataApi : public testing::Test {
 protected:
  SaveDataApi() {
    // "plain" has no list fields; "game" has one of each kind of list.
    DataSchemaVersion& plain = addVersion(project->schemas["plain"], "v1");
    // The last argument is the field's default, given in the field's own type; getDefaultData() is
    // checked against these.
    addField(plain, DataFieldType::Bool, "flag", false, false);
    addField(plain, DataFieldType::U8, "small", false, std::uint8_t{200});
    addField(plain, DataFieldType::I16, "medium", false, std::int16_t{-1});  // stored as 65535
    addField(plain, DataFieldType::I32, "count", false, std::int32_t{0});
    addField(plain, DataFieldType::I64, "big", false, std::int64_t{0});
    addField(plain, DataFieldType::F32, "single", false, 0.1f);
    addField(plain, DataFieldType::F64, "ratio", false, 0.0);
    addField(plain, DataFieldType::String, "name", false, std::string("hero"));
    // Table fields are given no default and come out as empty tables.
    addField(plain, DataFieldType::Table, "world");
    addField(plain, DataFieldType::Table, "bag");
    DataSchemaVersion& game = addVersion(project->schemas["game"], "v1");
    addField(game, DataFieldType::Bool, "flags", true);
    addField(game, DataFieldType::I64, "scores", true);
    addField(game, DataFieldType::F64, "weights", true);
    addField(game, DataFieldType::String, "tags", true);
    // The API works on the current project, so this must be set before a script calls it.
    currentProject = project.get();
    registerSaveDataApi(L);
  }

  ~SaveDataApi() override {
    // The Lua state goes first, while the current project is still alive, because finalisers can
    // run as a state closes. A test may already have done all this; the resets then do nothing.
    state.reset();
    currentProject = nullptr;
    project.reset();  // drains through the installed hook
  }

  // Gives the returned values joined by ", ", or "error: " and the message if the code raised one.
  // Code that returns nothing gives an empty string.
  std::string run(std::string_view code) { return test::evaluate(L, code); }

  // Runs passes until every job is delivered.
  void settle() {
    // isDataReady() both runs a pass and tells whether a job is left, so polling it is what moves
    // the results along.
    ASSERT_TRUE(test::waitFor([&] { return run("return isDataReady()") == "true"; }));
  }

  test::SaveFolder folder;
  std::unique_ptr<Project> project = std::make_unique<Project>();
  std::unique_ptr<test::ScriptState> state = std::make_unique<test::ScriptState>();
  // Read from the state declared just above, so the order of these members matters. It must not be
  // used once the state has been reset.
  lua_State* L = state->L;
};

TEST_F(SaveDataApi, NamesPickFilesInsideTheUserFolder) {
  struct Case {
    const char* name;  // a Lua expression
    bool valid;
  } cases[] = {
      {"'a b'", true},         {"'a_b'", true},     {"'a.b'", true},  {"''", true},
      {"'   '", true},         {"'..'", true},      {"' a'", false},  {"'a '", false},
      {"'a/b'", false},        {"'a\\\\b'", false}, {"'a:b'", false}, {"'a\\tb'", false},
      {"'\\195\\169'", false}, {"'a\\0b'", true},  // up to the first zero byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A delete tries the name without creating a file. Its "done" may be set or not at this
    // moment, so a valid name is only required to raise no error.
    const std::string result =
        run(std::string("local n = ") + c.name + " return startDataDelete(n).done");
    // The message repeats the name as Lua holds it, so the expected text is made by evaluating the
    // same expression.
    if (c.valid)
      EXPECT_EQ(result.rfind("error", 0), std::string::npos) << result;
    else
      EXPECT_EQ(result, "error: invalid data name " + run(std::string("return ") + c.name));
  }
  settle();
  // The number 7 is taken as the name "7".
  EXPECT_EQ(run("startDataSave(7, 'plain', {}) startDataSave('..', 'plain', {})"), "");
  settle();
  EXPECT_TRUE(fs::is_regular_file(folder.file("7.qhs")));
  // The ending is added to the name, so ".." makes an ordinary file "...qhs" inside the folder and
  // does not lead to the parent.
  EXPECT_TRUE(fs::is_regular_file(folder.file("...qhs")));
}

TEST_F(SaveDataApi, BadArgumentsRaiseInOrderAndQueueNothing) {
  // Some calls have several faults, and the message shows which is checked first: the data before
  // the name, the name before the schema, the schema before the fields.
  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      {"startDataSave('a/b', 'plain', 5)", "invalid data"},
      {"startDataSave('a/b', 'nope', {})", "invalid data name a/b"},
      {"startDataSave('ok', 'nope', {})", "unknown schema nope"},
      {"startDataSave('ok', 'game', {flags = {}})", "scores must be list"},
      {"startDataLoad('ok', 12)", "unknown schema 12"},
      {"getDefaultData()", "unknown schema "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(run(c.code), std::string("error: ") + c.error);
    // A queued job would need time or a further pass, so being ready at once shows that the failed
    // call left nothing behind.
    EXPECT_EQ(run("return isDataReady()"), "true");
  }
  EXPECT_FALSE(fs::exists(folder.file("ok.qhs")));

  // A nil name is the empty one and the extra argument is ignored: a valid
  // delete of ".qhs", queued. Its thread may have finished by the next pass,
  // which then delivers it.
  ASSERT_EQ(run("r = startDataDelete(nil, 'x')"), "");
  // The first value runs the pass and the second looks at the outcome without running another.
  // Ready and delivered must agree, so a mixed answer is an error.
  const std::string next = run("return isDataReady(), rawget(r, 'D_').done");
  EXPECT_TRUE(next == "false, nil" || next == "true, true") << next;
  settle();
  EXPECT_EQ(run("return rawget(r, 'D_').done, r.success"), "true, true");
}

TEST_F(SaveDataApi, SavedValuesComeBackConverted) {
  // The cases show these rules: whole floats and numeric strings become integers, while 2.5 and
  // 'abc' become 0. Narrow fields keep their low bits (300 gives 44, 65535 gives -1). The number 0
  // counts as true, as in Lua, and fields the schema lacks are dropped. Inside tables, integer and
  // string keys stay apart and 1.0 stays a float, but keys such as 2.5 or true and values such as
  // functions are left out, and strings end at their first zero byte.
  struct Case {
    const char* data;      // the data table given to the save
    const char* read;      // an expression over the loaded data d
    const char* expected;  // its rendering
  } cases[] = {
      // An empty table saves every field's zero and empty tables.
      {"{}",
       "d.flag, d.small, d.medium, d.count, d.big, d.single, d.ratio, d.name, "
       "next(d.world), next(d.bag)",
       "false, 0, 0, 0, 0, 0.0, 0.0, , nil, nil"},
      {"{count = 2.0, big = 2.5, small = 'abc', medium = '7', single = '0.5', ratio = {}, "
       "name = 12, flag = 0, extra = 1}",
       "d.count, d.big, d.small, d.medium, d.single, d.ratio, d.name, d.flag, d.extra",
       "2, 0, 0, 7, 0.5, 0.0, 12, true, nil"},
      {"{small = 300, medium = 65535, single = 0.1}", "d.small, d.medium, d.single",
       "44, -1, 0.10000000149011612"},
      // Top-level strings have a 16-bit length (with the warning "Str clipped").
      {"{name = string.rep('x', 70000)}", "#d.name", "65535"},
      {"{world = {[1] = 1, ['1'] = 1.0, [2.5] = 'x', [true] = 1, s = 'a\\0b', f = print}}",
       "math.type(d.world[1]), math.type(d.world['1']), d.world[2.5], d.world.s, d.world.f",
       "integer, float, nil, a, nil"},
      {"{world = {deep = {{{true, -2, 'x'}}}, [-1] = false, [300] = 'w'}}",
       "d.world.deep[1][1][1], d.world.deep[1][1][2], d.world.deep[1][1][3], d.world[-1], "
       "d.world[300]",
       "true, -2, x, false, w"},
      // A table met twice is saved once; a table inside itself is empty there.
      {"(function() local t = {v = 1} local w = {a = t, b = t} w.me = w return {world = w} end)()",
       "(d.world.a.v or 0) + (d.world.b.v or 0), next(d.world.me)", "1, nil"},
  };
  // All cases share the name 'slot', so each save replaces the previous one, and its load must
  // show no trace of it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ASSERT_EQ(run(std::string("r = startDataSave('slot', 'plain', ") + c.data + ")"), "");
    settle();
    ASSERT_EQ(run("return r.done, r.success"), "true, true");
    ASSERT_EQ(run("l = startDataLoad('slot', 'plain')"), "");
    settle();
    ASSERT_EQ(run("return l.success, l.version"), "true, v1");
    EXPECT_EQ(run(std::string("local d = l.data return ") + c.read), c.expected);
  }
  // Lists take every value of their table, converted element by element.
  EXPECT_EQ(run("r = startDataSave('list', 'game', {flags = {false, 0}, scores = {2.0, '3', 'x'}, "
                "weights = {}, tags = {1, 'b'}})"),
            "");
  settle();
  EXPECT_EQ(run("l = startDataLoad('list', 'game')"), "");
  settle();
  // In a list a value that cannot be converted still keeps its place: 'x' becomes 0 as the third
  // score.
  EXPECT_EQ(run("local d = l.data return d.flags[1], d.flags[2], d.scores[1], d.scores[2], "
                "d.scores[3], #d.weights, d.tags[1], d.tags[2]"),
            "false, true, 2, 3, 0, 0, 1, b");
}

TEST_F(SaveDataApi, DefaultsFollowTheCurrentVersion) {
  // The default of "medium" is stored as 65535 but must come out signed, as -1.
  EXPECT_EQ(run("local d = getDefaultData('plain') return d.flag, d.small, d.medium, d.count, "
                "d.single, d.name, type(d.world)"),
            "false, 200, -1, 0, 0.10000000149011612, hero, table");
  EXPECT_EQ(run("local d = getDefaultData('game') return type(d.flags), next(d.tags)"),
            "table, nil");
}

TEST_F(SaveDataApi, ReadingAMissingKeyRunsOnePass) {
  ASSERT_EQ(run("r = startDataSave('a', 'plain', {})"), "");
  // Nothing but the read of the unset "done" runs passes here, so a script can poll the result
  // alone.
  ASSERT_TRUE(test::waitFor([&] { return run("return r.done") == "true"; }));
  // The last value shows that scripts have no getmetatable to reach behind a result.
  EXPECT_EQ(run("return r.success, r.missing, getmetatable"), "true, nil, nil");

  // Once delivered, reading "done" runs no pass; an unset key does.
  ASSERT_EQ(run("r2 = startDataSave('b', 'plain', {})"), "");
  // Waits for the job to be finished but not delivered. Asking through the script would run a pass
  // and spoil the next checks.
  ASSERT_TRUE(test::waitFor([] { return postedDataJobCount() == 1; }));
  // Here "done" is already set on the first result, so the posted job has to stay where it is.
  EXPECT_EQ(run("return r.done"), "true");
  EXPECT_EQ(postedDataJobCount(), 1u);
  // The unset key is read first and runs the pass; rawget then finds what it delivered to r2.
  EXPECT_EQ(run("return r2.missing, rawget(r2, 'D_').done"), "nil, true");
  EXPECT_EQ(postedDataJobCount(), 0u);
  EXPECT_EQ(run("return pcall(setmetatable, r, {})"), "false, cannot change a protected metatable");

  // The update hook delivers too, after everything else it runs.
  ASSERT_EQ(run("r3 = startDataDelete('a')"), "");
  ASSERT_TRUE(test::waitFor([] { return postedDataJobCount() == 1; }));
  updateHook();
  // Looks at the inner table directly, so that the hook and not this read must have delivered.
  EXPECT_EQ(run("local inner = rawget(r3, 'D_') return inner.done, inner.success"), "true, true");
  EXPECT_FALSE(fs::exists(folder.file("a.qhs")));
}

TEST_F(SaveDataApi, DataTheFormatCannotHoldIsRefused) {
  // The same name is saved twice to give it a main file and a backup, both of which the refused
  // saves must leave alone.
  ASSERT_EQ(run("startDataSave('keep', 'game', {flags = {true}, scores = {}, weights = {}, "
                "tags = {}}) startDataSave('keep', 'game', {flags = {}, scores = {}, "
                "weights = {}, tags = {}})"),
            "");
  settle();
  const auto main = readBytes(folder.file("keep.qhs"));
  const auto backup = readBytes(folder.file("keep.qhsb"));
  ASSERT_FALSE(main.empty() || backup.empty());
  // The first case has one entry more than the 65535 allowed. The second starts with one table and
  // wraps 299 more inside it, 300 levels against the 256 allowed.
  struct Case {
    const char* save;
    const char* warning;
  } cases[] = {
      {"local s = {} for i = 1, 65536 do s[i] = i end "
       "r = startDataSave('keep', 'game', {flags = {}, scores = s, weights = {}, tags = {}})",
       "WARNING: Save field scores holds more than 65535 entries"},
      {"local t = {} local top = t for i = 2, 300 do t[1] = {} t = t[1] end "
       "r = startDataSave('keep', 'plain', {bag = top})",
       "WARNING: Save field bag is nested deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    test::CapturedOutput output;
    // Refused data raises no error in the script; it shows in the log and later in the result.
    ASSERT_EQ(run(c.save), "");
    EXPECT_NE(output.text().find(c.warning), std::string::npos) << output.text();
    settle();
    EXPECT_EQ(run("return r.missing"), "true");
    EXPECT_EQ(readBytes(folder.file("keep.qhs")), main);
    EXPECT_EQ(readBytes(folder.file("keep.qhsb")), backup);
    // The log holds back lines it has already written, so its memory is cleared between cases.
    test::forgetLogRepeats();
  }
  // The deepest table the format holds goes and comes back.
  ASSERT_EQ(run("local t = {} local top = t for i = 2, 256 do t[1] = {} t = t[1] end t.end_ = 1 "
                "r = startDataSave('deep', 'plain', {bag = top})"),
            "");
  settle();
  ASSERT_EQ(run("l = startDataLoad('deep', 'plain')"), "");
  settle();
  // Counts from 1 for the top table, so 256 means that no level was lost.
  EXPECT_EQ(run("local t, n = l.data.bag, 1 while t[1] do t, n = t[1], n + 1 end return n, t.end_"),
            "256, 1");
}

// A string field's text has a 16-bit length: a longer one is saved cut, with
// a warning that names the save and the field (once a field, lists too); a
// table field keeps it whole.
TEST_F(SaveDataApi, TextsTooLongForAStringFieldAreCutNamingSaveAndField) {
  test::CapturedOutput output;
  ASSERT_EQ(run("r = startDataSave('journal', 'plain', {name = string.rep('x', 70000), "
                "world = {text = string.rep('y', 70000)}}) "
                "g = startDataSave('lists', 'game', {flags = {}, scores = {}, weights = {}, "
                "tags = {string.rep('z', 65536), 'short', string.rep('z', 80000)}})"),
            "");
  settle();
  // The whole output is compared, so an extra warning would fail. Two of the tags are too long,
  // but only the first is reported, with its 65536 bytes.
  EXPECT_EQ(output.text(),
            "WARNING: Str clipped to 65535 bytes in the save 'journal', field 'name' (a text of "
            "70000 bytes; a table field keeps a longer text whole)\n"
            "WARNING: Str clipped to 65535 bytes in the save 'lists', field 'tags' (a text of "
            "65536 bytes; a table field keeps a longer text whole)\n");
  ASSERT_EQ(run("return r.success, g.success"), "true, true");
  ASSERT_EQ(run("l = startDataLoad('journal', 'plain') m = startDataLoad('lists', 'game')"), "");
  settle();
  EXPECT_EQ(run("return #l.data.name, l.data.name:sub(-1), #l.data.world.text"), "65535, x, 70000");
  // The third text is cut like the first, although no warning names it.
  EXPECT_EQ(run("local t = m.data.tags return #t[1], t[2], #t[3]"), "65535, short, 65535");
}

// A finaliser that runs inside a delivery, while the result's "done" is set
// and its "data" not yet, calls back into the jobs.
TEST_F(SaveDataApi, FinalisersDuringDeliveryNeitherDeadlockNorLoseResults) {
  // Delivering 20,000 small tables allocates enough for the collector to run in the middle of it.
  ASSERT_EQ(run("local big = {} for i = 1, 20000 do big[i] = {i} end "
                "startDataSave('big', 'plain', {world = big})"),
            "");
  settle();
  lua_gc(L, LUA_GCINC);
  // A pause of 0 starts the next collection without waiting, which makes it likely that a
  // finaliser falls inside the delivery.
  lua_gc(L, LUA_GCPARAM, LUA_GCPPAUSE, 0);
  // Each finaliser that runs at the wrong moment arms a new one, until one finds "done" set and
  // "data" still nil. That one calls the API from inside the delivery and stores what it got in
  // "during".
  ASSERT_EQ(run(R"(
    inner = nil
    local function arm()
      setmetatable({}, {__gc = function()
        local D = l and rawget(l, 'D_')
        if not during and D and D.done and D.data == nil then
          during = {ready = isDataReady(), save = startDataSave('other', 'plain', {count = 5})}
        elseif not during then
          arm()
        end
      end})
    end
    arm()
    l = startDataLoad('big', 'plain'))"),
            "");
  settle();
  // Ready: the load in delivery was the last job in hand.
  EXPECT_EQ(run("return during ~= nil, during and during.ready, l.success, #l.data.world"),
            "true, true, true, 20000");
  // The save started by the finaliser must be delivered like any other; settle() waits for it as
  // well.
  EXPECT_EQ(run("return during.save.done, during.save.success"), "true, true");
  EXPECT_EQ(run("o = startDataLoad('other', 'plain')"), "");
  settle();
  EXPECT_EQ(run("return o.data.count"), "5");
}

TEST_F(SaveDataApi, OutOfMemoryGivesADoneTableAndQueuesNothing) {
  // Stands in for a failed allocation of the values a job carries.
  setDataValuesMaker([]() -> DataValues* { return nullptr; });
  for (const char* start :
       {"startDataSave('a', 'plain', {count = 1})", "startDataLoad('a', 'plain')"}) {
    SCOPED_TRACE(start);
    test::forgetLogRepeats();
    test::CapturedOutput output;
    // The result is filled in at once with "done" and "oom" as its own keys. It has no inner
    // table, since no job will ever deliver to it.
    EXPECT_EQ(run(std::string("local r = ") + start + " return r.done, r.oom, rawget(r, 'D_')"),
              "true, true, nil");
    EXPECT_EQ(output.text(), "ERROR: OOM\n");
  }
  // Drops the failing maker, so that later tests in the same process can create values again.
  setDataValuesMaker(nullptr);
  EXPECT_EQ(run("return isDataReady()"), "true");
  EXPECT_FALSE(fs::exists(folder.file("a.qhs")));
}

TEST_F(SaveDataApi, TheProjectTeardownRunsQueuedSaves) {
  // No pass runs after these calls, so the teardown has to complete both saves.
  ASSERT_EQ(run("startDataSave('late', 'plain', {count = 3}) startDataSave('late', 'plain', {})"),
            "");
  state.reset();
  currentProject = nullptr;
  project.reset();
  EXPECT_TRUE(fs::is_regular_file(folder.file("late.qhs")));
  // A backup exists only if the second save found the file of the first, so both ran, one after
  // the other.
  EXPECT_TRUE(fs::is_regular_file(folder.file("late.qhsb")));
}

// The packed "tiny" project: its schema from the project description, results
// delivered by the update hook, queued saves run by the shutdown.
class SaveDataProject : public test::ProjectHarness {
 protected:
  test::SaveFolder saves;
};

TEST_F(SaveDataProject, UpdatesDeliverAndTheShutdownDrains) {
  startUp((fs::path(QH_SOURCE_DIR) / "tests/fixtures/projects/tiny").string(), "tiny");
  // A fatal failure inside startUp() leaves only that function, so the test has to stop itself
  // here.
  ASSERT_FALSE(HasFatalFailure());
  registerSaveDataApi(L);
  EXPECT_EQ(test::evaluate(L, "return getDefaultData('save').x"), "true");
  ASSERT_EQ(test::evaluate(L, "r = startDataSave('slot1', 'save', {x = true})"), "");
  // rawget runs no pass, so "done" can appear only through update().
  ASSERT_TRUE(test::waitFor([&] {
    update();
    return test::evaluate(L, "return rawget(r, 'D_').done") == "true";
  }));
  EXPECT_EQ(test::evaluate(L, "return r.success"), "true");

  // Nobody waits for this save or delivers it before the shutdown.
  ASSERT_EQ(test::evaluate(L, "startDataSave('slot1', 'save', {x = false})"), "");
  shutDown();
  EXPECT_TRUE(fs::is_regular_file(saves.file("slot1.qhs")));
  // The first save had nothing to move aside, so the backup proves that the second one was
  // completed.
  EXPECT_TRUE(fs::is_regular_file(saves.file("slot1.qhsb")));
}

}  // namespace
}  // namespace qh
