#include "tests/support/display_hold.h"

namespace qh::test {

// A Windows program holds no display connection of its own: under Wine the
// session's desktop keeps the one to the X server for the session's life.
DisplayHold::DisplayHold(const char*) {}
DisplayHold::~DisplayHold() = default;

}  // namespace qh::test
