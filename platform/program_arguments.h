#pragma once

#include <string>
#include <vector>

namespace qh {

// The program's arguments in UTF-8, its own name first. POSIX: `argv` as
// given. Windows: read from the wide command line, since `argv` holds them
// in the ANSI code page.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace qh
