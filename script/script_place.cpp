#include "script/script_place.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"

namespace qh {
namespace {

thread_local ScriptCall* innermostCall = nullptr;
thread_local std::string_view runningDeferredPlace;

// The library's own functions, told apart by address: they are the same in
// every state.
lua_CFunction resumeFunction = nullptr;
lua_CFunction wrapFunction = nullptr;
lua_CFunction errorFunction = nullptr;

// Noted on the services thread and the main thread during start-up, read
// once the game runs (after start-up has been awaited).
std::vector<std::string> engineChunks{"="};  // "=": the Lore's own text chunks

bool isEngineChunk(const char* source) {
  return std::any_of(engineChunks.begin(), engineChunks.end(),
                     [source](const std::string& chunk) { return chunk == source; });
}

// A coroutine can chain into another; more than this is a cycle we misread.
constexpr int kMaxCoroutineHops = 64;

std::size_t copyPlace(std::string_view place, char* out, std::size_t capacity) {
  const std::size_t length = std::min(place.size(), capacity);
  std::copy_n(place.data(), length, out);
  return length;
}

std::size_t writePlace(const lua_Debug& frame, char* out, std::size_t capacity) {
  const int length = std::snprintf(out, capacity, "%s:%d", frame.short_src, frame.currentline);
  if (length <= 0) return 0;
  return std::min(static_cast<std::size_t>(length), capacity - 1);
}

// The coroutine that the C function at `frame` of `L` runs, when that
// function is coroutine.resume or a coroutine.wrap function; else null.
lua_State* resumedCoroutine(lua_State* L, lua_Debug& frame) {
  if (!lua_checkstack(L, 2) || !lua_getinfo(L, "f", &frame)) return nullptr;
  const lua_CFunction function = lua_tocfunction(L, -1);
  lua_State* coroutine = nullptr;
  if (function != nullptr && function == resumeFunction) {
    if (lua_getlocal(L, &frame, 1) != nullptr) {  // its first argument
      coroutine = lua_tothread(L, -1);
      lua_pop(L, 1);
    }
  } else if (function != nullptr && function == wrapFunction) {
    if (lua_getupvalue(L, -1, 1) != nullptr) {
      coroutine = lua_tothread(L, -1);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return coroutine;
}

// The first function with a line at `level` or above on `L`'s stack. With
// `intoCoroutines`, a stack whose top is a resume is left for the coroutine
// it runs: that is where the running code is.
std::size_t findPlace(lua_State* L, int level, bool intoCoroutines, char* out,
                      std::size_t capacity) {
  lua_Debug frame;
  for (int hop = 0; hop < kMaxCoroutineHops; ++hop) {
    lua_State* next = nullptr;
    for (int at = level; lua_getstack(L, at, &frame) != 0; ++at) {
      if (lua_getinfo(L, "Sl", &frame) == 0) continue;
      if (frame.currentline > 0 && !isEngineChunk(frame.source))
        return writePlace(frame, out, capacity);
      if (at == level && intoCoroutines && frame.what[0] == 'C') {
        next = resumedCoroutine(L, frame);
        if (next != nullptr && next != L) break;
        next = nullptr;
      }
    }
    if (next == nullptr) return 0;
    L = next;
    level = 0;
  }
  return 0;
}

}  // namespace

ScriptCall::ScriptCall(lua_State* L) : state_(L), outer_(innermostCall) { innermostCall = this; }

ScriptCall::~ScriptCall() { innermostCall = outer_; }

void ScriptCall::pushErrorHandler(lua_State* L) { lua_pushcfunction(L, noteErrorPlace); }

// Runs where the error was raised, before the stack unwinds: level 1 is the
// function that raised it. Lua's own errors (runtime errors, `error`, the
// library's argument errors) already carry their position and are left as
// they are.
int ScriptCall::noteErrorPlace(lua_State* L) {
  ScriptCall* call = innermostCall;
  if (call == nullptr) return 1;
  call->errorPlaceLength_ = 0;
  if (lua_type(L, 1) != LUA_TSTRING || !lua_checkstack(L, 2)) return 1;
  lua_Debug raiser;
  if (lua_getstack(L, 1, &raiser) == 0 || lua_getinfo(L, "Sf", &raiser) == 0) return 1;
  const bool engineFunction = raiser.what[0] == 'C' && lua_tocfunction(L, -1) != errorFunction;
  lua_pop(L, 1);
  if (!engineFunction) return 1;
  char* place = call->errorPlace_;
  std::size_t length = findPlace(L, 2, false, place, sizeof call->errorPlace_);
  if (length == 0) length = copyPlace(runningDeferredPlace, place, sizeof call->errorPlace_);
  std::size_t messageLength = 0;
  const char* message = lua_tolstring(L, 1, &messageLength);
  // luaL_error puts the same place in front already.
  const std::string_view text(message, messageLength);
  if (length > 0 && text.size() > length && text[length] == ':' &&
      text.compare(0, length, place, length) == 0)
    length = 0;
  call->errorPlaceLength_ = length;
  return 1;
}

std::size_t ScriptCall::placeOfInnermost(char* out, std::size_t capacity) {
  const ScriptCall* call = innermostCall;
  if (call == nullptr || capacity == 0) return 0;
  const std::size_t length = findPlace(call->state_, 0, true, out, capacity);
  return length > 0 ? length : copyPlace(runningDeferredPlace, out, capacity);
}

std::size_t placeOfRunningScript(char* out, std::size_t capacity) {
  return ScriptCall::placeOfInnermost(out, capacity);
}

void noteEngineChunk(std::string_view chunkName) {
  if (!isEngineChunk(std::string(chunkName).c_str())) engineChunks.emplace_back(chunkName);
}

void learnScriptPlaces(lua_State* L) {
  const int top = lua_gettop(L);
  lua_getglobal(L, "error");
  errorFunction = lua_tocfunction(L, -1);
  if (lua_getglobal(L, "coroutine") == LUA_TTABLE) {
    lua_getfield(L, -1, "resume");
    resumeFunction = lua_tocfunction(L, -1);
    lua_getfield(L, -2, "wrap");
    lua_pushcfunction(L, [](lua_State*) { return 0; });
    lua_call(L, 1, 1);  // a wrap function, to learn their C function
    wrapFunction = lua_tocfunction(L, -1);
  }
  lua_settop(L, top);
  setLogPlaceSource(placeOfRunningScript);
}

DeferredPlace::DeferredPlace(std::string_view place) : outer_(runningDeferredPlace) {
  runningDeferredPlace = place;
}

DeferredPlace::~DeferredPlace() { runningDeferredPlace = outer_; }

}  // namespace qh
