// Configuration files ("config.txt") as the engine parses them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::ConfigMap store;
  qh::parseConfigText(std::string_view(reinterpret_cast<const char*>(data), size), store);
  for (const auto& [key, value] : store) qh::configTruth(value);
  return 0;
}
