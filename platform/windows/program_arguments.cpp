/*
 * Gives the program's arguments as UTF-8, split from the system's wide command line, or copied
 * from `argv` as they stand when that split fails.
 */
#include "platform/program_arguments.h"

// shellapi.h needs windows.h first.
#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide_text.h"

namespace qh {

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(fromWide(wide[i]));
    // One block holds the pointers and their strings, so this single call frees both.
    LocalFree(wide);
    return arguments;
  }
  for (int i = 0; i < argc && argv && argv[i]; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace qh
