#pragma once

// The stream kinds backed by files. Each stream has a file handle of its own,
// so any number of them can read the same file at once on different threads.

#include <cstdint>
#include <string>

#include "core/stream.h"
#include "platform/file_error.h"

namespace qh {

// A `FileReader` over a regular file, positioned at 0; nullStream when the file
// cannot be opened or is not a regular file (a folder), or when the reader
// cannot be allocated (then `outOfMemory`, when given, is set).
StreamPtr openFileReader(const std::string& path, std::string name, bool* outOfMemory = nullptr);

// An `ArchiveEntryReader` over [start, start + size) of the archive file,
// descrambling as it reads; nullStream when the file cannot be opened.
StreamPtr openArchiveEntryReader(const std::string& archivePath, std::string name,
                                 std::int64_t start, std::int64_t size);

// A `FileWriter` on `path`, created or truncated, positioned at 0. On failure
// the result is nullStream and `error` (when given) holds the system's error.
StreamPtr openFileWriter(const std::string& path, std::string name, FileError* error = nullptr);

}  // namespace qh
