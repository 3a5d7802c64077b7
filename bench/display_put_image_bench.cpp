// What the X server of the environment spends on the frames a software
// Vulkan present sends it without DRI3 (Mesa's driver under Xvfb): every
// frame one PutImage of the whole 800 x 600 window (1.9 MB, depth 24),
// after the GetGeometry its acquire asks. No engine runs: a window of the
// benchmark's own, on a connection of its own, so that the figure is the
// display's alone. Milliseconds a frame, the round trip that ends each frame
// included, and the X server's CPU a frame when it runs on this machine.
// Compare the display as it starts with one whose allocator keeps its
// memory (bench/kept_memory_display.sh):
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/display_put_image_bench
//   bench/kept_memory_display.sh build/bench/display_put_image_bench

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/game_runs_for_bench.h"

namespace {

constexpr std::uint16_t kWidth = 800, kHeight = 600;

// The CPU time (user and system, in clock ticks) of the process at the
// other end of the connection's socket (the X server, when it runs on this
// machine), or -1.
long serverTicks(xcb_connection_t* c) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.pid <= 0)
    return -1;
  std::ifstream stat("/proc/" + std::to_string(peer.pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return -1;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int k = 3; k <= 15 && fields >> field; ++k)
    if (k == 14 || k == 15) ticks += std::stol(field);
  return ticks;
}

void display_put_image(benchmark::State& state) {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(nullptr, nullptr), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) {
    state.SkipWithError("no X display");
    return;
  }
  xcb_connection_t* c = connection.get();
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(c, window);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  xcb_get_maximum_request_length(c);  // turns big requests on, as the driver's present does
  std::vector<std::uint8_t> frame(std::size_t{kWidth} * kHeight * 4);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);

  auto roundTrip = [c, window] {
    free(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  };
  roundTrip();
  const long ticksBefore = serverTicks(c);
  std::int64_t frames = 0;
  for (auto _ : state) {
    roundTrip();
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, kWidth, kHeight, 0, 0, 0, 24,
                  static_cast<std::uint32_t>(frame.size()), frame.data());
    roundTrip();  // the frame is the server's once it answers what follows it
    ++frames;
  }
  const long ticksAfter = serverTicks(c);
  if (ticksBefore >= 0 && ticksAfter >= ticksBefore && frames > 0)
    state.counters["server_cpu_ms_per_frame"] =
        1000.0 * static_cast<double>(ticksAfter - ticksBefore) /
        static_cast<double>(sysconf(_SC_CLK_TCK)) / static_cast<double>(frames);
  state.counters["load_1min"] = qh::bench::machineLoad();
}
BENCHMARK(display_put_image)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
