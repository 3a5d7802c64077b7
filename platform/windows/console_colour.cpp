#include "platform/console_colour.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace qh {
namespace {

// Intensity with red and blue, red and green, red alone: over the
// console's own background.
constexpr WORD kSeverityForegrounds[3] = {0x0D, 0x0E, 0x0C};
constexpr WORD kForegroundBits = 0x0F;
// The console's own attribute, read before the first colour; grey on black
// where there is none to read.
constexpr int kUnread = -1;
std::atomic<int> consoleAttribute{kUnread};
std::atomic<UINT> consoleCodePage{0};  // the console's own, to restore at exit

bool usable(HANDLE handle) {
  return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

WORD ownAttribute() {
  int attribute = consoleAttribute.load(std::memory_order_relaxed);
  if (attribute == kUnread) {
    CONSOLE_SCREEN_BUFFER_INFO information{};
    attribute = GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &information)
                    ? information.wAttributes
                    : 0x07;
    consoleAttribute.store(attribute, std::memory_order_relaxed);
  }
  return static_cast<WORD>(attribute);
}

void setAttribute(std::ostream& out, WORD attribute) {
  // The attribute applies to what reaches the console after it.
  out.flush();
  SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), attribute);
}

void restoreCodePage() {
  if (const UINT page = consoleCodePage.exchange(0)) SetConsoleOutputCP(page);
}

// The console's output as this process's standard output and error, for
// the C runtime (std::cout writes through its stdout) and for the calls
// that take the standard handle.
void writeIntoConsole() {
  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  if (!usable(GetStdHandle(STD_ERROR_HANDLE))) SetStdHandle(STD_ERROR_HANDLE, console);
  if (std::freopen("CONOUT$", "w", stdout)) std::cout.clear();
  if (std::freopen("CONOUT$", "w", stderr)) std::cerr.clear();
}

}  // namespace

void prepareConsoleOutput() {
  // A program linked for the GUI subsystem and started from Explorer has
  // no standard output, nor one started from a console: that one writes
  // into the console it was started from. Output that was given (a pipe, a
  // file, the console of a console program) is used as it is.
  if (!usable(GetStdHandle(STD_OUTPUT_HANDLE)) && AttachConsole(ATTACH_PARENT_PROCESS))
    writeIntoConsole();
  // UTF-8 text shows as such only in a console set to it; the setting is
  // the console's, shared with the shell, which gets its own back at exit.
  const UINT page = GetConsoleOutputCP();
  if (page != 0 && page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    consoleCodePage.store(page);
    std::atexit(restoreCodePage);
  }
  if (standardOutputIsConsole()) ownAttribute();
}

bool standardOutputIsConsole() {
  DWORD mode = 0;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode);
}

void beginConsoleColour(std::ostream& out, int severity) {
  const WORD own = ownAttribute();
  const WORD foreground = kSeverityForegrounds[severity >= 1 && severity <= 3 ? severity - 1 : 0];
  setAttribute(out, static_cast<WORD>((own & ~kForegroundBits) | foreground));
}

void endConsoleColour(std::ostream& out) { setAttribute(out, ownAttribute()); }

}  // namespace qh
