#pragma once

// Where in the game's Scripts a message comes from: "[main]:12", the chunk
// name and line as Lua's own errors give them. The log asks for it while a
// script call runs on its thread (learnScriptPlaces installs the source);
// errors raised by engine functions, which carry no position of their own,
// get the place they were raised at.

#include <lua.h>

#include <cstddef>
#include <string_view>

namespace qh {

// Room for Lua's shortened chunk name, a colon and a line number.
constexpr std::size_t kMaxScriptPlace = LUA_IDSIZE + 24;

// One engine call into Lua on this thread, innermost first. Made by
// pcallWarn around its protected call; the log reads places only while one
// is open, and only on the thread that opened it.
class ScriptCall {
 public:
  explicit ScriptCall(lua_State* L);
  ~ScriptCall();
  ScriptCall(const ScriptCall&) = delete;
  ScriptCall& operator=(const ScriptCall&) = delete;

  // Pushes the message handler for this call's lua_pcall: it notes where an
  // engine function raised an error that carries no position.
  static void pushErrorHandler(lua_State* L);
  // The place the handler noted, or empty.
  std::string_view errorPlace() const { return {errorPlace_, errorPlaceLength_}; }

  // See placeOfRunningScript.
  static std::size_t placeOfInnermost(char* out, std::size_t capacity);

 private:
  static int noteErrorPlace(lua_State* L);

  lua_State* state_;
  ScriptCall* outer_;
  char errorPlace_[kMaxScriptPlace];
  std::size_t errorPlaceLength_ = 0;
};

// The place of the script running on this thread, for the log: the first Lua
// function on the innermost call's stack, followed into the coroutine it
// resumed; else the place a running deferred call was queued from; else 0.
std::size_t placeOfRunningScript(char* out, std::size_t capacity);

// The engine's own chunks ("=[Body]", a class's property functions) are
// passed over: the place is the game's line that called into them. Noted at
// start-up, before the game runs; chunk names as given to lua_load.
void noteEngineChunk(std::string_view chunkName);

// Learns the state's coroutine and error functions and installs the log's
// place source. Once per state, after the libraries are open.
void learnScriptPlaces(lua_State* L);

// While a deferred call runs: the place it was queued from (empty for none),
// for messages whose stack holds no Lua function of the script.
class DeferredPlace {
 public:
  explicit DeferredPlace(std::string_view place);
  ~DeferredPlace();
  DeferredPlace(const DeferredPlace&) = delete;
  DeferredPlace& operator=(const DeferredPlace&) = delete;

 private:
  std::string_view outer_;
};

}  // namespace qh
