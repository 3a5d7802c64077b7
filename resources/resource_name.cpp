#include "resources/resource_name.h"

#include <json/writer.h>

#include <memory>
#include <sstream>

#include "core/log.h"
#include "platform/thread_end_slot.h"
#include "resources/json_text.h"
#include "resources/registry_maps.h"
#include "resources/resource.h"

namespace qh {
namespace {

// What Json::parseFromStream does with a CharReaderBuilder whose
// "collectComments" is false (library defaults otherwise: comments allowed
// and dropped, trailing text ignored), and what Json::operator<< writes
// (the default StreamWriterBuilder): built once per thread, freed at the
// thread's end.
struct JsonCoders {
  std::unique_ptr<Json::CharReader> reader;
  std::unique_ptr<Json::StreamWriter> writer;
};

void freeJsonCoders(void* coders) { delete static_cast<JsonCoders*>(coders); }

const ThreadEndSlot threadJsonCoders(freeJsonCoders);

std::unique_ptr<JsonCoders> makeJsonCoders() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  return std::make_unique<JsonCoders>(JsonCoders{
      std::unique_ptr<Json::CharReader>(builder.newCharReader()),
      std::unique_ptr<Json::StreamWriter>(Json::StreamWriterBuilder().newStreamWriter())});
}

// The calling thread's coders; `unkept` holds them when the thread could
// not keep them.
JsonCoders& threadCoders(std::unique_ptr<JsonCoders>& unkept) {
  if (auto* kept = static_cast<JsonCoders*>(threadJsonCoders.get())) return *kept;
  unkept = makeJsonCoders();
  threadJsonCoders.set(unkept.get());
  if (threadJsonCoders.get() == unkept.get()) return *unkept.release();
  return *unkept;
}

}  // namespace

std::optional<std::string> parseResourceName(std::string_view name, Json::Value& parameters) {
  const std::size_t open = name.find('{');
  if (open == std::string_view::npos) return std::string(name);
  std::size_t baseEnd = open;
  while (baseEnd > 0 && (name[baseEnd - 1] == ' ' || name[baseEnd - 1] == '{')) --baseEnd;

  std::unique_ptr<JsonCoders> unkept;
  JsonCoders& coders = threadCoders(unkept);
  // A failed parse leaves what the reader produced, unreported.
  const std::string_view parameterText = name.substr(open);
  std::string errors;
  if (parseJsonText(*coders.reader, parameterText, parameters, errors) == JsonParse::TooDeep)
    return std::nullopt;

  std::ostringstream normalised;
  normalised << name.substr(0, baseEnd);
  coders.writer->write(parameters, &normalised);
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
