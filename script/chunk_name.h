#pragma once

// The name a chunk is loaded under: Lua's messages then begin with "[NAME]:LINE:"
// ("[main]:12: ..."). The packer compiles Scripts under the same name, so that
// its refusals quote what the engine would log.

#include <string>
#include <string_view>

namespace qh {

inline std::string chunkNameOf(std::string_view name) { return "=[" + std::string(name) + "]"; }

}  // namespace qh
