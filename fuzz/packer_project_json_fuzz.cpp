// Game authors' "project.json" files as the packer reads them, then written
// as "setup.dat".
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tools/archive/project_json.h"
#include "tools/archive/project_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::tools::ProjectSource project;
  if (qh::tools::readProjectJson(qh::fuzz::writeInput("project.json", data, size), project).empty())
    qh::tools::writeProjectDescription(project);
  return 0;
}
