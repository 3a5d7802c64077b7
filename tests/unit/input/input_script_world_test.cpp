// The input globals beside the resource, blob and window globals: a Script
// blob maps a source and reads its port from Update while input steps run
// between the updates, as the frame loop runs them.
#include <gtest/gtest.h>

#include "input/input_sources.h"
#include "tests/support/input_test_support.h"
#include "tests/support/script_world.h"

namespace qh {
namespace {

class InputScriptWorld : public test::ScriptWorld {};

TEST_F(InputScriptWorld, ABlobReadsItsPortsEachFrame) {
  mountScripts({{"reader",
                 "function Self:Activated()\n"
                 "  self.seen = {}\n"
                 "  setInputPorts({'Jump'}, {})\n"
                 "  setOnNewInputSource(function(id) updateMapping(id, {Space = 'Jump'}) end)\n"
                 "end\n"
                 "function Self:Update()\n"
                 "  self.seen[#self.seen + 1] = (isHeld('Jump') and 'h' or '-') ..\n"
                 "      (wasPressed('Jump') and 'p' or '') .. (wasReleased('Jump') and 'r' or '')\n"
                 "end\n"}});
  registerScripts({"reader"});
  ASSERT_EQ(run("script = openResource('Script', 'reader')"), "");
  settle();
  ASSERT_EQ(run("reader = makeScriptBlob(script)"), "");
  ASSERT_EQ(run("activateBlob(reader)"), "");
  frame();
  InputSourceInfo info;
  info.type = kKeyboardSourceType;
  const std::int32_t keyboard = createInputSource(info, {"Space"}, {}, 0);
  auto press = [&](double value) {
    std::lock_guard lock(inputEventMutex());
    inputEvents().push_back({keyboard, 0, value, inputFrame * 1000});
  };
  stepInput();  // announced and mapped
  frame();
  press(1);
  stepInput();
  frame();
  stepInput();
  frame();
  press(0);
  stepInput();
  frame();
  EXPECT_EQ(run("return table.concat(reader.seen, ' ')"), "- hp h -r");
}

}  // namespace
}  // namespace qh
