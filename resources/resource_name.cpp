#include "resources/resource_name.h"

#include <json/reader.h>
#include <json/writer.h>

#include <sstream>

#include "core/log.h"
#include "resources/registry_maps.h"
#include "resources/resource.h"

namespace qh {

std::string parseResourceName(std::string_view name, Json::Value& parameters) {
  const std::size_t open = name.find('{');
  if (open == std::string_view::npos) return std::string(name);
  std::size_t baseEnd = open;
  while (baseEnd > 0 && (name[baseEnd - 1] == ' ' || name[baseEnd - 1] == '{')) --baseEnd;

  // Library defaults otherwise: comments allowed and dropped, trailing text
  // ignored. A failed parse leaves what the reader produced, unreported.
  Json::CharReaderBuilder reader;
  reader["collectComments"] = false;
  std::istringstream parameterText{std::string(name.substr(open))};
  std::string errors;
  Json::parseFromStream(reader, parameterText, &parameters, &errors);

  std::ostringstream normalised;
  normalised << name.substr(0, baseEnd) << parameters;
  return std::move(normalised).str();
}

void registerResourceNames(const std::vector<std::pair<Resource*, std::string>>& names) {
  {
    std::lock_guard lock(registryMutex);
    for (const auto& [resource, registeredName] : names) {
      const auto [entry, inserted] = registeredResources.try_emplace(
          ResourceKey(resource->kindName, registeredName), resource);
      if (!inserted && entry->second != resource)
        logWarning("Name conflict: '" + registeredName + "' used by more than one " +
                   resource->kindName);
    }
  }
  for (const auto& [resource, registeredName] : names) {
    std::lock_guard lock(resource->mutex);
    resource->registered = true;
  }
}

}  // namespace qh
