#pragma once

// Everything the engine writes goes into one per-user folder. These functions
// hold the source-list mutex only to read or set the folder's path; the file
// work runs outside it.

#include <string_view>

#include "core/stream.h"

namespace qh {

// Makes sure the folder exists and records it as the user folder. False when
// it cannot be made or is not a folder.
bool ensureUserFolder(std::string_view path);

// Creates every folder along the path. Each one that cannot be made warns
// "<that folder>: <system text>" (existing and access-denied ones stay
// silent); false when the last one fails.
bool makeFolders(std::string_view path);

// A writer on user folder + name, creating missing subfolders; nullStream
// (with the warning "<name>: <system text>") when the file cannot be opened.
// The file is complete once the writer's close() returns true.
StreamPtr openFileForWriting(std::string_view name);

// Removes a file or an empty folder; a missing path is no error. Otherwise a
// failure logs "Could not delete '<path>'".
bool deleteFile(std::string_view path);

// Renames `from` to `to`, never replacing an existing `to` (not even one
// that appears meanwhile). A missing `from` is no error. A failure logs
// "Could not move '<from>' to '<to>'".
bool moveFile(std::string_view from, std::string_view to);

// The renderer's "VkPipelineCache" from the first folder source holding one,
// or nullStream.
StreamPtr openPipelineCacheFile();

}  // namespace qh
