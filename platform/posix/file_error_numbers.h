#pragma once

#include <cerrno>

#include "platform/file_error.h"

namespace qh {

// The error of the failed call that set errno.
inline FileError fileErrorFromErrno(int number = errno) {
  switch (number) {
    case 0: return {};
    case ENOENT: return {FileErrorKind::NotFound, number};
    case EEXIST: return {FileErrorKind::AlreadyExists, number};
    case EACCES: return {FileErrorKind::AccessDenied, number};
    default: return {FileErrorKind::Other, number};
  }
}

// A zero byte would end the name early and name another file.
inline bool usableFileName(const std::string& path) { return path.find('\0') == std::string::npos; }

}  // namespace qh
