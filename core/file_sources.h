#pragma once

// The ordered list of mounted sources every asset is read from: folders of the
// file system and scrambled archives. Earlier mounts win lookups.
//
// Locks: the source-list mutex, then an archive's own mutex inside it, never
// the other way round. Streams handed out have no lock; each has its own file
// handle.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "core/stream.h"

namespace qh {

// Mounts a folder, or else an archive file, at the end of the list. A missing
// file gives false silently; a damaged archive logs "<path> corrupt".
bool mountSource(std::string_view path);

// The first source holding `name`, or nullStream. Archives answer only names
// in entry-number form (see entryNumberOf); folders only regular files.
StreamPtr openFile(std::string_view name);

// Unmounts everything and forgets the user folder.
void clearSources();

// The executable's full path, cached after the first success; "" and the
// error "Exe path fail" when it cannot be read.
std::string getExePath();

// A regular file `name` in the first folder source that holds one (archives
// are skipped), or nullStream.
StreamPtr openFromFolderSources(std::string_view name);

struct ArchiveEntryInfo {
  std::uint64_t number;
  std::int64_t size;
};
// Every entry of every mounted archive, in mounting order and by number
// (for the packer's listing).
std::vector<ArchiveEntryInfo> listMountedArchiveEntries();

// The user folder's path in folder form ("" when none), kept under the
// source-list mutex; set by ensureUserFolder (core/user_folder.h).
std::string userFolderPath();
void setUserFolderPath(std::string folder);

}  // namespace qh
