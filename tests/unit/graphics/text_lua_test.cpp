// The Lua class "Text" and its globals, in the engine's Lua state with real
// loader threads: properties and their change flags, argument checks, and
// what scripts cannot leak or break.
#include <gtest/gtest.h>

#include "graphics/text/text.h"
#include "graphics/text/text_lua.h"
#include "resources/engine_userdata.h"
#include "resources/native_record.h"
#include "resources/resource_handle.h"
#include "script/class_shell.h"
#include "tests/support/font_test_support.h"
#include "tests/support/script_world.h"
#include "tools/archive/font_entry_writer.h"

namespace qh {
namespace {

// Drives the text API from Lua scripts and checks the outcome both in Lua and in the C++ records
// behind the instances. SetUp mounts an archive holding one real font and leaves the globals `f`
// (that font) and `pic` (an image handle) for the scripts. run() gives back a script's results as
// one string, empty when there are none, or its error message. Tests that look at flags or
// pointers fetch the record with textOf(), and the leak test compares live texts and font
// references with counts taken at its start.
class TextLua : public test::ScriptWorld {
 protected:
  void SetUp() override {
    // The fonts start before the script world and stop after it in TearDown, so they are available
    // for its whole life.
    ASSERT_TRUE(startFonts());
    ScriptWorld::SetUp();
    registerTextApi(L);
    const auto path = folder.path() / "fonts.qha";
    test::writeFontArchive(path,
                           {{"DejaVu", tools::buildOutlineFontEntry(test::dejaVuSansBytes())}});
    ASSERT_TRUE(mountSource(path.string()));
    font = getResource("Font", "DejaVu");
    // Only "DejaVu" is in the archive. The other two have names and handles but no data there,
    // which gives the tests a font that does not load and a handle of the wrong kind.
    registerResourceNames({{font, "DejaVu"},
                           {getResource("Font", "absent"), "absent"},
                           {getResource("Image", "pic"), "pic"}});
    ASSERT_EQ(run("f = openResource('Font', 'DejaVu') pic = openResource('Image', 'pic')"), "");
    // Waits for the load, because tests expect real measurements of `f` from their first script
    // on.
    settle();
  }
  void TearDown() override {
    ScriptWorld::TearDown();
    stopFonts();
  }

  // The record of the instance in global `name`.
  Text* textOf(const char* name) {
    // The global must hold a text instance, whose `V_` field carries the userdata with the record
    // pointer. Both values are popped again, so only the global keeps the record alive: a pointer
    // from here must not be used after the global is cleared and collected.
    lua_getglobal(L, name);
    lua_getfield(L, -1, "V_");
    auto* text = static_cast<Text*>(toEngineUserdata(L, -1)->pointer);
    lua_pop(L, 2);
    return text;
  }
  std::uint64_t referencesOfFont() {
    // Loader threads run beside the test, so the count is read under its mutex.
    std::lock_guard lock(referenceMutex);
    return font->referenceCount;
  }

  Resource* font = nullptr;
};

TEST_F(TextLua, BoundsAreTheUnitSquareUntilTheFontHasMeasured) {
  EXPECT_EQ(run("t = makeText(openResource('Font', 'absent'), 'Hg') settle = true "
                "return t.width, t.height, t.left, t.bottom"),
            "1, 1, 0, 0");
  // Even with loading finished, the absent font has nothing to measure with, so the bounds stay as
  // they were.
  settle();
  EXPECT_EQ(run("return t.width, t.height, t.left, t.bottom"), "1, 1, 0, 0");
  EXPECT_EQ(run("u = makeText(f, 'Hg') return u.width > 10, u.height > 10, u.bottom < 0"),
            "true, true, true");
  // A width of 1 is less than any word needs, so the only space becomes a line feed.
  EXPECT_EQ(run("w = makeText(f, 'aa bb', {size = 30}) w:Wrap(1) return w.str, w.size"),
            "aa\nbb, 30.0");
}

TEST_F(TextLua, WritesSetOnlyTheFlagsOfRealChanges) {
  struct Case {
    const char* code;
    // The first three are change flags, cleared before each write. sizeSet is lasting state: it
    // tells whether `size` or the font's default applies.
    bool layout, string, image, sizeSet;
    const char* after;     // a Lua expression read afterwards
    const char* expected;  // its value
  };
  // Each row starts from a new text 'Hg'. Writing a value it already has, such as spacing 1.5 or
  // mipmap false, raises no flag. The invalid byte in 'a\xFFb' is replaced by the three bytes of
  // U+FFFD, so the length is 1 + 3 + 1 = 5. An offset table without y leaves y at 0, and a number
  // in place of the table is ignored.
  const Case cases[] = {
      {"t.str = 'Hg'", false, false, false, false, "t.str", "Hg"},
      {"t.str = 'x'", false, true, false, false, "t.str", "x"},
      {"t.str = nil", false, true, false, false, "#t.str", "0"},
      {"t.str = 12", false, true, false, false, "t.str", "12"},
      {"t.str = 'a\\xFFb'", false, true, false, false, "#t.str", "5"},
      // A first write leaves the font's default size, even with the same number.
      {"t.size = 12", true, false, false, true, "t.size", "12.0"},
      {"t.size = 0/0", true, false, false, true, "t.size", "12.0"},
      {"t.size = 'big'", true, false, false, true, "t.size", "0.0"},
      {"t.angle = 0/0", false, false, false, false, "t.angle", "0.0"},
      {"t.angle = 1", true, false, false, false, "t.angle", "1.0"},
      {"t.offset = {x = 1}", true, false, false, false, "t.offset.x + t.offset.y", "1.0"},
      {"t.offset = 5", false, false, false, false, "t.offset.x", "0.0"},
      {"t.spacing = 1.5", false, false, false, false, "t.spacing", "1.5"},
      {"t.mipmap = true", false, false, true, false, "t.mipmap", "true"},
      {"t.mipmap = false", false, false, false, false, "t.mipmap", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(run("t = makeText(f, 'Hg')"), "");
    Text* text = textOf("t");
    // Creating the text may have raised flags itself; clearing them leaves only what the write
    // does.
    text->layoutChanged = text->fontChanged = text->stringChanged = text->imageChanged = false;
    ASSERT_EQ(run(c.code), "");
    EXPECT_EQ(text->layoutChanged, c.layout);
    EXPECT_EQ(text->stringChanged, c.string);
    EXPECT_EQ(text->imageChanged, c.image);
    EXPECT_EQ(text->sizeSet, c.sizeSet);
    EXPECT_FALSE(text->fontChanged);
    // Read after the flags were checked, so the getter cannot influence them.
    EXPECT_EQ(run(std::string("return ") + c.after), c.expected);
  }
}

TEST_F(TextLua, WritingTheSameSizeAfterAFontChangeDrawsAtThatSizeAgain) {
  // A handle of type "Font" with no resource behind it passes the type check and so can be
  // assigned to `t.font`.
  pushBareHandle(L, nullptr, "Font");
  lua_setglobal(L, "noFont");
  ASSERT_EQ(run("t = makeText(f, 'H', {size = 40}) big = t.height"), "");
  // The font change falls back to the default 12 points; size still reads 40.
  EXPECT_EQ(run("t.font = noFont t.font = f return t.height < big, t.size"), "true, 40.0");
  // The number equals the stored one, so a setter that only compared values would skip this write
  // and leave the text at 12 points.
  EXPECT_EQ(run("t.size = 40 return t.height == big"), "true");
}

TEST_F(TextLua, ArgumentsOfTheWrongKindRaiseTheCheckError) {
  // In the `{V_ = ...}` rows a plain table stands in for an instance: the check looks at the type
  // of the handle inside, and the message names that type.
  const std::pair<const char*, const char*> cases[] = {
      {"makeText(pic, 'x')", "received 'Image' but expected 'Font' for argument 1"},
      {"makeText(nil, 'x')", "received 'nil' but expected 'Font' for argument 1"},
      {"bakeText({V_ = pic})", "received 'Image' but expected 'Text' for argument 1"},
      {"wrapText({V_ = f}, 10)", "received 'Font' but expected 'Text' for argument 1"},
      {"local t = makeText(f, 'x') t.font = pic", "received 'Image' but expected 'Font'"},
  };
  for (const auto& [code, message] : cases)
    EXPECT_NE(run(code).find(message), std::string::npos) << code << ": " << run(code);
}

TEST_F(TextLua, TextsLeaveNoRecordOrReferenceBehind) {
  // Both counts are compared with a starting value because `f` itself already holds a reference.
  const std::int64_t texts = liveTextCount();
  const std::uint64_t references = referencesOfFont();
  // This failed call comes after the counts were taken, so the checks below also cover a text
  // abandoned halfway through makeText.
  EXPECT_NE(run("makeText(f, 'x', setmetatable({}, {}))").find("invalid class shell"),
            std::string::npos);
  // Reading the width makes each text measure itself before it is dropped. The second collection
  // frees objects that the first one only finalized.
  ASSERT_EQ(run("for i = 1, 20 do local t = makeText(f, 'x' .. i, {size = i}) "
                "local w = t.width end collectgarbage() collectgarbage()"),
            "");
  EXPECT_EQ(liveTextCount(), texts);
  EXPECT_EQ(referencesOfFont(), references);
  // A font change moves the reference.
  ASSERT_EQ(run("t = makeText(f, 'x') t.font = openResource('Font', 'absent')"), "");
  // `t` is still alive here, so the old font's reference was released by the write and not by the
  // collector.
  EXPECT_EQ(referencesOfFont(), references);
  ASSERT_EQ(run("t = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(liveTextCount(), texts);
}

TEST_F(TextLua, TheNoFontHandleCanBeWrittenBack) {
  pushBareHandle(L, nullptr, "Font");
  lua_setglobal(L, "noFont");
  ASSERT_EQ(run("t = makeText(f, 'Hg', {size = 20}) t.font = noFont"), "");
  Text* text = textOf("t");
  EXPECT_EQ(text->font, nullptr);
  EXPECT_FALSE(text->sizeSet);
  // With no font, the getter must still return a handle that the setter accepts, and the bounds go
  // back to the unit square.
  EXPECT_EQ(run("t.font = t.font return t.width, t.height"), "1, 1");
  ASSERT_EQ(run("t.font = f"), "");
  EXPECT_EQ(text->font, font);
  EXPECT_TRUE(text->fontChanged);
  EXPECT_EQ(run("return t.width > 10"), "true");
}

TEST_F(TextLua, ATextWithoutRecordDoesNothing) {
  // What makeText leaves when the record cannot be allocated.
  pushRecord(L, nullptr, recordTag("Text"));
  ASSERT_TRUE(pushClassInstance(L, "Text", 0));
  lua_setglobal(L, "broken");
  // Capturing starts before the first use of the broken text, so a message from a getter, a call
  // or the final collection would show up in the last check.
  test::CapturedOutput output;
  EXPECT_EQ(run("return broken.width, broken.height, broken.left, broken.bottom"), "1, 1, 0, 0");
  // Writes are dropped and these getters give nil, while the bounds above still have numbers, so
  // layout arithmetic in scripts keeps working.
  EXPECT_EQ(run("broken.str = 'x' broken.size = 3 bakeText(broken) wrapText(broken, 5) "
                "broken:Wrap(3) broken:Bake() return broken.str, broken.size"),
            "nil, nil");
  // Collecting the instance runs the cleanup on a null record too.
  ASSERT_EQ(run("broken = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(output.text(), "");
}

}  // namespace
}  // namespace qh
