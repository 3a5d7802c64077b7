#pragma once

// Records behind native classes (Text, audio filters and effects, physics
// bodies, shapes, ...): userdata {record, tag} in the engine layout, without
// metatable. A class's tag is one static object whose address is the kind
// pointer of its records, so checks compare addresses, never texts: a
// resource handle or another class's record can never pass for this one.
//
// A finaliser takes its record with takeRecord, which clears the pointer in
// the userdata; a copy kept by a script then reads as "freed".

#include <lua.h>

#include <string_view>

namespace qh {

struct RecordTag {
  char kindName[32];  // the text the check errors show
};

// The tag of `kindName`, made on first use (at most 64 tags; names up to 31
// bytes). Call at start-up or static initialisation.
const RecordTag& recordTag(std::string_view kindName);
// Whether `kind` is the address of a record tag. Reads no memory behind it.
bool isRecordTag(const void* kind);

// Pushes a new record userdata {record, tag}.
void pushRecord(lua_State* L, void* record, const RecordTag& tag);
// The record of the tag's class at `index`. Raises the check error for
// anything else, with "freed" for a record already taken. Never null. The
// error names `reportedIndex` when given (a value fetched from an argument).
void* checkRecord(lua_State* L, int index, const RecordTag& tag, int reportedIndex = 0);
// For finalisers: nil gives null; anything else is checked as by checkRecord,
// and the record is returned and cleared from the userdata.
void* takeRecord(lua_State* L, int index, const RecordTag& tag);

}  // namespace qh
