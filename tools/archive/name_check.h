#pragma once

// Names the packer writes into entries, checked with the engine's own name
// parser: a name the engine cannot read would make it refuse the whole entry.

#include <string>
#include <string_view>

namespace qh::tools {

// "" for a name the engine reads; otherwise the refusal, `where` (the file
// and the line or item) before it.
std::string unreadableNameProblem(std::string_view name, const std::string& where);

}  // namespace qh::tools
