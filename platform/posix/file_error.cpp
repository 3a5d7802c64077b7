#include "platform/file_error.h"

#include <cerrno>
#include <cstring>

namespace qh {

std::string fileErrorText(const FileError& error) {
  char buffer[256];
  return strerror_r(error.code, buffer, sizeof buffer);  // the GNU form returns the text
}

FileError invalidFileNameError() { return {FileErrorKind::Other, EINVAL}; }

FileError outOfMemoryFileError() { return {FileErrorKind::Other, ENOMEM}; }

}  // namespace qh
