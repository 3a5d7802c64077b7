/*
 * Keeps a table of functions by name, filled during static initialisation, and runs the one the
 * command line asks for.
 */
#include "tests/support/test_child.h"

#include <cstring>
#include <iostream>
#include <map>

namespace qh::test {
namespace {

// The map is built on first use, so registrations in other source files can reach it whatever
// order their statics are initialised in.
std::map<std::string, ChildAction>& childActions() {
  static std::map<std::string, ChildAction> actions;
  return actions;
}

}  // namespace

ChildActionRegistration::ChildActionRegistration(const char* name, ChildAction action) {
  childActions()[name] = action;
}

std::optional<int> runRequestedChildAction(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "--qh-test-child") != 0) return std::nullopt;
  const auto found = childActions().find(argv[2]);
  if (found == childActions().end()) {
    std::cerr << "no child action '" << argv[2] << "' in this test executable\n";
    return 125;
  }
  const std::vector<std::string> arguments(argv + 3, argv + argc);
  return found->second(arguments);
}

}  // namespace qh::test
