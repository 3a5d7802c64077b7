#pragma once

namespace qh {

// Title of the start-up message boxes and the window's first title.
inline constexpr const char* kEngineTitle = "Quillhaven Engine 5.2 by Tolvane";
// First part of the window and renderer failure messages.
inline constexpr const char* kGraphicsLeadText =
    "Quillhaven Engine cannot display properly on this system.";

}  // namespace qh
