#include "tests/support/message_box_dismisser.h"

#include <windows.h>

#include <chrono>
#include <set>
#include <string>

namespace qh::test {
namespace {

std::wstring wide(const std::string& text) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length);
  return result;
}

struct Search {
  const std::wstring* title;
  std::set<HWND>* closed;
  int found = 0;
};

BOOL CALLBACK closeIfTitled(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  if (search->closed->contains(window) || !IsWindowVisible(window)) return TRUE;
  wchar_t text[512];
  const int length = GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  if (std::wstring(text, static_cast<std::size_t>(length)) != *search->title) return TRUE;
  PostMessageW(window, WM_CLOSE, 0, 0);
  search->closed->insert(window);
  ++search->found;
  return TRUE;
}

}  // namespace

// The top-level windows of every process on the desktop, the boxes of the
// programs a test starts among them.
MessageBoxDismisser::MessageBoxDismisser(std::string title) : title_(std::move(title)) {
  watching_ = true;
  thread_ = std::thread([this] { run(); });
}

MessageBoxDismisser::~MessageBoxDismisser() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void MessageBoxDismisser::run() {
  const std::wstring title = wide(title_);
  // A window closed may be followed by another at the same handle: a handle
  // is forgotten once no window has it.
  std::set<HWND> closed;
  while (!stop_) {
    for (auto it = closed.begin(); it != closed.end();)
      it = IsWindow(*it) ? std::next(it) : closed.erase(it);
    Search search{&title, &closed};
    EnumWindows(closeIfTitled, reinterpret_cast<LPARAM>(&search));
    dismissed_.fetch_add(search.found);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace qh::test
