#include "platform/thread_name.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace qh {
namespace {

// Windows 10 1607 and later; looked up, so that older systems still run.
using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionCall setThreadDescription() {
  static const SetThreadDescriptionCall call = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    // Through the generic function type, which converts to any other.
    return reinterpret_cast<SetThreadDescriptionCall>(reinterpret_cast<void (*)()>(found));
  }();
  return call;
}

}  // namespace

void nameCurrentThread(const char* name) {
  std::wstring wide;
  if (const SetThreadDescriptionCall call = setThreadDescription(); call && toWide(name, wide))
    call(GetCurrentThread(), wide.c_str());
}

}  // namespace qh
