// Program values from Lua tables into a binding half's value block.
#include "graphics/programs/program_values_lua.h"

#include <gtest/gtest.h>
#include <lauxlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/programs/gpu_programs.h"
#include "graphics/programs/program_bindings.h"
#include "tests/support/script_test_support.h"

namespace qh {
namespace {

// A Painter with "tint" (vec4 at 16), "pair" (vec2 at 0), "7" (a float at
// 8) and "odd" (6 bytes at 32), and its half; the global setTint(table)
// runs setProgramValues on it.
class ProgramValues : public testing::Test {
 protected:
  void SetUp() override {
    // Each entry is a name with its byte offset and byte size in the value block.
    painter.reflection.values = {
        {"tint", {16, 16}}, {"pair", {0, 8}}, {"7", {8, 4}}, {"odd", {32, 6}}};
    half.program = &painter;
    half.blob = std::make_unique<std::uint8_t[]>(kBlock);
    // The Lua function below cannot capture the fixture, so it reaches the half through this
    // static pointer, which TearDown resets.
    current = &half;
    lua_register(state.L, "setTint", [](lua_State* L) {
      // An argument that is not a table is ignored here and never reaches setProgramValues.
      if (lua_istable(L, -1)) setProgramValues(L, *current);
      return 0;
    });
  }
  void TearDown() override { current = nullptr; }

  // Copies the bytes out, so the block is not read through a float pointer.
  std::vector<float> floatsAt(std::size_t offset, std::size_t count) const {
    std::vector<float> out(count);
    std::memcpy(out.data(), half.blob.get() + offset, count * 4);
    return out;
  }
  // Resets the flags along with the bytes, so each row shows what its own call wrote and marked.
  void clear() {
    std::memset(half.blob.get(), 0, kBlock);
    half.descriptorsDirty = half.valuesDirty = false;
  }

  static constexpr std::size_t kBlock = 48;
  static inline ProgramBinding* current = nullptr;
  test::ScriptState state;
  Painter painter;
  ProgramBinding half;
};

TEST_F(ProgramValues, TablesFillValuesExactlyOrRaiseTheName) {
  const std::string nested20 = std::string(19, '{') + "1, 2, 3, 4" + std::string(19, '}');
  const std::string nested16 = std::string(15, '{') + "1, 2, 3, 4" + std::string(15, '}');
  struct Case {
    std::string table;  // the argument of setTint
    std::string result;
    std::vector<float> tint;  // read at 16 afterwards
  };
  // Nested tables are flattened in order and numeric strings are converted. A value has to fill
  // its size exactly: three or five numbers for the four floats of "tint" raise its name and leave
  // the bytes at zero. A table with a metatable is refused at any level shown. Unknown names and
  // boolean keys are skipped, and the last row still writes "tint" after them.
  const std::vector<Case> cases = {
      {"{tint = {1, 2, 3, 4}}", "", {1, 2, 3, 4}},
      {"{tint = {{1, 2}, {3, 4}}}", "", {1, 2, 3, 4}},
      {"{tint = {1, {2, {3}}, 4}}", "", {1, 2, 3, 4}},
      {"{tint = {'1', 2, 3, '4.5'}}", "", {1, 2, 3, 4.5f}},
      {"{tint = " + nested16 + "}", "", {1, 2, 3, 4}},
      {"{tint = {1, 2, 3}}", "error: tint", {0, 0, 0, 0}},
      {"{tint = {1, 2, 3, 4, 5}}", "error: tint", {0, 0, 0, 0}},
      {"{tint = {1, 2, 'x', 4}}", "error: tint", {0, 0, 0, 0}},
      {"{tint = {1, 2, true, 4}}", "error: tint", {0, 0, 0, 0}},
      {"{tint = setmetatable({1, 2, 3, 4}, {})}", "error: tint", {0, 0, 0, 0}},
      {"{tint = {1, 2, setmetatable({3, 4}, {})}}", "error: tint", {0, 0, 0, 0}},
      {"{tint = " + nested20 + "}", "error: tint", {0, 0, 0, 0}},
      {"{tint = 5}", "error: tint", {0, 0, 0, 0}},
      {"{odd = {1, 2}}", "error: odd", {0, 0, 0, 0}},  // 6 bytes never fill
      {"{nothing = {1}, [true] = 1, [1] = 5, tint = {4, 3, 2, 1}}", "", {4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    clear();
    EXPECT_EQ(test::evaluate(state.L, "setTint(" + c.table + ")"), c.result);
    EXPECT_EQ(floatsAt(16, 4), c.tint);
    // Both flags are raised on success and stay down when an error was raised.
    EXPECT_EQ(half.valuesDirty, c.result.empty());
    EXPECT_EQ(half.descriptorsDirty, c.result.empty());
  }
}

TEST_F(ProgramValues, CyclesRaiseAndNumberKeysAreLookedUpByTheirText) {
  clear();
  // This table holds nothing but itself, so no number ever fills the room and the nesting limit
  // has to end the walk. The next one also yields 1 and 2 on each level.
  EXPECT_EQ(test::evaluate(state.L, "local t = {} t[1] = t setTint({tint = t})"), "error: tint");
  EXPECT_EQ(test::evaluate(state.L, "local t = {1, 2} t[3] = t setTint({tint = t})"),
            "error: tint");
  EXPECT_EQ(floatsAt(16, 4), (std::vector<float>{0, 0, 0, 0}));

  // Key 7 is the value "7"; the walk goes on to "pair".
  EXPECT_EQ(test::evaluate(state.L, "setTint({[7] = {9}, pair = {5, 6}})"), "");
  EXPECT_EQ(floatsAt(0, 3), (std::vector<float>{5, 6, 9}));
  // The walk leaves nothing behind on the Lua stack, even after the calls that raised errors.
  EXPECT_EQ(lua_gettop(state.L), 0);
}

// The results are 0 for exactly full, 1 for room left, 2 for too many numbers and 3 for something
// that is not a number.
TEST(ReadValueNumbers, ResultsTellFullRoomTooManyAndNotANumber) {
  test::ScriptState state;
  struct Case {
    const char* value;
    std::size_t limit;
    int result;
    std::size_t written;
  };
  // The last column counts bytes written, which stay in place on failure: {1, 'y'} returns 3 with
  // the 4 bytes of the 1 already stored.
  const Case cases[] = {
      {"3", 4, 0, 4},      {"3", 8, 1, 4},         {"{}", 4, 1, 0},
      {"{1, 2}", 4, 2, 4}, {"'x'", 4, 3, 0},       {"{1, 'y'}", 8, 3, 4},
      {"nil", 4, 3, 0},    {"{{}, {1}}", 4, 0, 4}, {"'0x10'", 4, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(luaL_dostring(state.L, (std::string("return ") + c.value).c_str()), LUA_OK);
    std::uint8_t block[8] = {};
    std::uint8_t* cursor = block;
    // The cursor is passed by reference and moves by 4 for each number, which lets nested tables
    // continue where the previous one stopped.
    EXPECT_EQ(readValueNumbers(state.L, cursor, block + c.limit), c.result);
    EXPECT_EQ(static_cast<std::size_t>(cursor - block), c.written);
    // The value itself stays on the stack for the caller to pop.
    EXPECT_EQ(lua_gettop(state.L), 1);
    lua_settop(state.L, 0);
  }
}

}  // namespace
}  // namespace qh
