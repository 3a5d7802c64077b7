#include "core/config_file.h"

#include <cstdint>
#include <memory>
#include <new>

#include "core/file_sources.h"
#include "core/log.h"

namespace qh {
namespace {

// Line feed is not among them: it only ends lines.
bool isConfigSpace(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

std::string_view trimEnd(std::string_view text) {
  while (!text.empty() && isConfigSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isConfigSpace(text.front())) text.remove_prefix(1);
  return trimEnd(text);
}

struct Setting {
  std::string_view key;
  std::string_view value;
};

// A trimmed, non-empty line that is not a section line. False when skipped.
bool parseSetting(std::string_view line, Setting& setting) {
  const std::size_t equals = line.find('=');
  if (equals == 0) return false;
  if (equals == std::string_view::npos) {
    setting = {line, {}};
    return true;
  }
  setting.key = trimEnd(line.substr(0, equals));
  std::size_t start = equals + 1;
  while (start < line.size() && (isConfigSpace(line[start]) || line[start] == '"')) ++start;
  std::string_view value = line.substr(start);
  // An opening quote takes every closing quote at the end with it.
  if (!value.empty() && line[start - 1] == '"')
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  setting.value = value;
  return true;
}

}  // namespace

ConfigMap& configStore() {
  static ConfigMap store;
  return store;
}

void parseConfigText(std::string_view text, ConfigMap& store) {
  std::string section;
  std::string compositeKey;
  while (!text.empty()) {
    const std::size_t lineEnd = text.find('\n');
    std::string_view line = text.substr(0, lineEnd);
    text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);

    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
      section.assign(line.substr(1, line.size() - 2));
      continue;
    }
    Setting setting;
    if (!parseSetting(line, setting)) continue;
    compositeKey.assign(section).append(":").append(setting.key);
    // The first value wins; a later one only warns.
    if (!store.try_emplace(compositeKey, setting.value).second)
      logWarning("'" + std::string(setting.key) + "' defined more than once in '" + section + "'");
  }
}

void loadConfigFile(std::string_view name) {
  StreamPtr stream = openFile(name);
  if (isNullStream(stream)) return;
  const std::int64_t size = stream->size();
  if (size <= 0) return;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return;
  // Parse only what arrived: the file may have shrunk since it was measured.
  const std::uint64_t got = stream->read(buffer.get(), static_cast<std::uint64_t>(size));
  stream.reset();
  parseConfigText(std::string_view(buffer.get(), got), configStore());
}

std::string getConfig(const char* key) {
  const ConfigMap& store = configStore();
  const auto it = store.find(std::string_view(key));
  return it == store.end() ? std::string() : it->second;
}

bool configTruth(std::string_view value) {
  if (value == "true" || value == "TRUE" || value == "True") return true;
  if (value == "false" || value == "FALSE" || value == "False") return false;
  std::size_t i = 0;
  const bool negative = !value.empty() && value[0] == '-';
  if (negative) i = 1;
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return false;
  // Magnitudes are bounded by 2^31 so that the range check cannot overflow.
  std::int64_t magnitude = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (value[i] - '0');
    if (magnitude > 2147483648LL) return false;
  }
  if (!negative && magnitude > 2147483647LL) return false;
  return magnitude != 0;
}

}  // namespace qh
