#include "platform/file_replace.h"

#include <windows.h>

#include "platform/windows/file_error_codes.h"
#include "platform/windows/wide_text.h"

namespace qh {

FileError replaceFile(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (!toWide(from, wideFrom) || !toWide(to, wideTo)) return invalidFileNameError();
  // A rename within one volume: the target is replaced in one step, and the
  // call returns once the change is on the disk.
  return MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? FileError{}
             : fileErrorFromLastError();
}

// The write-through move made the change durable already.
void syncFolder(const std::string&) {}

}  // namespace qh
