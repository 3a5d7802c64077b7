#include "tests/support/write_protected_folder.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qh::test {

// Capabilities belong to the thread: this one gives up overriding permission
// bits for the folder's protected life, and takes it back (it stays
// permitted) afterwards.
struct WriteProtectedFolder::Saved {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct capabilities[2]{};
  bool lowered = false;
};

WriteProtectedFolder::WriteProtectedFolder(const std::filesystem::path& folder)
    : folder_(folder), saved_(new Saved) {
  chmod(folder_.c_str(), 0555);
  applies_ = true;
  if (syscall(SYS_capget, &saved_->header, saved_->capabilities) != 0) return;
  __user_cap_data_struct lowered[2] = {saved_->capabilities[0], saved_->capabilities[1]};
  lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  saved_->lowered = syscall(SYS_capset, &saved_->header, lowered) == 0;
}

WriteProtectedFolder::~WriteProtectedFolder() {
  if (saved_->lowered) syscall(SYS_capset, &saved_->header, saved_->capabilities);
  chmod(folder_.c_str(), 0755);
  delete saved_;
}

}  // namespace qh::test
