/*
 * Finds the running program through the /proc/self/exe link.
 */
#include "platform/executable_path.h"

#include <unistd.h>

#include <climits>

namespace qh {

std::string executablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink cuts a long path silently, so a result that fills the buffer may be incomplete and
  // counts as unreadable.
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer)) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string runningExecutableFile() { return "/proc/self/exe"; }

std::string executableFileName(const std::string& stem) { return stem; }

}  // namespace qh
