#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "platform/console_colour.h"

namespace qh {
namespace {

std::mutex logMutex;
std::map<std::string, std::int64_t, std::less<>> currentRepeats;
std::map<std::string, std::int64_t, std::less<>> previousRepeats;

std::atomic<int> colourMode{-1};  // -1: not decided yet
std::atomic<LogPlaceSource> placeSource{nullptr};

// Long enough for Lua's shortened chunk names and a line number.
constexpr std::size_t kMaxPlace = 128;

// The repeat key of a placed message, "PLACE: MESSAGE", built under the log
// mutex in one buffer that keeps its capacity.
std::string placedKey;

bool coloursOn() {
  int mode = colourMode.load(std::memory_order_relaxed);
  if (mode < 0) {
    mode = standardOutputIsConsole() ? 1 : 0;
    colourMode.store(mode, std::memory_order_relaxed);
  }
  return mode == 1;
}

bool endsWithLineBreak(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isWordCharacter(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

// The colon of a drive ("C:/", "C:\") inside a Windows path says nothing of
// the message's own form: "Could not delete 'C:/x'" still wants its level.
bool isDriveColon(std::string_view text, std::size_t at) {
  if (at == 0 || at + 1 >= text.size() || !isAsciiLetter(text[at - 1])) return false;
  if (at >= 2 && isWordCharacter(text[at - 2])) return false;
  return text[at + 1] == '/' || text[at + 1] == '\\';
}

bool firstLineHasColon(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':' && !isDriveColon(text, i)) return true;
    if (text[i] == '\n') return false;
  }
  return false;
}

}  // namespace

void setLogColours(bool enabled) { colourMode.store(enabled ? 1 : 0, std::memory_order_relaxed); }

void setLogPlaceSource(LogPlaceSource source) {
  placeSource.store(source, std::memory_order_release);
}

void logMessage(const char* levelName, std::string_view message, int severity) {
  char place[kMaxPlace];
  std::size_t placeLength = 0;
  if (LogPlaceSource source = placeSource.load(std::memory_order_acquire))
    placeLength = std::min(source(place, sizeof place), sizeof place);
  logPlacedMessage(levelName, std::string_view(place, placeLength), message, severity);
}

void logPlacedMessage(const char* levelName, std::string_view place, std::string_view message,
                      int severity) {
  std::lock_guard lock(logMutex);
  std::string_view key = message;
  if (!place.empty()) {
    placedKey.assign(place);
    placedKey += ": ";
    placedKey += message;
    key = placedKey;
  }
  std::int64_t seen = 0;
  if (auto it = currentRepeats.find(key); it != currentRepeats.end()) {
    seen = it->second;
    it->second = seen + 1;
  } else {
    if (auto old = previousRepeats.find(key); old != previousRepeats.end()) seen = old->second;
    currentRepeats.emplace(std::string(key), seen + 1);
  }
  if (seen >= 2) return;

  const bool colours = coloursOn();
  std::ostream& out = std::cout;
  if (colours) beginConsoleColour(out, severity);
  if (seen == 1) {
    out << "(Suppressed a repeated message)";
    if (colours) endConsoleColour(out);
    out << std::endl;
    return;
  }
  // The level name goes by the message's own text, as without a place.
  if (!firstLineHasColon(message)) out << levelName << ": ";
  out.write(key.data(), static_cast<std::streamsize>(key.size()));
  if (colours) endConsoleColour(out);
  if (endsWithLineBreak(message))
    out.flush();
  else
    out << std::endl;
}

void logWarning(std::string_view message) { logMessage("WARNING", message, 2); }

void logError(std::string_view message) { logMessage("ERROR", message, 3); }

void printLine(std::string_view message) {
  std::lock_guard lock(logMutex);
  std::cout.write(message.data(), static_cast<std::streamsize>(message.size()));
  if (endsWithLineBreak(message))
    std::cout.flush();
  else
    std::cout << std::endl;
}

void printBannerLine(std::string_view text) {
  std::lock_guard lock(logMutex);
  std::string_view line = text.substr(0, 32);
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  if (endsWithLineBreak(line))
    std::cout.flush();
  else
    std::cout << std::endl;
}

void withLogOutputHeld(const std::function<void()>& work) {
  std::lock_guard lock(logMutex);
  work();
}

void rotateLogRepeats() {
  std::lock_guard lock(logMutex);
  // previous takes current's content; swapping avoids copying every frame.
  previousRepeats.swap(currentRepeats);
  currentRepeats.clear();
}

}  // namespace qh
