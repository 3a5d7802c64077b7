/*
 * Exposes a Lore to scripts as a reader table whose fields hold the current line. readLore builds
 * a native record, copies the Lore's groups into the table, reads the stretch at label entry 0 and
 * then seeks the requested label. After that, Next repeats loreStep, in which readLoreLine copies
 * one instruction at a time under the Lore's mutex and acts on it in Lua after unlocking, until a
 * text line or the end. The record is found through a weak-keyed registry table keyed by the
 * reader table, and loreReaderGc frees it. registerLoreApi must run before the first reader is
 * made.
 */
#include "script/lore_reader_lua.h"

#include <lauxlib.h>

#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "resources/engine_userdata.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "script/languages.h"
#include "script/lore_kind.h"
#include "script/lore_reader.h"
#include "script/lua_environment.h"

namespace qh {

int loreReaderTableRef = LUA_NOREF;
int loreReaderMetatableRef = LUA_NOREF;

namespace {

// The compiled kJumpChunk, kept unrun; readLoreBody calls it to make a reader's own "jump"
// closure.
int jumpMakerRef = LUA_NOREF;

// The kind text of reader userdata; compared by address.
const char kLoreReaderKind[] = "LoreReader";

// The LoreReader metatable without its finaliser and methods: "F" holds Jump
// and Next, which neither reads nor writes can replace on a reader.
constexpr char kMetatableChunk[] =
    "local M,g,s={},rawget,rawset\n"
    "M.__index=function(t,k)local f=M.F[k]if f~=nil then return f end return g(t,k)end\n"
    "M.__newindex=function(t,k,v)if M.F[k]==nil then s(t,k,v)end end\n"
    "return M\n"
    "--LRM\n";
static_assert(sizeof kMetatableChunk - 1 == 190);

// Next: steps until a line (true) or the end (false), running each code
// line's chunk in between. `true` on the first step starts the loop count.
constexpr char kSteppingChunk[] =
    "local step,pcall=...,pcall\n"
    "return function(r)\n"
    "  local c=step(r,true)\n"
    "  while c do\n"
    "    if c==true then return true end\n"
    "    local ok,err=pcall(c)\n"
    "    if not ok then warn(err) end\n"
    "    c=step(r)\n"
    "  end\n"
    "  return false\n"
    "end\n";

// The reader's own "jump" field: (loreJump, reader) -> function(label).
constexpr char kJumpChunk[] =
    "local j,r=...\n"
    "return function(c)j(r,c)end\n"
    "-- jump chunk.\n";
static_assert(sizeof kJumpChunk - 1 == 57);

// Pops the value on top and stores it raw, so a reader's __newindex does not run. `table` must be
// an absolute index, because the key pushed first would shift a relative one.
void setField(lua_State* L, int table, const char* key) {
  lua_pushstring(L, key);
  lua_insert(L, -2);
  lua_rawset(L, table);
}

void setStringField(lua_State* L, int table, const char* key, std::string_view value) {
  lua_pushlstring(L, value.data(), value.size());
  setField(L, table, key);
}

void clearLineFields(lua_State* L, int shell) {
  for (const char* key : {"speaker", "voiceover", "text"}) {
    lua_pushnil(L);
    setField(L, shell, key);
  }
}

// Unlike clearLineFields alone, this also forgets the record's speaker, which otherwise carries
// over to later lines.
void clearLine(lua_State* L, LoreReaderRecord& reader, int shell) {
  reader.position = -1;
  reader.speaker.clear();
  clearLineFields(L, shell);
}

// The argument text of `index`, copied before any lock is taken.
std::string labelArgument(lua_State* L, int index) {
  // lua_tolstring gives null for anything but a string or number, so such an argument acts as the
  // empty label. The explicit length keeps embedded zeros.
  std::size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return text ? std::string(text, length) : std::string();
}

// Looks the record up by the identity of the table and compares the kind by address. The pointer
// stays good while the reader table is reachable, since the table's finaliser is what frees the
// record.
LoreReaderRecord* findReader(lua_State* L, int index) {
  index = lua_absindex(L, index);
  lua_rawgeti(L, LUA_REGISTRYINDEX, loreReaderTableRef);
  lua_pushvalue(L, index);
  lua_rawget(L, -2);
  const EngineUserdata* userdata = toEngineUserdata(L, -1);
  auto* reader = userdata && userdata->kind == kLoreReaderKind
                     ? static_cast<LoreReaderRecord*>(userdata->pointer)
                     : nullptr;
  lua_pop(L, 2);
  if (!reader) raiseArgumentError(L, luaL_typename(L, index), kLoreReaderKind, index);
  return reader;
}

// Loads a chunk of the Lore as text only (the engine's Lua does not verify
// precompiled chunks) with the reader table as its globals. On failure the
// message is a WARNING and nothing is pushed.
bool loadLoreChunk(lua_State* L, int shell, const std::string& chunk) {
  if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=", "t") != LUA_OK) {
    warnAndPopError(L);
    return false;
  }
  // Upvalue 1 of a loaded text chunk is its globals table, so a global named in the chunk is a
  // field of the reader. lua_setupvalue pops the table when it succeeds and leaves it otherwise.
  lua_pushvalue(L, shell);
  if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
  return true;
}

// A snapshot: the payload can go as soon as the lock is released, so readLoreLine tests it again
// under the lock before it reads.
bool hasPayload(Resource* lore) {
  std::lock_guard lock(lore->mutex);
  return lore->payload != nullptr;
}

// Once `loaded` is true the requested results are on the stack, even after an error, and the
// caller must pop them.
struct ChunkRun {
  bool loaded = false;
  bool succeeded = false;
  bool payloadKept = false;
};

// Runs a chunk with `results` results (nils after an error, which is a
// WARNING). Nothing is pushed when it does not load.
ChunkRun runLoreChunk(lua_State* L, LoreReaderRecord& reader, int shell, const std::string& chunk,
                      int results) {
  ChunkRun run;
  if (!loadLoreChunk(L, shell, chunk)) return run;
  run.loaded = true;
  run.succeeded = pcallWarn(L, 0, results);
  // pcallWarn pushes nothing on failure; the nils let callers pop the same count either way.
  if (!run.succeeded)
    for (int i = 0; i < results; ++i) lua_pushnil(L);
  // Asked after the call, because the chunk may have led to the Lore being unloaded.
  run.payloadKept = hasPayload(reader.lore);
  return run;
}

// A chunk's result appended as text: "[error]" after an error; strings and
// numbers as their text; anything else nothing. False when the chunk did not
// load or the Lore lost its payload.
bool appendLoreChunkResult(lua_State* L, LoreReaderRecord& reader, int shell,
                           const std::string& chunk, std::string& text) {
  const ChunkRun run = runLoreChunk(L, reader, shell, chunk, 1);
  if (!run.loaded) return false;
  if (run.payloadKept) {
    if (!run.succeeded) {
      text += "[error]";
    } else if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
      std::size_t length = 0;
      // This converts a number to a string in its stack slot; the text is copied before the slot
      // is popped.
      const char* value = lua_tolstring(L, -1, &length);
      text.append(value, length);
    }
  }
  lua_pop(L, 1);
  return run.payloadKept;
}

void setLine(lua_State* L, const LoreReaderRecord& reader, int shell, std::string_view text) {
  setStringField(L, shell, "text", text);
  if (!reader.speaker.empty()) setStringField(L, shell, "speaker", reader.speaker);
}

// Chunk means one loaded function was left on top of the stack; the other two leave nothing there.
enum class LineResult { Nothing, Line, Chunk };

// Reads one line. Inline mode runs code lines at once; stepping mode stops at
// a code line with its chunk pushed, to be run by the stepping loop.
LineResult readLoreLine(lua_State* L, LoreReaderRecord& reader, int shell, bool stepping) {
  if (reader.position == -1) {
    clearLine(L, reader, shell);
    return LineResult::Nothing;
  }
  std::int32_t position = reader.position;
  // Set before any chunk runs, so a return of Nothing leaves the reader exhausted unless a chunk
  // moved it by a jump. Text, Composed and stepped Code store `next` themselves.
  reader.position = -1;
  clearLineFields(L, shell);
  LoreInstruction instruction;
  while (true) {
    {
      // The scope ends the lock before the switch, whose chunks may take the same mutex again
      // through a jump or hasPayload.
      std::lock_guard lock(reader.lore->mutex);
      const auto* lore = static_cast<const LoreData*>(reader.lore->payload);
      if (!lore) return LineResult::Nothing;
      readLoreInstruction(*lore, reader, position, instruction);
    }
    switch (instruction.stop) {
      case LoreStop::End: return LineResult::Nothing;
      case LoreStop::Loops: logWarning(reader.lore->name + " loops"); return LineResult::Nothing;
      case LoreStop::Voiceover:
        pushResourceHandle(L, instruction.voiceover);
        setField(L, shell, "voiceover");
        break;
      case LoreStop::SpeakerChunk: {
        // A chunk returning nil or a table gives an empty speaker, and setLine then writes no
        // speaker field.
        std::string speaker;
        if (!appendLoreChunkResult(L, reader, shell, instruction.bytes, speaker))
          return LineResult::Nothing;
        reader.speaker = std::move(speaker);
        break;
      }
      case LoreStop::Text:
        setLine(L, reader, shell, instruction.bytes);
        reader.position = instruction.next;
        return LineResult::Line;
      case LoreStop::Composed: {
        // Parts are joined in order: "HP " followed by a chunk returning 7 gives "HP 7", and "HP
        // [error]" if that chunk raises.
        std::string text;
        for (std::size_t i = 0; i < instruction.partCount; ++i) {
          // The reference survives running the chunk, since `instruction` is local and a nested
          // Next fills its own.
          const LorePart& part = instruction.parts[i];
          if (!part.chunk)
            text += part.bytes;
          else if (!appendLoreChunkResult(L, reader, shell, part.bytes, text))
            return LineResult::Nothing;
        }
        setLine(L, reader, shell, text);
        reader.position = instruction.next;
        return LineResult::Line;
      }
      case LoreStop::Code:
        if (stepping) {
          if (!loadLoreChunk(L, shell, instruction.bytes)) return LineResult::Nothing;
          // Stored before the stepping loop runs the chunk, so a jump made by the chunk overwrites
          // it and the next step reads from the label.
          reader.position = instruction.next;
          return LineResult::Chunk;
        } else {
          const ChunkRun run = runLoreChunk(L, reader, shell, instruction.bytes, 0);
          // `succeeded` is not tested: a code chunk that raises is logged and reading goes on
          // after it.
          if (!run.loaded || !run.payloadKept) return LineResult::Nothing;
        }
        break;
      case LoreStop::Condition: {
        const ChunkRun run = runLoreChunk(L, reader, shell, instruction.bytes, 1);
        if (!run.loaded) return LineResult::Nothing;
        // A chunk that raises counts as false. Its nil stands in for the result, so the pop below
        // is right in both cases.
        const bool holds = run.succeeded && lua_toboolean(L, -1);
        lua_pop(L, 1);
        if (!run.payloadKept) return LineResult::Nothing;
        if (!holds) {
          reader.speaker.clear();
          position = instruction.target;
          // Restarts the while loop, skipping the assignment of `next` after the switch.
          continue;
        }
        break;
      }
    }
    position = instruction.next;
  }
}

// A reader record not yet owned by its reader table: dropped with its
// reference when readLore fails half-way (Lua errors unwind this frame).
struct PendingReader {
  std::unique_ptr<LoreReaderRecord> record;
  // Runs before the member is destroyed, so the record can still be read. Exceptions are swallowed
  // because a destructor must not throw, least of all while an error is unwinding.
  ~PendingReader() {
    if (record && record->referenced) {
      try {
        dropResourceReference(record->lore);
      } catch (const std::exception&) {
      }
    }
  }
};

struct GroupCopy {
  std::string name;
  struct Entry {
    std::string key;
    Resource* resource;
    bool file;
  };
  std::vector<Entry> entries;
};

// The groups of the payload, copied under the mutex; false without payload.
bool copyGroups(Resource* lore, std::vector<GroupCopy>& groups) {
  std::lock_guard lock(lore->mutex);
  const auto* data = static_cast<const LoreData*>(lore->payload);
  if (!data) return false;
  // The references of all groups lie in one run, so the index carries on across groups: groups of
  // 2 and 3 references take 0 to 1 and 2 to 4.
  std::size_t next = 0;
  for (const LoreGroup& group : data->groups) {
    GroupCopy& copy = groups.emplace_back();
    copy.name = data->poolString(group.nameOffset);
    for (unsigned i = 0; i < group.referenceCount; ++i, ++next) {
      const LoreReference& reference = data->references[next];
      copy.entries.push_back(
          {std::string(data->poolString(reference.keyOffset)), reference.resource, reference.file});
    }
  }
  return true;
}

// Writes are raw and in order, so of two groups with the same name the later one stays.
void setGroupFields(lua_State* L, int shell, const std::vector<GroupCopy>& groups) {
  for (const GroupCopy& group : groups) {
    lua_createtable(L, 0, static_cast<int>(group.entries.size()));
    for (const GroupCopy::Entry& entry : group.entries) {
      lua_pushlstring(L, entry.key.data(), entry.key.size());
      if (entry.file)
        pushBareHandle(L, entry.resource, fileHandleKind);
      else
        pushResourceHandle(L, entry.resource);
      lua_rawset(L, -3);
    }
    lua_pushlstring(L, group.name.data(), group.name.size());
    lua_insert(L, -2);
    lua_rawset(L, shell);
  }
}

// Moves the reader without reading: the line at the label appears with the following Next. Without
// a payload, position and fields stay as they are.
void seekLabel(lua_State* L, LoreReaderRecord& reader, int shell, const std::string& label) {
  {
    std::lock_guard lock(reader.lore->mutex);
    const auto* lore = static_cast<const LoreData*>(reader.lore->payload);
    if (!lore) return;
    seekLoreLabel(*lore, reader, label);
  }
  clearLineFields(L, shell);
}

int readLoreBody(lua_State* L) {
  const int given = lua_gettop(L);
  // An omitted label becomes the empty one and an omitted shell a new table. A shell that is given
  // must be a table without a metatable, which also refuses a table that is already a reader.
  if (given < 2) {
    lua_settop(L, 1);
    lua_pushliteral(L, "");
  }
  if (given < 3) {
    lua_settop(L, 2);
    lua_newtable(L);
  } else if (!lua_istable(L, 3) || lua_getmetatable(L, 3)) {
    raiseLuaError(L, "invalid blob shell");
  }
  lua_settop(L, 3);
  constexpr int shell = 3;
  Resource* lore = checkResourceKind(L, 1, "Lore");
  const std::string label = labelArgument(L, 2);

  PendingReader pending{std::unique_ptr<LoreReaderRecord>(new (std::nothrow) LoreReaderRecord)};
  if (!pending.record) {
    logError("OOM");
    return 0;
  }
  LoreReaderRecord& reader = *pending.record;
  reader.lore = lore;
  reader.language = currentLanguageIndex();
  // Remembered so that PendingReader and the finaliser drop a reference just when one was taken.
  reader.referenced = acquireResourceReference(lore);

  std::vector<GroupCopy> groups;
  if (!copyGroups(lore, groups)) {
    // An inert reader still gets its record and metatable, but no groups and no "jump" field; its
    // Next returns false and its Jump does nothing.
    reader.inert = true;
    clearLine(L, reader, shell);
  } else {
    setGroupFields(L, shell, groups);
    // Comes after the groups, so a group named "text", "speaker" or "voiceover" is erased here, as
    // are such fields of a shell passed in.
    clearLine(L, reader, shell);
    {
      std::lock_guard lock(lore->mutex);
      // Tested again because the lock was released while the group tables were built.
      if (const auto* data = static_cast<const LoreData*>(lore->payload))
        reader.position = data->labelPosition(reader.language, 0);
    }
    // Code chunks met here run at once, and what they store in the reader table remains. Any line
    // this produces is cleared by seekLabel below while the payload is there.
    readLoreLine(L, reader, shell, false);

    lua_rawgeti(L, LUA_REGISTRYINDEX, jumpMakerRef);
    lua_pushcfunction(L, loreJump);
    lua_pushvalue(L, shell);
    // Made after the opening read, so chunks run there do not find this function yet. On failure
    // nothing was pushed and the field is not set.
    if (pcallWarn(L, 2, 1)) setField(L, shell, "jump");
    reader.instructionsWithoutLine = 0;
    seekLabel(L, reader, shell, label);
  }

  lua_rawgeti(L, LUA_REGISTRYINDEX, loreReaderTableRef);
  lua_pushvalue(L, shell);
  auto* userdata = static_cast<EngineUserdata*>(lua_newuserdatauv(L, sizeof(EngineUserdata), 0));
  userdata->pointer = pending.record.get();
  userdata->kind = kLoreReaderKind;
  // From here until release() both the table entry and `pending` point at the record, so no call
  // in between may raise.
  lua_rawset(L, -3);
  lua_pop(L, 1);
  lua_rawgeti(L, LUA_REGISTRYINDEX, loreReaderMetatableRef);
  lua_setmetatable(L, shell);
  pending.record.release();  // the reader table's finaliser owns it now
  lua_settop(L, shell);
  return 1;
}

}  // namespace

int luaReadLore(lua_State* L) {
  return guardBinding(L, [&] { return readLoreBody(L); });
}

// Answers the stepping loop with true for a line, a function to run before stepping again, or
// nothing at the end. For a code line followed by text, Next gets the function, runs it, steps
// again and gets true.
int loreStep(lua_State* L) {
  return guardBinding(L, [&] {
    LoreReaderRecord* reader = findReader(L, 1);
    // Set on the first step of a Next alone, so code lines that keep jumping back add up to the
    // instruction limit.
    if (lua_toboolean(L, 2)) reader->instructionsWithoutLine = 0;
    lua_settop(L, 1);
    // Returns before anything is cleared, so the last line's fields and the position stay.
    if (reader->inert || !hasPayload(reader->lore)) return 0;
    switch (readLoreLine(L, *reader, 1, true)) {
      case LineResult::Line: lua_pushboolean(L, 1); return 1;
      case LineResult::Chunk: return 1;
      case LineResult::Nothing: break;
    }
    return 0;
  });
}

int loreJump(lua_State* L) {
  return guardBinding(L, [&] {
    LoreReaderRecord* reader = findReader(L, 1);
    const std::string label = labelArgument(L, 2);
    if (!reader->inert) seekLabel(L, *reader, 1, label);
    return 0;
  });
}

// Lua keeps the weak-key entry of an object being finalised until its finaliser has run, so the
// record can still be found here.
int loreReaderGc(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, loreReaderTableRef);
  lua_pushvalue(L, 1);
  lua_rawget(L, -2);
  const EngineUserdata* userdata = toEngineUserdata(L, -1);
  if (!userdata || userdata->kind != kLoreReaderKind) return 0;
  std::unique_ptr<LoreReaderRecord> reader(static_cast<LoreReaderRecord*>(userdata->pointer));
  lua_pop(L, 1);
  // The entry goes before the record is freed, so later use of this table fails in findReader
  // instead of reaching a dead pointer.
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  lua_rawset(L, -3);
  if (reader->referenced) {
    // This function is not wrapped in guardBinding, so it must stop exceptions itself before they
    // reach a Lua frame.
    try {
      dropResourceReference(reader->lore);
    } catch (const std::exception& failure) {
      logError(failure.what());
    }
  }
  return 0;
}

void registerLoreApi(lua_State* L) {
  const int top = lua_gettop(L);
  lua_register(L, "readLore", luaReadLore);

  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  loreReaderTableRef = luaL_ref(L, LUA_REGISTRYINDEX);

  runEngineChunk(L, kMetatableChunk, sizeof kMetatableChunk - 1, "Lore", 0, 1);
  const int metatable = lua_gettop(L);
  // Lua marks an object for finalisation when its metatable is set, so __gc must be present before
  // the first reader receives it.
  lua_pushcfunction(L, loreReaderGc);
  lua_setfield(L, metatable, "__gc");
  // With __metatable set, a script's setmetatable on a reader raises an error.
  lua_pushboolean(L, 0);
  lua_setfield(L, metatable, "__metatable");
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, loreJump);
  lua_setfield(L, -2, "Jump");
  // The argument of the stepping chunk, which keeps it as an upvalue; scripts get the loop as
  // Next, not loreStep itself.
  lua_pushcfunction(L, loreStep);
  runEngineChunk(L, kSteppingChunk, sizeof kSteppingChunk - 1, "Lore", 1, 1);
  lua_setfield(L, -2, "Next");
  lua_setfield(L, metatable, "F");
  loreReaderMetatableRef = luaL_ref(L, LUA_REGISTRYINDEX);

  luaL_loadbufferx(L, kJumpChunk, sizeof kJumpChunk - 1, "=[Lore]", "t");
  jumpMakerRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, top);
}

}  // namespace qh
