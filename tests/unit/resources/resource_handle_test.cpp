/*
 * Tests the Lua handles that name resources: how C functions check them as arguments, and which of
 * them hold a reference. The fixture registers small C functions as Lua globals, and the tests run
 * script text that passes them handles and other values, then compare the results or error
 * messages as text. For lifetimes, a handle is put in a global, the global is cleared and a forced
 * collection runs its finaliser, after which the resource's count is read.
 */
#include "resources/resource_handle.h"

#include <gtest/gtest.h>

#include <lauxlib.h>

#include <memory>
#include <string>
#include <vector>

#include "resources/native_record.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::evaluate;

// On a mismatch the check raises a Lua error and the push is not reached, so a script sees either
// true or the message. The functions below work the same way.
int needFont(lua_State* L) {
  return lua_pushboolean(L, checkResourceFirst(L, "Font") != nullptr), 1;
}
int needAudio2(lua_State* L) {
  return lua_pushboolean(L, checkResourceAt(L, 2, "Audio") != nullptr), 1;
}
int needImage(lua_State* L) {
  return lua_pushboolean(L, checkResourceKind(L, 1, "Image") != nullptr), 1;
}
// The check reads the top of the stack, so it must run before the result is pushed. It knows no
// argument number, hence the "argument -1" in its messages.
int needImageTop(lua_State* L) {
  return lua_pushboolean(L, checkResourceTop(L, "Image") != nullptr), 1;
}
// Gives the kind of the resource behind the handle: a "File" handle to an Image yields Image here,
// although a failed check calls the same handle 'File'.
int needAny(lua_State* L) {
  lua_pushstring(L, checkAnyResourceFirst(L)->kindName.c_str());
  return 1;
}
int needAnyTop(lua_State* L) {
  lua_pushstring(L, checkAnyResourceTop(L)->kindName.c_str());
  return 1;
}

int probeRecord = 0;
int makeRecord(lua_State* L) {
  // The script chooses the record's class name, so a test can make one that is called like a
  // resource kind. The argument must be a string.
  pushRecord(L, &probeRecord, recordTag(lua_tostring(L, 1)));
  return 1;
}
int makeSmallUserdata(lua_State* L) {
  // Has no metatable, so a check finds no class name on it and can only report 'userdata'.
  lua_newuserdatauv(L, 8, 0);
  return 1;
}
int makeNullHandle(lua_State* L) {
  pushBareHandle(L, nullptr, "Image");
  return 1;
}

class ResourceHandles : public test::ResourceServicesTest {
 protected:
  void SetUp() override {
    ResourceServicesTest::SetUp();
    for (const char* kind : {"Image", "Audio", "Font"}) {
      registerResourceKind(kind, defaultEntryName, defaultKindLoad, defaultKindRelease);
    }
    script = std::make_unique<test::ScriptState>();
    lua_State* L = script->L;
    const std::vector<std::pair<const char*, lua_CFunction>> functions = {
        {"needFont", needFont},
        {"needAudio2", needAudio2},
        {"needImage", needImage},
        {"needImageTop", needImageTop},
        {"needAny", needAny},
        {"needAnyTop", needAnyTop},
        {"makeRecord", makeRecord},
        {"makeSmallUserdata", makeSmallUserdata},
        {"makeNullHandle", makeNullHandle}};
    for (const auto& [name, function] : functions) lua_register(L, name, function);
  }

  void TearDown() override {
    script.reset();  // closing the state runs the handle finalisers
    ResourceServicesTest::TearDown();
  }

  void collect() {
    // In Lua a full collection runs the finaliser of a dead userdata but keeps its memory until
    // the next one. The second call frees it, along with whatever the finalisers let go.
    lua_gc(script->L, LUA_GCCOLLECT);
    lua_gc(script->L, LUA_GCCOLLECT);
  }

  std::unique_ptr<test::ScriptState> script;
};

TEST_F(ResourceHandles, CheckMessages) {
  struct Case {
    const char* call;
    const char* result;
  };
  // Each call is evaluated after "return ", and several results are joined with a comma. Only the
  // argument asked for counts: needAudio2 accepts an Image in front of its Audio, while
  // needImageTop refuses an Image followed by 3.
  const std::vector<Case> cases = {
      {"needFont(_GETRHCD('Image', 'i'))",
       "error: received 'Image' but expected 'Font' for argument 1"},
      {"needAudio2(nil, 5)", "error: received 'number' but expected 'Audio' for argument 2"},
      {"needFont()", "error: received 'no value' but expected 'Font' for argument 1"},
      {"needImage(_GETFHCD('Image', 'i'))",
       "error: received 'File' but expected 'Image' for argument 1"},
      {"needImageTop(_GETRHCD('Image', 'i'), 3)",
       "error: received 'number' but expected 'Image' for argument -1"},
      {"needAny(5)", "error: received 'number' but expected resource for argument 1"},
      {"needAnyTop(1, {})", "error: received 'table' but expected resource for argument -1"},
      {"needAny(makeRecord('HandleProbe'))",
       "error: received 'HandleProbe' but expected resource for argument 1"},
      // A record whose class shares a kind's name is still no resource.
      {"needImage(makeRecord('Image'))",
       "error: received 'Image' but expected 'Image' for argument 1"},
      {"needAny(makeSmallUserdata())",
       "error: received 'userdata' but expected resource for argument 1"},
      {"needAny(makeNullHandle())", "error: received 'none' but expected resource for argument 1"},
      {"needImage(_GETRHCD('Image', 'i')), needFont(_GETRHCD('Font', 5))", "true, true"},
      {"needAny(_GETFHCD('Image', 'i')), needAnyTop(_GETRHCD('Audio', 'a'))", "Image, Audio"},
      {"needAudio2(_GETRHCD('Image', 'i'), _GETRHCD('Audio', 'i'))", "true"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate(script->L, std::string("return ") + c.call), c.result) << c.call;
  }
  // Each call makes a handle of its own, and two handles to one resource do not compare equal.
  EXPECT_EQ(evaluate(script->L, "return _GETRHCD('Image', 'i') == _GETRHCD('Image', 'i')"),
            "false");
}

TEST_F(ResourceHandles, CollectedHandleDropsExactlyOneReference) {
  lua_State* L = script->L;
  Resource* resource = test("held");
  pushResourceHandle(L, resource);
  lua_setglobal(L, "handle");
  EXPECT_EQ(test::referencesOf(resource), 1u);
  ASSERT_TRUE(test::settleResources());
  EXPECT_EQ(test::stateOf(resource), ResourceState::Loaded);

  // Bare and "File" handles name it without holding it.
  EXPECT_EQ(evaluate(L,
                     "bare, file = _GETRHCD('Test', 'held'), _GETFHCD('Test', 'held') "
                     "return needAny(bare), needAny(file)"),
            "Test, Test");
  EXPECT_EQ(test::referencesOf(resource), 1u);
  evaluate(L, "bare, file = nil, nil");
  collect();
  EXPECT_EQ(test::referencesOf(resource), 1u);

  evaluate(L, "handle = nil");
  collect();
  EXPECT_EQ(test::referencesOf(resource), 0u);
  ASSERT_TRUE(test::settleResources());
  EXPECT_EQ(test::stateOf(resource), ResourceState::Unloaded);
  // One load and one release in all: the bare and "File" handles caused no further load.
  EXPECT_EQ(test::testKind().loads, 1);
  EXPECT_EQ(test::testKind().releases, 1);
}

TEST_F(ResourceHandles, HandleMadeWhileServicesAreDownNeverDrops) {
  lua_State* L = script->L;
  Resource* resource = test("early");
  pushResourceHandle(L, resource);  // held by someone else meanwhile
  lua_setglobal(L, "holder");
  // The flag is down only for the second push, which therefore takes no reference: the count stays
  // at holder's 1. When that handle is collected with the services up again, a drop would take
  // holder's reference away, so its finaliser must do nothing, not even warn.
  servicesUp = false;
  pushResourceHandle(L, resource);
  servicesUp = true;
  lua_setglobal(L, "early");
  EXPECT_EQ(test::referencesOf(resource), 1u);

  test::CapturedOutput output;
  evaluate(L, "early = nil");
  collect();
  EXPECT_EQ(test::referencesOf(resource), 1u);
  EXPECT_EQ(output.text(), "");
}

}  // namespace
}  // namespace qh
