#include "platform/executable_path.h"

#include <windows.h>

#include <vector>

#include "platform/windows/wide_text.h"

namespace qh {

std::string executablePath() {
  // The wide form, grown until the path fits: the ANSI form mangles a folder
  // named outside the code page ("C:\Users\Zoë" on most of them) and cuts
  // the path at its buffer's 260 bytes, both without an error.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return fromWide(std::wstring_view(buffer.data(), length));
    if (buffer.size() >= 32768) return {};  // longer than any path the system takes
    buffer.resize(buffer.size() * 2);
  }
}

std::string runningExecutableFile() { return executablePath(); }

std::string executableFileName(const std::string& stem) { return stem + ".exe"; }

}  // namespace qh
