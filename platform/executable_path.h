#pragma once

#include <string>

namespace qh {

// The running executable's full path in UTF-8, or empty when it cannot be
// read. Windows asks GetModuleFileNameW (not the ANSI form, which mangles
// a folder named outside the code page and cuts a path at 260 bytes).
std::string executablePath();

// A name that opens the running program's own file, for starting it again:
// POSIX "/proc/self/exe", which stays the program running even after its
// file was moved or replaced; Windows its path (the file of a running
// program cannot be replaced there).
std::string runningExecutableFile();

// The file name of the program named `stem` on this system: POSIX the stem
// itself, Windows the stem + ".exe".
std::string executableFileName(const std::string& stem);

}  // namespace qh
