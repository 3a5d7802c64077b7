#pragma once

// Operations on file names (UTF-8; Windows: through the wide calls).

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_error.h"

namespace qh {

enum class PathKind { Missing, Folder, File, Other };

// What `path` names. `followLinks` false: a symbolic link is what it names
// itself (Other), so a dangling one is not Missing.
PathKind pathKind(const std::string& path, bool followLinks = true);

// Creates one folder (its parent must exist).
FileError makeFolder(const std::string& path);

// Removes a file or an empty folder.
FileError removeFileOrFolder(const std::string& path);

// Removes a file; never a folder of that name.
FileError removeFile(const std::string& path);

// Renames `from` to `to`, failing (AlreadyExists) when `to` exists, also one
// that appears meanwhile: the refusal is the system's own.
FileError renameWithoutReplacing(const std::string& from, const std::string& to);

// How many leading bytes of `path` are its root, which no folder can be made
// of: "/" on POSIX; "C:", "C:/" or "//server/share/" on Windows; 0 for a
// relative path.
std::size_t pathRootLength(std::string_view path);

}  // namespace qh
