#include "tests/support/write_protected_folder.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace qh::test {

struct WriteProtectedFolder::Saved {
  std::vector<unsigned char> descriptor;  // the folder's own access rules
};

WriteProtectedFolder::WriteProtectedFolder(const std::filesystem::path& folder)
    : folder_(folder), saved_(new Saved) {
  DWORD size = 0;
  GetFileSecurityW(folder_.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  saved_->descriptor.resize(size);
  if (size == 0 || !GetFileSecurityW(folder_.c_str(), DACL_SECURITY_INFORMATION,
                                     saved_->descriptor.data(), size, &size)) {
    saved_->descriptor.clear();
    return;
  }
  // Everyone: no adding files (0x2) or folders (0x4); everything else allowed.
  PSECURITY_DESCRIPTOR denying = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(D;;0x6;;;WD)(A;OICI;FA;;;WD)",
                                                            SDDL_REVISION_1, &denying, nullptr))
    return;
  const bool set = SetFileSecurityW(folder_.c_str(), DACL_SECURITY_INFORMATION, denying);
  LocalFree(denying);
  if (!set) return;
  // Whether the system holds to it: a file made here says it does not.
  const std::filesystem::path probe = folder_ / "write-protection-probe";
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    applies_ = true;
  } else {
    CloseHandle(file);
    DeleteFileW(probe.c_str());
  }
}

WriteProtectedFolder::~WriteProtectedFolder() {
  if (!saved_->descriptor.empty())
    SetFileSecurityW(folder_.c_str(), DACL_SECURITY_INFORMATION, saved_->descriptor.data());
  delete saved_;
}

}  // namespace qh::test
