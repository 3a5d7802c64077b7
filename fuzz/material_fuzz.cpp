// Material descriptors: JSON text read as the Material kind reads it.
#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "graphics/materials/materials.h"
#include "resources/json_text.h"

// Reads each input as JSON text with one parser kept for the whole process, and stops at input
// that does not parse, so readMaterialDescriptor gets only parsed values, with settings made
// afresh for each input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Json::Value descriptor;
  std::string errors;
  if (qh::parseJsonText(*reader, std::string_view(reinterpret_cast<const char*>(data), size),
                        descriptor, errors) != qh::JsonParse::Parsed)
    return 0;
  qh::MaterialSettings settings;
  qh::readMaterialDescriptor(descriptor, settings);
  return 0;
}
