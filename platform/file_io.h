#pragma once

// Files read and written through handles of the system's own, named in
// UTF-8 (Windows: through the wide calls). Every handle is the caller's
// alone; positional reads and writes leave no shared position to race on,
// and a child process inherits none of them.

#include <cstdint>
#include <string>

#include "platform/file_error.h"

namespace qh {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFileHandle = -1;

// A regular file opened for reading; kNoFileHandle when it cannot be opened
// or is something else (a folder). Others may read, write, rename or delete
// it meanwhile, as on POSIX.
FileHandle openFileToRead(const std::string& path, FileError* error = nullptr);

// A file opened for writing in binary, created or emptied; with `onlyNew`
// the open fails when a file of that name exists (kind AlreadyExists).
FileHandle openFileToWrite(const std::string& path, bool onlyNew = false,
                           FileError* error = nullptr);

// Copies up to `count` bytes from file offset `offset`; fewer only at the
// end of the file or on an error.
std::uint64_t readFileAt(FileHandle file, std::int64_t offset, void* destination,
                         std::uint64_t count);

// Writes all `count` bytes at file offset `offset`; false (with the error)
// when the system took fewer.
bool writeFileAt(FileHandle file, std::int64_t offset, const void* source, std::uint64_t count,
                 FileError* error = nullptr);

// The file's size in bytes; 0 when it cannot be read.
std::int64_t fileSizeOf(FileHandle file);

// Waits until what was written is on the disk itself.
bool flushFileToDisk(FileHandle file, FileError* error = nullptr);

// Closes the handle; false when the system reported a failed write on it.
bool closeFile(FileHandle file, FileError* error = nullptr);

}  // namespace qh
