#pragma once

#include <cstdint>
#include <string>

namespace qh {

// What the system reported for a file operation. The kinds are those the
// engine treats apart; `code` is the system's own number (errno on POSIX,
// GetLastError on Windows), for its text.
enum class FileErrorKind : std::uint8_t { None, NotFound, AlreadyExists, AccessDenied, Other };

struct FileError {
  FileErrorKind kind = FileErrorKind::None;
  int code = 0;
  explicit operator bool() const { return kind != FileErrorKind::None; }
};

// The system's text for the error ("No such file or directory").
std::string fileErrorText(const FileError& error);

// A name no file can have: it holds a zero byte (which would end it early
// and name another file) or, on Windows, is not UTF-8.
FileError invalidFileNameError();

// The error of an allocation that failed in the middle of a file operation.
FileError outOfMemoryFileError();

}  // namespace qh
