/*
 * Keeps the table of record tags and makes, checks and empties the userdata that pair a record
 * with its tag. pushRecord stores the address of the tag's text as the kind, checkRecord compares
 * that address, and takeRecord clears the pointer after the same check, so that a later check
 * reports "freed".
 */
#include "resources/native_record.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include <lauxlib.h>

#include "resources/engine_userdata.h"

namespace qh {
namespace {

// All tags live in one table, so a kind pointer is recognised as a tag by its
// address alone.
constexpr std::size_t kMaxRecordTags = 64;
// A fixed array never moves its entries, so tag references and the kind pointers in userdata stay
// valid as tags are added.
std::array<RecordTag, kMaxRecordTags> recordTags{};
std::size_t recordTagCount = 0;
std::mutex recordTagMutex;

const char* receivedText(lua_State* L, int index, const EngineUserdata* userdata) {
  if (userdata == nullptr) return luaL_typename(L, index);
  return userdata->kind;
}

}  // namespace

const RecordTag& recordTag(std::string_view kindName) {
  if (kindName.empty() || kindName.size() >= sizeof(RecordTag::kindName)) {
    throw std::invalid_argument("record kind name length");
  }
  std::lock_guard lock(recordTagMutex);
  for (std::size_t i = 0; i < recordTagCount; ++i) {
    if (kindName == recordTags[i].kindName) return recordTags[i];
  }
  if (recordTagCount == kMaxRecordTags) throw std::length_error("too many record tags");
  RecordTag& tag = recordTags[recordTagCount++];
  // The entry starts zeroed and the name has at most 31 of its 32 bytes, so a final zero remains.
  std::copy(kindName.begin(), kindName.end(), tag.kindName);
  return tag;
}

bool isRecordTag(const void* kind) {
  // std::less orders unrelated pointers too, which the built-in < does not promise.
  const std::less<const void*> before;
  return !before(kind, recordTags.data()) && before(kind, recordTags.data() + kMaxRecordTags);
}

void pushRecord(lua_State* L, void* record, const RecordTag& tag) {
  auto* userdata = static_cast<EngineUserdata*>(lua_newuserdatauv(L, sizeof(EngineUserdata), 0));
  userdata->pointer = record;
  userdata->kind = tag.kindName;
}

void* checkRecord(lua_State* L, int index, const RecordTag& tag, int reportedIndex) {
  // 0 is no valid stack index, so it can stand for "not given".
  if (reportedIndex == 0) reportedIndex = index;
  EngineUserdata* userdata = toEngineUserdata(L, index);
  if (userdata == nullptr || userdata->kind != tag.kindName) {
    raiseArgumentError(L, receivedText(L, index, userdata), tag.kindName, reportedIndex);
  }
  if (userdata->pointer == nullptr) raiseArgumentError(L, "freed", tag.kindName, reportedIndex);
  return userdata->pointer;
}

void* takeRecord(lua_State* L, int index, const RecordTag& tag) {
  if (lua_isnil(L, index)) return nullptr;
  void* record = checkRecord(L, index, tag);
  static_cast<EngineUserdata*>(lua_touserdata(L, index))->pointer = nullptr;
  return record;
}

}  // namespace qh
