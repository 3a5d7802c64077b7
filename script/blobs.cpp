#include "script/blobs.h"

#include <lauxlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "script/body_activation.h"
#include "script/deferred_calls.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"

namespace qh {

int activeBlobListRef = LUA_NOREF;

namespace {

constexpr const char* kActiveField = "_ACTQHE";
constexpr const char* kAttachmentsField = "_ATTL";
constexpr const char* kParentField = "_QHPRNT";
constexpr const char* kClassField = "_CLASSQH";

bool rawFieldIsSet(lua_State* L, int index, const char* field) {
  lua_pushstring(L, field);
  const bool set = lua_rawget(L, index) != LUA_TNIL;
  lua_pop(L, 1);
  return set;
}

void setRawBlobField(lua_State* L, int index, const char* field) {  // value on top
  lua_pushstring(L, field);
  lua_insert(L, -2);
  lua_rawset(L, index);
}

int getFieldBody(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}

// Pushes the field read with metamethods, in a protected call; a failing
// lookup is logged like a failing callback and gives nil.
int protectedGetField(lua_State* L, int index, const char* field) {
  index = lua_absindex(L, index);
  lua_pushcfunction(L, getFieldBody);
  lua_pushvalue(L, index);
  lua_pushstring(L, field);
  if (!pcallWarn(L, 2, 1)) lua_pushnil(L);
  return lua_type(L, -1);
}

double blobDepth(lua_State* L, int index) {
  index = lua_absindex(L, index);
  // A field the table holds itself is what the lookup would give; only a
  // missing one may reach a metamethod, and only that needs protection.
  lua_pushliteral(L, "depth");
  if (lua_rawget(L, index) == LUA_TNIL && lua_getmetatable(L, index)) {
    lua_pop(L, 2);
    protectedGetField(L, index, "depth");
  }
  int isNumber = 0;
  const double depth = lua_tonumberx(L, -1, &isNumber);
  lua_pop(L, 1);
  return isNumber ? depth : 0.0;
}

// A NaN depth compares as equal to every depth.
int compareDepths(double a, double b) {
  if (std::isnan(a) || std::isnan(b) || a == b) return 0;
  return a < b ? -1 : 1;
}

bool isBodyInstance(lua_State* L, int index) {
  const bool classed = protectedGetField(L, index, kClassField) != LUA_TNIL;
  lua_pop(L, 1);
  return classed;
}

void pushActiveList(lua_State* L) { lua_rawgeti(L, LUA_REGISTRYINDEX, activeBlobListRef); }

// Calls `each`(index of the attachment) for every table in the blob's
// attachment array; a value there that is not an array, and entries that are
// not tables, count as none. The array is read again at every step.
template <class Each>
void forEachAttachment(lua_State* L, int blob, Each&& each) {
  lua_pushstring(L, kAttachmentsField);
  if (lua_rawget(L, blob) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  const int attachments = lua_gettop(L);
  for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(L, attachments)); ++i) {
    if (lua_rawgeti(L, attachments, i) == LUA_TTABLE) each(lua_gettop(L));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

// Where a blob of depth `depth` goes in the list (the search of activation).
lua_Integer insertionPosition(lua_State* L, int list, double depth) {
  lua_Integer lo = 1;
  lua_Integer hi = static_cast<lua_Integer>(lua_rawlen(L, list));
  if (hi == 0) return 1;
  bool movedUp = false;
  for (;;) {
    const lua_Integer mid = (lo + hi) / 2;
    lua_rawgeti(L, list, mid);
    const int order = compareDepths(depth, blobDepth(L, -1));
    lua_pop(L, 1);
    if (order == 0) return movedUp ? mid + 1 : mid;
    if (order > 0) {
      lo = mid + 1;
      movedUp = true;
      if (lo > hi) return lo;
    } else {
      hi = mid - 1;
      movedUp = false;
      if (hi < lo) return mid;
    }
  }
}

bool isEntry(lua_State* L, int list, lua_Integer position, int blob) {
  lua_rawgeti(L, list, position);
  const bool same = lua_rawequal(L, -1, blob);
  lua_pop(L, 1);
  return same;
}

// The blob's position in the list, 0 when absent. Its depth leads to the run
// of entries with that depth, where it stands unless its depth changed while
// it was active; the identity search that covers both starts there and works
// outwards.
lua_Integer findActiveEntry(lua_State* L, int list, int blob) {
  const double depth = blobDepth(L, blob);
  const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, list));
  lua_Integer lo = 1;
  lua_Integer hi = n;
  lua_Integer start = 1;
  while (lo <= hi) {
    const lua_Integer mid = (lo + hi) / 2;
    lua_rawgeti(L, list, mid);
    const int order = compareDepths(depth, blobDepth(L, -1));
    lua_pop(L, 1);
    start = mid;
    if (order < 0)
      hi = mid - 1;
    else if (order > 0)
      lo = mid + 1;
    else
      break;
  }
  for (lua_Integer distance = 0; start - distance >= 1 || start + distance <= n; ++distance) {
    if (start - distance >= 1 && isEntry(L, list, start - distance, blob)) return start - distance;
    if (distance > 0 && start + distance <= n && isEntry(L, list, start + distance, blob))
      return start + distance;
  }
  return 0;
}

bool hasAttachments(lua_State* L, int blob) {
  lua_pushstring(L, kAttachmentsField);
  const bool some = lua_rawget(L, blob) == LUA_TTABLE && lua_rawlen(L, -1) > 0;
  lua_pop(L, 1);
  return some;
}

// Replaces the table on top by its parent field (anything, nil included).
void stepToParent(lua_State* L) {
  lua_pushstring(L, kParentField);
  lua_rawget(L, -2);
  lua_remove(L, -2);
}

// The child is the parent or one of its ancestors (the parent chain ends at
// a non-table or where it repeats). Every ancestor holds an attachment, so a
// child without any needs no walk; otherwise Brent's cycle check walks the
// chain once without a table of what it saw.
bool wouldCloseACycle(lua_State* L, int parent, int child) {
  if (lua_rawequal(L, parent, child)) return true;
  if (!hasAttachments(L, child)) return false;
  const int top = lua_gettop(L);
  lua_pushvalue(L, parent);  // tortoise
  lua_pushvalue(L, parent);  // hare
  const int tortoise = top + 1;
  bool cycle = false;
  for (std::uint64_t power = 1, length = 0;;) {
    stepToParent(L);
    if (!lua_istable(L, -1)) break;
    if (lua_rawequal(L, -1, child)) {
      cycle = true;
      break;
    }
    if (lua_rawequal(L, -1, tortoise)) break;  // the chain repeats
    if (++length == power) {
      lua_copy(L, -1, tortoise);
      power *= 2;
      length = 0;
    }
  }
  lua_settop(L, top);
  return cycle;
}

struct Walk {
  const char* name;  // null: call the function at stack index 2
  lua_Integer next;
};

// Protected walker over the active list; resumes after a failing blob.
int walkActiveBlobs(lua_State* L) {
  auto* walk = static_cast<Walk*>(lua_touserdata(L, 1));
  pushActiveList(L);
  const int list = lua_gettop(L);
  while (walk->next <= static_cast<lua_Integer>(lua_rawlen(L, list))) {
    lua_rawgeti(L, list, walk->next++);
    if (walk->name) {
      if (lua_getfield(L, -1, walk->name) == LUA_TNIL) {
        lua_pop(L, 2);
        continue;
      }
      lua_insert(L, -2);
    } else {
      lua_pushvalue(L, 2);
      lua_insert(L, -2);
    }
    lua_call(L, 1, 0);
  }
  return 0;
}

lua_Integer activeListLength(lua_State* L) {
  pushActiveList(L);
  const auto length = static_cast<lua_Integer>(lua_rawlen(L, -1));
  lua_pop(L, 1);
  return length;
}

void walk(lua_State* L, const char* name, int functionIndex) {
  if (functionIndex) functionIndex = lua_absindex(L, functionIndex);
  Walk state{name, 1};
  for (;;) {
    const lua_Integer before = state.next;
    lua_pushcfunction(L, walkActiveBlobs);
    lua_pushlightuserdata(L, &state);
    if (functionIndex)
      lua_pushvalue(L, functionIndex);
    else
      lua_pushnil(L);
    if (pcallWarn(L, 2, 0)) return;
    // A call that fails before the walk moves (a C stack overflow on entry)
    // would fail the same way again: that blob is skipped.
    if (state.next == before) ++state.next;
    if (state.next > activeListLength(L)) return;
  }
}

int deactivateAllBody(lua_State* L) {
  lua_pushcfunction(L, setActiveBlobsDeferred);
  lua_newtable(L);
  lua_call(L, 1, 0);
  flushDeferredCalls(L);
  return 0;
}

// Walks the blob on top of the stack and its attachments depth first, in
// attachment order, on an explicit stack so that no chain is too long.
// `enter`(blob) marks a blob and says whether to go into it; `body`(body,
// owner) handles an attached Body; `leave`(blob) runs once its attachments are
// done. Each attachment array is the one the blob held when it was entered,
// read again at every step.
template <class Enter, class Body, class Leave>
void walkAttachmentTree(lua_State* L, Enter&& enter, Body&& body, Leave&& leave) {
  luaL_checkstack(L, 12, nullptr);
  const int top = lua_gettop(L);
  if (!enter(top)) return;
  // frames[2k - 1] is the k-th blob of the path, frames[2k] its attachments.
  lua_createtable(L, 16, 0);
  const int frames = lua_gettop(L);
  std::vector<lua_Integer> next;  // the next attachment of each frame
  auto push = [&](int blob) {
    const auto depth = static_cast<lua_Integer>(next.size());
    lua_pushvalue(L, blob);
    lua_rawseti(L, frames, 2 * depth + 1);
    lua_pushstring(L, kAttachmentsField);
    lua_rawget(L, blob);
    lua_rawseti(L, frames, 2 * depth + 2);
    next.push_back(1);
  };
  push(top);
  while (!next.empty()) {
    const auto depth = static_cast<lua_Integer>(next.size());
    lua_rawgeti(L, frames, 2 * depth - 1);
    const int blob = lua_gettop(L);
    lua_rawgeti(L, frames, 2 * depth);
    const int attachments = lua_gettop(L);
    bool descended = false;
    if (lua_istable(L, attachments)) {
      while (!descended && next.back() <= static_cast<lua_Integer>(lua_rawlen(L, attachments))) {
        if (lua_rawgeti(L, attachments, next.back()++) == LUA_TTABLE) {
          const int attachment = lua_gettop(L);
          if (isBodyInstance(L, attachment)) {
            body(attachment, blob);
          } else if (enter(attachment)) {
            push(attachment);
            descended = true;
          }
        }
        lua_pop(L, 1);
      }
    }
    if (!descended) {
      leave(blob);
      lua_pushnil(L);
      lua_rawseti(L, frames, 2 * depth - 1);
      lua_pushnil(L);
      lua_rawseti(L, frames, 2 * depth);
      next.pop_back();
    }
    lua_settop(L, frames);
  }
  lua_settop(L, top);
}

}  // namespace

void makeActiveBlobList(lua_State* L) {
  lua_newtable(L);
  activeBlobListRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

void activateBlobNow(lua_State* L) {
  walkAttachmentTree(
      L,
      [L](int blob) {
        if (rawFieldIsSet(L, blob, kActiveField)) return false;
        lua_pushboolean(L, 1);
        setRawBlobField(L, blob, kActiveField);
        const double depth = blobDepth(L, blob);
        pushActiveList(L);
        const int list = lua_gettop(L);
        const lua_Integer position = insertionPosition(L, list, depth);
        lua_pushvalue(L, blob);
        rawInsert(L, list, position);
        lua_pop(L, 1);
        return true;
      },
      [L](int body, int owner) { activateBody(L, body, owner); },
      [L](int blob) { callFieldWarn(L, blob, "Activated", 0); });
}

void deactivateBlobNow(lua_State* L) {
  walkAttachmentTree(
      L,
      [L](int blob) {
        if (!rawFieldIsSet(L, blob, kActiveField)) return false;
        callFieldWarn(L, blob, "Deactivated", 0);
        pushActiveList(L);
        const int list = lua_gettop(L);
        if (const lua_Integer position = findActiveEntry(L, list, blob))
          rawRemove(L, list, position);
        lua_pop(L, 1);
        lua_pushnil(L);
        setRawBlobField(L, blob, kActiveField);
        return true;
      },
      [L](int body, int) { deactivateBody(L, body); }, [](int) {});
}

int setActiveBlobsDeferred(lua_State* L) {
  luaL_checkstack(L, 12, nullptr);
  const int argument = lua_gettop(L);
  pushActiveList(L);
  const int oldList = lua_gettop(L);
  for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(L, oldList)); ++i) {
    lua_rawgeti(L, oldList, i);
    const int blob = lua_gettop(L);
    if (lua_istable(L, blob)) {
      callFieldWarn(L, blob, "Deactivated", 0);
      lua_pushnil(L);
      setRawBlobField(L, blob, kActiveField);
      forEachAttachment(L, blob, [&](int attachment) {
        if (isBodyInstance(L, attachment)) deactivateBody(L, attachment);
      });
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  lua_newtable(L);
  lua_rawseti(L, LUA_REGISTRYINDEX, activeBlobListRef);
  if (argument == 0 || !lua_istable(L, argument)) return 0;
  lua_pushnil(L);
  while (lua_next(L, argument)) {
    if (lua_istable(L, -1) && !rawFieldIsSet(L, lua_gettop(L), kParentField)) activateBlobNow(L);
    lua_pop(L, 1);
  }
  return 0;
}

int activateBlobDeferred(lua_State* L) {
  lua_settop(L, 1);
  if (lua_istable(L, 1) && !rawFieldIsSet(L, 1, kParentField)) activateBlobNow(L);
  return 0;
}

int deactivateBlobDeferred(lua_State* L) {
  lua_settop(L, 1);
  if (lua_istable(L, 1) && !rawFieldIsSet(L, 1, kParentField)) deactivateBlobNow(L);
  return 0;
}

int attachDeferred(lua_State* L) {
  luaL_checkstack(L, 12, nullptr);
  lua_settop(L, 2);
  if (!lua_istable(L, 1) || !lua_istable(L, 2)) raiseLuaError(L, "invalid type(s)");
  const bool isBody = protectedGetField(L, 2, kClassField) != LUA_TNIL;
  if (isBody) {
    const bool body =
        lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), "Body") == 0;
    if (!body) raiseLuaError(L, "invalid attachment");
  } else {
    if (rawFieldIsSet(L, 2, kParentField)) raiseLuaError(L, "child already attached");
    if (wouldCloseACycle(L, 1, 2)) raiseLuaError(L, "invalid attachment");
    lua_pushvalue(L, 1);
    setRawBlobField(L, 2, kParentField);
  }
  lua_pop(L, 1);

  lua_pushstring(L, kAttachmentsField);
  if (lua_rawget(L, 1) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    setRawBlobField(L, 1, kAttachmentsField);
  }
  lua_pushvalue(L, 2);
  rawAppend(L, lua_gettop(L) - 1);
  lua_pop(L, 1);

  if (rawFieldIsSet(L, 1, kActiveField) && !rawFieldIsSet(L, 2, kActiveField)) {
    if (isBody) {
      activateBody(L, 2, 1);
    } else {
      lua_pushvalue(L, 2);
      activateBlobNow(L);
    }
  }
  return 0;
}

int detachDeferred(lua_State* L) {
  luaL_checkstack(L, 12, nullptr);
  lua_settop(L, 2);
  if (!lua_istable(L, 1) || !lua_istable(L, 2)) raiseLuaError(L, "invalid detach (not attached)");
  lua_pushstring(L, kAttachmentsField);
  lua_Integer position = 0;
  if (lua_rawget(L, 1) == LUA_TTABLE) {
    const auto n = static_cast<lua_Integer>(lua_rawlen(L, 3));
    for (lua_Integer i = 1; i <= n && position == 0; ++i)
      if (isEntry(L, 3, i, 2)) position = i;
  }
  if (position == 0) raiseLuaError(L, "invalid detach (not attached)");
  rawRemove(L, 3, position);
  lua_pop(L, 1);

  if (rawFieldIsSet(L, 1, kActiveField)) {
    if (isBodyInstance(L, 2)) {
      deactivateBody(L, 2);
    } else {
      lua_pushvalue(L, 2);
      deactivateBlobNow(L);
      lua_pop(L, 1);
    }
  }
  lua_pushnil(L);
  setRawBlobField(L, 2, kParentField);
  return 0;
}

void runActiveBlobsByName(lua_State* L, const char* name) { walk(L, name, 0); }

void runActiveBlobsWith(lua_State* L, int functionIndex) { walk(L, nullptr, functionIndex); }

void deactivateAllBlobs(lua_State* L) {
  if (scriptsHalted()) return;  // the state may only be closed
  lua_pushcfunction(L, deactivateAllBody);
  pcallWarn(L, 0, 0);
}

}  // namespace qh
