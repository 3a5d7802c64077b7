#include "graphics/text/text_lua.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/log.h"
#include "core/saturating.h"
#include "graphics/text/text.h"
#include "graphics/text/utf8.h"
#include "resources/engine_userdata.h"
#include "resources/native_record.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "script/class_shell.h"
#include "script/lua_environment.h"

namespace qh {
namespace {

const RecordTag& textTag() {
  static const RecordTag& tag = recordTag("Text");
  return tag;
}

Text& valueText(lua_State* L) { return *static_cast<Text*>(checkRecord(L, 1, textTag())); }
Text& instanceText(lua_State* L) {
  return *static_cast<Text*>(checkInstanceRecord(L, 1, textTag()));
}

// Whether two numbers differ: a NaN never does.
bool differs(double x, double y) { return x < y || x > y; }

// Non-numbers read as 0.
double numberAt(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }

int getFont(lua_State* L) {
  Text& text = valueText(L);
  pushBareHandle(L, text.font, "Font");
  return 1;
}

int setFont(lua_State* L) {
  Text& text = valueText(L);
  // The getter's value for "no font" written back.
  const EngineUserdata* value = toEngineUserdata(L, 2);
  Resource* font = nullptr;
  if (!value || value->pointer || !value->kind || std::strcmp(value->kind, "Font") != 0)
    font = checkResourceAt(L, 2, "Font");
  setTextFont(text, font);
  return 0;
}

int getString(lua_State* L) {
  Text& text = valueText(L);
  lua_pushstring(L, text.string.c_str());
  return 1;
}

void assignString(Text& text, std::string_view value) {
  if (value == text.string) return;
  text.string = repairUtf8(value);
  text.stringChanged = true;
}

int setString(lua_State* L) {
  Text& text = valueText(L);
  if (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) {
    std::size_t length = 0;
    const char* value = lua_tolstring(L, 2, &length);
    assignString(text, {value, length});
  } else {
    assignString(text, {});
  }
  return 0;
}

template <double Text::*Field>
int getNumber(lua_State* L) {
  lua_pushnumber(L, valueText(L).*Field);
  return 1;
}

template <double Text::*Field>
int setNumber(lua_State* L) {
  Text& text = valueText(L);
  const double value = numberAt(L, 2);
  if (differs(value, text.*Field)) {
    text.*Field = value;
    text.layoutChanged = true;
  }
  return 0;
}

int setSize(lua_State* L) {
  valueText(L).sizeSet = true;
  return setNumber<&Text::size>(L);
}

int getOffset(lua_State* L) {
  Text& text = valueText(L);
  pushVector(L, text.offsetX, text.offsetY);
  return 1;
}

int setOffset(lua_State* L) {
  Text& text = valueText(L);
  double x = 0, y = 0;
  if (lua_istable(L, 2)) readVector(L, 2, &x, &y);
  if (differs(x, text.offsetX) || differs(y, text.offsetY)) {
    text.offsetX = x;
    text.offsetY = y;
    text.layoutChanged = true;
  }
  return 0;
}

int getMipmap(lua_State* L) {
  lua_pushboolean(L, valueText(L).mipmap);
  return 1;
}

int setMipmap(lua_State* L) {
  Text& text = valueText(L);
  const bool value = lua_toboolean(L, 2);
  if (value != text.mipmap) {
    text.mipmap = value;
    text.imageChanged = true;
  }
  return 0;
}

// Measures (under the font's lock), then pushes after the unlock.
template <std::int32_t Text::*Field>
int getBound(lua_State* L) {
  Text& text = valueText(L);
  updateTextLayout(text);
  lua_pushinteger(L, text.*Field);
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
    setTextFont(*text, font);
    text->string = repairUtf8(string);
    text->layoutChanged = text->fontChanged = text->stringChanged = text->imageChanged = true;
  }
  pushRecord(L, text, textTag());
  pushClassInstance(L, "Text", shell);
  return 1;
}

int textFinaliser(lua_State* L) {
  auto* text = static_cast<Text*>(takeRecord(L, 1, textTag()));
  if (text) {
    destroyText(*text);
    delete text;
  }
  return 0;
}

int bakeText(lua_State* L) {
  Text& text = instanceText(L);
  if (!text.font) return 0;
  std::lock_guard lock(text.font->mutex);
  if (Font* font = fontPayloadOf(text.font)) font->bake(text);
  return 0;
}

int wrapTextGlobal(lua_State* L) {
  Text& text = instanceText(L);
  int isInteger = 0;
  lua_Integer width = lua_tointegerx(L, 2, &isInteger);
  if (!isInteger) width = saturatingCast<std::int64_t>(numberAt(L, 2));
  wrapText(text, width);
  return 0;
}

}  // namespace

void registerTextApi(lua_State* L) {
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
  shell.addProperty("width", getBound<&Text::maxX>, nullptr);
  shell.addProperty("height", getBound<&Text::maxY>, nullptr);
  shell.addProperty("left", getBound<&Text::minX>, nullptr);
  shell.addProperty("bottom", getBound<&Text::minY>, nullptr);
  shell.addGlobalMethod("Bake", "bakeText");
  shell.addGlobalMethod("Wrap", "wrapText");
  shell.registerClass(L);
}

}  // namespace qh
