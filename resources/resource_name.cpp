#include "resources/resource_name.h"

#include <json/writer.h>

#include <memory>
#include <sstream>

#include "core/log.h"
#include "resources/json_text.h"
#include "resources/registry_maps.h"
#include "resources/resource.h"

namespace qh {

std::optional<std::string> parseResourceName(std::string_view name, Json::Value& parameters) {
  const std::size_t open = name.find('{');
  if (open == std::string_view::npos) return std::string(name);
  std::size_t baseEnd = open;
  while (baseEnd > 0 && (name[baseEnd - 1] == ' ' || name[baseEnd - 1] == '{')) --baseEnd;

  // What Json::parseFromStream does with a CharReaderBuilder whose
  // "collectComments" is false (library defaults otherwise: comments allowed
  // and dropped, trailing text ignored), with the reader built once per
  // thread. A failed parse leaves what the reader produced, unreported.
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  const std::string_view parameterText = name.substr(open);
  std::string errors;
  if (parseJsonText(*reader, parameterText, parameters, errors) == JsonParse::TooDeep)
    return std::nullopt;

  // What Json::operator<< writes (the default StreamWriterBuilder).
  thread_local const std::unique_ptr<Json::StreamWriter> writer(
      Json::StreamWriterBuilder().newStreamWriter());
  std::ostringstream normalised;
  normalised << name.substr(0, baseEnd);
  writer->write(parameters, &normalised);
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
