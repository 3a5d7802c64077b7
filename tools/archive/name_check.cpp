#include "tools/archive/name_check.h"

#include <json/value.h>

#include "resources/resource_name.h"

namespace qh::tools {

std::string unreadableNameProblem(std::string_view name, const std::string& where) {
  Json::Value parameters;
  if (parseResourceName(name, parameters)) return {};
  // The whole name can be thousands of brackets long.
  constexpr std::size_t kShown = 60;
  const std::string shown =
      name.size() > kShown ? std::string(name.substr(0, kShown)) + "..." : std::string(name);
  return where + "the name '" + shown + "' has parameters nested too deep to be read";
}

}  // namespace qh::tools
