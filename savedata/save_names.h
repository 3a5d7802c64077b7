#pragma once

#include <string_view>

namespace qh {

// Whether `name` may name a save file: no leading or trailing blank (unless
// it is all blanks), none of the bytes reserved by file systems and shells,
// only printable ASCII. No valid name leaves the user folder.
bool isValidSaveName(std::string_view name);

}  // namespace qh
