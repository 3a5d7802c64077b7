#pragma once

#include <windows.h>

#include "platform/file_error.h"

namespace qh {

// The error of the failed call that set the thread's last error.
inline FileError fileErrorFromLastError(DWORD code = GetLastError()) {
  switch (code) {
    case ERROR_SUCCESS: return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return {FileErrorKind::NotFound, static_cast<int>(code)};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return {FileErrorKind::AlreadyExists, static_cast<int>(code)};
    case ERROR_ACCESS_DENIED: return {FileErrorKind::AccessDenied, static_cast<int>(code)};
    default: return {FileErrorKind::Other, static_cast<int>(code)};
  }
}

}  // namespace qh
