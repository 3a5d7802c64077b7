#include "platform/console_colour.h"

#include <windows.h>

namespace qh {
namespace {

// Intensity with red and blue, red and green, red alone; then grey.
constexpr WORD kSeverityAttributes[3] = {0x0D, 0x0E, 0x0C};
constexpr WORD kPlainAttribute = 7;

void setAttribute(std::ostream& out, WORD attribute) {
  // The attribute applies to what reaches the console after it.
  out.flush();
  SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), attribute);
}

}  // namespace

bool standardOutputIsConsole() {
  DWORD mode = 0;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode);
}

void beginConsoleColour(std::ostream& out, int severity) {
  setAttribute(out, kSeverityAttributes[severity >= 1 && severity <= 3 ? severity - 1 : 0]);
}

void endConsoleColour(std::ostream& out) { setAttribute(out, kPlainAttribute); }

}  // namespace qh
