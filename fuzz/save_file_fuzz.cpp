// Save files parsed against a schema with a field of every type, lists and
// a table among them, as a load job parses them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "savedata/data_jobs.h"
#include "savedata/data_records.h"
#include "savedata/save_files.h"
#include "script/data_schema.h"

namespace {

qh::DataSchema makeSchema() {
  qh::DataSchema schema;
  schema.currentVersion = "v2";
  for (const char* name : {"v1", "v2"}) {
    qh::DataSchemaVersion& version = schema.versions[name];
    for (std::size_t type = 0; type < qh::kDataFieldTypeCount; ++type) {
      auto& fields = version.fields[type];
      fields.push_back({"f" + std::to_string(type), false, {}});
      if (type != static_cast<std::size_t>(qh::DataFieldType::Table))
        fields.push_back({"l" + std::to_string(type), true, {}});
    }
  }
  return schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qh::DataSchema schema = makeSchema();
  const std::string path = qh::fuzz::writeInput("save.dat", data, size);
  qh::DataJob job;
  job.schemaName = "fuzz";
  job.schema = &schema;
  job.values = std::make_unique<qh::DataValues>();
  qh::parseSaveFile(job, path);
  return 0;
}
