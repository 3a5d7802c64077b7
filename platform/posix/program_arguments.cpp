/*
 * Copies `argv` into strings, stopping at `argc` or the first null pointer.
 */
#include "platform/program_arguments.h"

namespace qh {

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv && argv[i]; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace qh
