#pragma once

// The last steps of writing a file that must never be lost half-written:
// the new file is written beside the old one, flushed to the disk
// (flushFileToDisk), and then put in its place.

#include <string>

#include "platform/file_error.h"

namespace qh {

// Puts `from` in the place of `to` in one step, replacing a file there: a
// crash at any moment leaves at `to` the old file whole or the new one whole.
// Both names lie in one folder. POSIX: rename; Windows: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING (a plain rename there refuses an existing
// target), tried again for up to 2 s while another process holds either
// file (a failed try changes neither).
FileError replaceFile(const std::string& from, const std::string& to);

// Makes the name changes made in `folder` durable: the folder is flushed
// (POSIX: fsync; Windows: FlushFileBuffers on the folder, where the file
// system takes it).
void syncFolder(const std::string& folder);

}  // namespace qh
