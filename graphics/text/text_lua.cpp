/*
 * Exposes texts to Lua as the class "Text", with properties, a constructor, a finaliser and global
 * functions for drawing, baking and wrapping. Writing a property does no measuring or rendering:
 * it raises change flags, and the work waits until a bound is read or the text is wrapped, baked
 * or drawn. Work on a font's payload happens under the font resource's mutex. A userdata may hold
 * no record, so functions on an existing text fetch it through textAt and give up early when that
 * is null.
 */
#include "graphics/text/text_lua.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/log.h"
#include "core/saturating.h"
#include "graphics/drawing/render_target.h"
#include "graphics/drawing/shape_draw_lua.h"
#include "graphics/text/text.h"
#include "graphics/text/utf8.h"
#include "resources/engine_userdata.h"
#include "resources/native_record.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "script/class_shell.h"
#include "script/lua_environment.h"
#include "script/lua_numbers.h"

namespace qh {
namespace {

const RecordTag& textTag() {
  static const RecordTag& tag = recordTag("Text");
  return tag;
}

// The record at `index`; null for a Text userdata that holds none (its
// allocation failed, or it was finalised), on which every operation does
// nothing. Anything else raises the check error naming `reportedIndex`.
Text* textAt(lua_State* L, int index, int reportedIndex) {
  const EngineUserdata* value = toEngineUserdata(L, index);
  // A record's kind is the tag itself, compared by address, so only an empty userdata of this very
  // class passes quietly.
  if (value && !value->pointer && static_cast<const void*>(value->kind) == &textTag())
    return nullptr;
  return static_cast<Text*>(checkRecord(L, index, textTag(), reportedIndex));
}
// Property functions receive the userdata itself.
Text* valueText(lua_State* L) { return textAt(L, 1, 1); }
// Globals and methods receive the instance.
Text* instanceText(lua_State* L) {
  pushInstanceValue(L, 1);
  Text* text = textAt(L, -1, 1);
  lua_pop(L, 1);
  return text;
}

// Whether two numbers differ: a NaN never does.
bool differs(double x, double y) { return x < y || x > y; }

int getFont(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  pushBareHandle(L, text->font, "Font");
  return 1;
}

int setFont(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  // The getter's value for "no font" written back.
  const EngineUserdata* value = toEngineUserdata(L, 2);
  Resource* font = nullptr;
  // An empty handle of kind "Font" means no font and skips the check, so copying the font property
  // from a text that has none works. Any other value goes through checkResourceAt.
  if (!value || value->pointer || !value->kind || std::strcmp(value->kind, "Font") != 0)
    font = checkResourceAt(L, 2, "Font");
  setTextFont(*text, font);
  return 0;
}

int getString(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  lua_pushstring(L, text->string.c_str());
  return 1;
}

void assignString(Text& text, std::string_view value) {
  // Compared before the repair, so writing the string the text already holds costs no new layout.
  if (value == text.string) return;
  text.string = repairUtf8(value);
  text.stringChanged = true;
}

int setString(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  // A number is taken as its text, so 12 becomes "12"; any other type, nil included, empties the
  // string.
  if (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) {
    std::size_t length = 0;
    const char* value = lua_tolstring(L, 2, &length);
    assignString(*text, {value, length});
  } else {
    assignString(*text, {});
  }
  return 0;
}

template <double Text::*Field>
int getNumber(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  lua_pushnumber(L, text->*Field);
  return 1;
}

template <double Text::*Field>
int setNumber(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  const double value = numberAt(L, 2);
  // An equal number costs no new layout, and a NaN is ignored, leaving the old number in place.
  if (differs(value, text->*Field)) {
    text->*Field = value;
    text->layoutChanged = true;
  }
  return 0;
}

// Example: once setTextFont has cleared sizeSet, an outline text of size 20 draws at 12. Writing
// 20 again is no change to setNumber, so the layout flag has to be raised here.
int setSize(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  // A text whose size was not set draws at its font's default size, so writing
  // the size it already holds (after a font change) changes what it draws.
  if (!text->sizeSet) text->layoutChanged = true;
  text->sizeSet = true;
  return setNumber<&Text::size>(L);
}

int getOffset(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  pushVector(L, text->offsetX, text->offsetY);
  return 1;
}

int setOffset(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  double x = 0, y = 0;
  // Any value but a table resets the offset to (0, 0).
  if (lua_istable(L, 2)) readVector(L, 2, &x, &y);
  if (differs(x, text->offsetX) || differs(y, text->offsetY)) {
    text->offsetX = x;
    text->offsetY = y;
    text->layoutChanged = true;
  }
  return 0;
}

int getMipmap(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  lua_pushboolean(L, text->mipmap);
  return 1;
}

int setMipmap(lua_State* L) {
  Text* text = valueText(L);
  if (!text) return 0;
  const bool value = lua_toboolean(L, 2);
  if (value != text->mipmap) {
    text->mipmap = value;
    // imageChanged alone asks for a new bake; the measured box is kept.
    text->imageChanged = true;
  }
  return 0;
}

// Measures (under the font's lock), then pushes after the unlock. Without a
// record the bounds are the unit square's.
template <std::int32_t Text::*Field, int kWithoutRecord>
int getBound(lua_State* L) {
  Text* text = valueText(L);
  if (!text) {
    lua_pushinteger(L, kWithoutRecord);
    return 1;
  }
  // Pending changes are measured first, so a bound read right after a write is up to date. With no
  // loaded font the last values are returned.
  updateTextLayout(*text);
  lua_pushinteger(L, text->*Field);
  return 1;
}

int makeText(lua_State* L) {
  Resource* font = checkResourceFirst(L, "Font");
  std::string string;
  if (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) {
    std::size_t length = 0;
    const char* value = lua_tolstring(L, 2, &length);
    string.assign(value, length);
  }
  const int shell = lua_gettop(L) >= 3 ? 3 : 0;
  // Before anything is allocated: a refused shell leaves nothing behind.
  checkClassShell(L, shell);
  auto* text = new (std::nothrow) Text;
  if (!text) {
    logError("OOM");
  } else {
    // Takes the text's own reference to the font, which destroyText gives back in the finaliser.
    setTextFont(*text, font);
    text->string = repairUtf8(string);
    text->layoutChanged = text->fontChanged = text->stringChanged = text->imageChanged = true;
  }
  // After a failed allocation text is null: the userdata is still made, and the functions above
  // then do nothing with it.
  pushRecord(L, text, textTag());
  pushClassInstance(L, "Text", shell);
  return 1;
}

int textFinaliser(lua_State* L) {
  // A record whose allocation failed has nothing to free.
  if (!lua_isnil(L, 1) && !textAt(L, 1, 1)) return 0;
  // The record is taken out of the userdata before it is freed, so a later use finds none.
  auto* text = static_cast<Text*>(takeRecord(L, 1, textTag()));
  if (text) {
    // Deleting alone would leave the font's reference count one too high.
    destroyText(*text);
    delete text;
  }
  return 0;
}

// Under the font's lock, when it has a payload.
void drawOn(RenderTarget& target, Text& text, std::uint32_t instances) {
  if (!text.font) return;
  // One lock covers both the payload lookup and its use, and it keeps two texts from setting the
  // same face's size and transform at once.
  std::lock_guard lock(text.font->mutex);
  if (Font* font = fontPayloadOf(text.font)) font->draw(target, text, instances);
}

int drawText(lua_State* L) {
  if (Text* text = instanceText(L)) drawOn(*currentTarget, *text, 1);
  return 0;
}

int drawTextAt(lua_State* L) {
  Text* text = instanceText(L);
  if (!text) return 0;
  RenderTarget& target = *currentTarget;
  // The push and pop keep the shift local to this call.
  target.pushTransform();
  target.translate(numberAt(L, 2), numberAt(L, 3));
  drawOn(target, *text, 1);
  target.popTransform();
  return 0;
}

int drawTextMany(lua_State* L) {
  Text* text = instanceText(L);
  std::uint32_t count = 0;
  // A negative count draws nothing.
  if (text && readInstanceCount(L, 2, count)) drawOn(*currentTarget, *text, count);
  return 0;
}

int bakeText(lua_State* L) {
  Text* text = instanceText(L);
  if (!text) return 0;
  if (!text->font) return 0;
  std::lock_guard lock(text->font->mutex);
  if (Font* font = fontPayloadOf(text->font)) font->bake(*text);
  return 0;
}

int wrapTextGlobal(lua_State* L) {
  Text* text = instanceText(L);
  if (!text) return 0;
  int isInteger = 0;
  // Whole numbers are taken directly, since a double holds every integer exactly only up to 2^53.
  // 120.5 fails this conversion and is truncated to 120 below, and a number beyond the 64-bit
  // range saturates.
  lua_Integer width = lua_tointegerx(L, 2, &isInteger);
  if (!isInteger) width = saturatingCast<std::int64_t>(numberAt(L, 2));
  wrapText(*text, width);
  return 0;
}

}  // namespace

void registerTextApi(lua_State* L) {
  lua_register(L, "drawText", drawText);
  lua_register(L, "drawTextAt", drawTextAt);
  lua_register(L, "drawTextMany", drawTextMany);
  lua_register(L, "wrapText", wrapTextGlobal);
  lua_register(L, "bakeText", bakeText);
  lua_register(L, "makeText", makeText);
  ClassShell shell("Text", textFinaliser);
  shell.addProperty("font", getFont, setFont);
  shell.addProperty("str", getString, setString);
  shell.addProperty("size", getNumber<&Text::size>, setSize);
  shell.addProperty("angle", getNumber<&Text::angle>, setNumber<&Text::angle>);
  shell.addProperty("offset", getOffset, setOffset);
  shell.addProperty("spacing", getNumber<&Text::spacing>, setNumber<&Text::spacing>);
  shell.addProperty("mipmap", getMipmap, setMipmap);
  // width and height give the far edges of the ink box measured from the origin, not its extent:
  // with left -2 and width 10 the box is 12 wide.
  shell.addProperty("width", getBound<&Text::maxX, 1>, nullptr);
  shell.addProperty("height", getBound<&Text::maxY, 1>, nullptr);
  shell.addProperty("left", getBound<&Text::minX, 0>, nullptr);
  shell.addProperty("bottom", getBound<&Text::minY, 0>, nullptr);
  // The methods name globals registered above, so both forms run the same function; drawTextAt and
  // drawTextMany get no method form here.
  shell.addGlobalMethod("Draw", "drawText");
  shell.addGlobalMethod("Bake", "bakeText");
  shell.addGlobalMethod("Wrap", "wrapText");
  shell.registerClass(L);
}

}  // namespace qh
