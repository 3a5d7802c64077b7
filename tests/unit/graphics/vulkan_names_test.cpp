/*
 * Checks two text helpers of the Vulkan start-up code with tables of cases: one compares wanted
 * names with those available, the other prints a packed version number. Each name case gives the
 * required, optional and available names, and expects both the message, empty on success, and the
 * resulting set of names to enable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/vulkan/vulkan_instance.h"

namespace qh {
namespace {

struct NamesCase {
  const char* name;
  NameSet required;
  NameSet optional;
  std::vector<const char*> available;
  std::string expectedText;
  // Required and optional names that were found. It is compared on failure too, where the optional
  // names found are still expected.
  NameSet expectedEnabled;
};

TEST(VulkanNames, CheckRequiredNames) {
  const std::vector<NamesCase> cases = {
      {"all present, optional found",
       {"VK_A"},
       {"VK_OPT", "VK_ABSENT"},
       {"VK_OPT", "VK_A", "VK_OTHER"},
       "",
       {"VK_A", "VK_OPT"}},
      {"one missing",
       {"VK_BOGUS"},
       {},
       {"VK_A"},
       "is missing required extension:\n      VK_BOGUS\n * Sorry about that",
       {}},
      {"two missing are listed in byte order with an s",
       {"VK_b", "VK_B", "VK_A"},
       {},
       {"VK_A"},
       "is missing required extensions:\n      VK_B\n      VK_b\n * Sorry about that",
       {}},
      {"a name the driver lists twice is still found",
       {"VK_A"},
       {},
       {"VK_A", "VK_A"},
       "",
       {"VK_A"}},
      {"an absent optional causes nothing", {}, {"VK_OPT"}, {"VK_A"}, "", {}},
      {"optional names found are kept on failure",
       {"VK_MISSING"},
       {"VK_OPT"},
       {"VK_OPT"},
       "is missing required extension:\n      VK_MISSING\n * Sorry about that",
       {"VK_OPT"}},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a name that no case expects, so a case passes only if the call replaces the set
    // instead of adding to it.
    NameSet enabled{"stale"};
    EXPECT_EQ(checkRequiredNames("extension", c.required, c.optional, c.available, enabled),
              c.expectedText);
    EXPECT_EQ(enabled, c.expectedEnabled);
  }
}

TEST(VulkanNames, FormatVulkanVersion) {
  // The patch takes the low 12 bits, the minor the next 10 and the major the 7 above: 4206822 is 1
  // << 22 plus 3 << 12 plus 230, hence 1.3.230. The last row fills all three fields.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0x00403000u, "1.3.0"},
      {4206822u, "1.3.230"},
      {VK_MAKE_API_VERSION(7, 1, 2, 3), "1.2.3"},  // variant bits ignored
      {0x1FC00000u | (1023u << 12) | 4095u, "127.1023.4095"},
  };
  for (const auto& [word, text] : cases) EXPECT_EQ(formatVulkanVersion(word), text) << word;
}

}  // namespace
}  // namespace qh
