// How soon the main thread acts on what reaches it while the game thread
// presents: the real executable under the display of the environment (run
// it under xvfb-run), watched over an X connection of the benchmark's own.
// - caption and full-screen requests: from the script's print after asking
//   to what the main thread sent the server for it (the title property; the
//   state message to the window manager, or the state property), at 60 and
//   at 0.3 frames a second;
// - input: from an XTest key press to the print of the Update whose
//   wasPressed saw it, at 60 and at 1 frame a second ("frames late": presses
//   seen by a later Update than the first one after the press);
// - the end after the X server went away (an Xvfb of the benchmark's own,
//   ended after the first frame), and after the game's window was destroyed
//   from outside (XDestroyWindow, as `xdotool windowclose` does): time to
//   the exit, and how the process ended.
// QH_BENCH_APP names another folder holding the executable and archives
// (an older build, for a before-and-after comparison), or a Windows tree's
// app/ folder: its quillhaven.exe then runs under Wine (QH_WINE_PREFIX names
// the prefix), and what is timed is what Wine's X driver sends the server for
// the Win32 window (the caption benchmarks are the ones that mean the same
// there: no window manager grants Wine's full-screen state on Xvfb). For
// example, with QH_BENCH_APP=build-win/app and QH_WINE_PREFIX=build-win/wine:
//   xvfb-run -a build/bench/window_wake_bench --benchmark_filter=caption

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "bench/running_game_for_bench.h"
#include "tests/support/own_xvfb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qh::bench::RunningGame;

fs::path appFolder() {
  const char* other = std::getenv("QH_BENCH_APP");
  return other && *other ? fs::path(other) : qh::bench::kApp;
}

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// p50, p99 and max of `samples` as counters.
void reportSpread(benchmark::State& state, std::vector<double> samples, const std::string& unit) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  state.counters["p50 " + unit] = at(0.5);
  state.counters["p99 " + unit] = at(0.99);
  state.counters["max " + unit] = samples.back();
  state.counters["samples"] = static_cast<double>(samples.size());
}

// The benchmark's own connection to the display the game runs on.
struct Watcher {
  Display* display = XOpenDisplay(nullptr);
  Atom pidAtom = 0, netName = 0, utf8 = 0, netState = 0;
  Window window = 0;

  Watcher() {
    if (!display) return;
    pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    netName = XInternAtom(display, "_NET_WM_NAME", False);
    utf8 = XInternAtom(display, "UTF8_STRING", False);
    netState = XInternAtom(display, "_NET_WM_STATE", False);
  }
  ~Watcher() {
    if (display) XCloseDisplay(display);
  }

  // The shown top-level window of process `pid`, watched for title, state
  // and size changes; false when there is none. (Wine gives a process more
  // top-level windows than its own, hidden ones for its input methods.)
  bool watchWindowOf(pid_t pid) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
      return false;
    for (unsigned int i = 0; i < count && !window; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) == Success &&
          data) {
        XWindowAttributes attributes{};
        if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
            XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
          window = children[i];
        XFree(data);
      }
    }
    if (children) XFree(children);
    if (window) XSelectInput(display, window, PropertyChangeMask | StructureNotifyMask);
    // Full-screen switches are asked of the window manager with a message to
    // the root window; without a manager (Xvfb) that message is all there is.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    return window != 0;
  }

  std::string title() {
    std::string text;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      text.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return text;
  }

  // What a window manager does with a full-screen request (SDL's next
  // switch waits for it): the window's state property says it.
  void grantState(const XClientMessageEvent& asked) {
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    if (static_cast<Atom>(asked.data.l[1]) != fullScreen) return;
    const bool on = asked.data.l[0] == 1 || (asked.data.l[0] == 2 && !fullScreenGranted);
    fullScreenGranted = on;
    XChangeProperty(display, window, netState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&fullScreen), on ? 1 : 0);
    XFlush(display);
  }
  bool fullScreenGranted = false;

  void focusAndPress(bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_space), down ? True : False,
                      CurrentTime);
    XFlush(display);
  }
};

// Lines the game printed since the last call, in order.
std::vector<std::string> takeLines(RunningGame& game, std::size_t& from) {
  std::vector<std::string> lines;
  std::size_t end;
  while ((end = game.text.find('\n', from)) != std::string::npos) {
    lines.push_back(game.text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// Waits until the game printed `marker`, reading at most `limit`.
bool waitForLine(RunningGame& game, std::size_t& from, const std::string& marker,
                 std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    for (const std::string& line : takeLines(game, from))
      if (line == marker) return true;
    if (game.closed || Clock::now() >= deadline) return false;
    game.readSome(std::chrono::milliseconds(100));
  }
}

std::string rateScript(double rate, const std::string& body) {
  return "Self.depth = 0\n"
         "local n = 0\n"
         "local on = false\n"
         "function Self:Activated()\n"
         "  setFramerate(" +
         std::to_string(rate) +
         ")\n"
         "end\n"
         "function Self:Draw()\n"
         "  n = n + 1\n"
         "  if n == 2 then print(\"ready\") end\n" +
         body + "end\n";
}

// Waits for the game's "ready" and watches its window; false (the benchmark
// skipped) when either does not come.
bool watchReadyGame(benchmark::State& state, RunningGame& game, Watcher& x, std::size_t& from) {
  if (x.display && waitForLine(game, from, "ready", std::chrono::seconds(60))) {
    // The window is shown at the frame loop's start, which may be a moment
    // before the server has mapped it.
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (!x.watchWindowOf(game.pid) && Clock::now() < giveUp)
      game.readSome(std::chrono::milliseconds(50));
    if (x.window) return true;
  }
  state.SkipWithError("the game did not show its window (is there a display?)");
  return false;
}

struct Run {
  fs::path home;
  fs::path folder;
  Run(const char* name, const std::string& script)
      : home(fs::temp_directory_path() /
             (std::string("qh-wake-bench-") + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(home);
    fs::create_directories(home / "data");
    folder = qh::bench::patchedGame(home / "game", script, appFolder());
  }
  ~Run() { fs::remove_all(home); }
};

// Requests asked every `every` frames at `rate`, each timed from the
// script's print after asking to the X event that shows it: the title
// property with its caption, or the full-screen state message for full
// screen (matched to the oldest request not shown yet). A change seen before
// its print could be read (the main thread was quicker than the pipe) counts
// 0 ms; requests passed over by a later change count as never shown.
void requestLatency(benchmark::State& state, double rate, int every, int samples,
                    const std::string& ask, bool titleChanges) {
  const std::string body = "  if n > 2 and n % " + std::to_string(every) +
                           " == 0 then\n"
                           "    local suffix = \"\"\n" +
                           ask +
                           "    print(\"asked \" .. n .. suffix)\n"
                           "  end\n";
  Run run(titleChanges ? "caption" : "fullscreen", rateScript(rate, body));
  std::vector<double> latencies;
  int superseded = 0, beforePrint = 0;
  // Whether change `shown` (a caption, or " on" / " off") answers request `asked`.
  auto answers = [&](const std::string& asked, const std::string& shown) {
    return titleChanges ? "caption " + asked == shown
                        : asked.size() >= shown.size() &&
                              asked.compare(asked.size() - shown.size(), shown.size(), shown) == 0;
  };
  for (auto _ : state) {
    RunningGame game(run.home, run.folder);
    std::size_t from = 0;
    Watcher x;
    if (!watchReadyGame(state, game, x, from)) break;
    const Atom fullScreen = XInternAtom(x.display, "_NET_WM_STATE_FULLSCREEN", False);
    std::deque<std::pair<std::string, Clock::time_point>> waiting;
    std::deque<std::string> seenFirst;  // changes whose print was not read yet
    const int xfd = ConnectionNumber(x.display);
    // Long enough for every sample at its pace, and a few lost ones.
    const auto limit =
        Clock::now() + std::chrono::duration<double>(samples * every / rate * 2 + 30);
    auto takeAsks = [&] {
      game.readSome(std::chrono::milliseconds(0));
      for (const std::string& line : takeLines(game, from)) {
        if (line.rfind("asked ", 0) != 0) continue;
        const std::string asked = line.substr(6);
        auto early = std::find_if(seenFirst.begin(), seenFirst.end(),
                                  [&](const std::string& shown) { return answers(asked, shown); });
        if (early == seenFirst.end()) {
          waiting.emplace_back(asked, Clock::now());
          continue;
        }
        seenFirst.erase(early);
        latencies.push_back(0);
        ++beforePrint;
      }
    };
    while (static_cast<int>(latencies.size()) + superseded < samples && !game.closed &&
           Clock::now() < limit) {
      pollfd fds[2] = {{game.output, POLLIN, 0}, {xfd, POLLIN, 0}};
      poll(fds, 2, 1000);
      if (fds[0].revents) takeAsks();
      while (XPending(x.display)) {
        XEvent event;
        XNextEvent(x.display, &event);
        const bool stateAsked = event.type == ClientMessage && event.xclient.window == x.window &&
                                event.xclient.message_type == x.netState &&
                                static_cast<Atom>(event.xclient.data.l[1]) == fullScreen;
        if (stateAsked) x.grantState(event.xclient);
        const bool change = titleChanges
                                ? event.type == PropertyNotify && event.xproperty.atom == x.netName
                                : stateAsked;
        if (!change) continue;
        // The main thread may have handled the request before the script's
        // print was read here.
        takeAsks();
        // The caption shown, or the request of the state asked for.
        const std::string match =
            titleChanges ? x.title() : std::string(event.xclient.data.l[0] == 1 ? " on" : " off");
        auto shown = std::find_if(waiting.begin(), waiting.end(),
                                  [&](const auto& entry) { return answers(entry.first, match); });
        if (shown == waiting.end()) {
          seenFirst.push_back(match);
          continue;
        }
        latencies.push_back(msBetween(shown->second, Clock::now()));
        superseded += static_cast<int>(shown - waiting.begin());
        waiting.erase(waiting.begin(), shown + 1);
      }
    }
  }
  reportSpread(state, latencies, "ms");
  state.counters["over 100 ms"] = static_cast<double>(
      std::count_if(latencies.begin(), latencies.end(), [](double ms) { return ms > 100; }));
  state.counters["over 2 frames"] = static_cast<double>(std::count_if(
      latencies.begin(), latencies.end(), [&](double ms) { return ms > 2000 / rate; }));
  state.counters["shown before the print"] = beforePrint;
  state.counters["never shown"] = superseded;
  if (latencies.empty()) state.SkipWithError("no change was seen");
}

// Full screen on and off in turn, the print saying which.
constexpr const char* kFullScreenAsk =
    "    on = not on\n"
    "    setFullScreen(on)\n"
    "    suffix = on and \" on\" or \" off\"\n";

void caption_60fps(benchmark::State& state) {
  requestLatency(state, 60, 15, 200, "    setCaption(\"caption \" .. n)\n", true);
}
void caption_0_3fps(benchmark::State& state) {
  requestLatency(state, 0.3, 1, 8, "    setCaption(\"caption \" .. n)\n", true);
}
void fullscreen_60fps(benchmark::State& state) {
  requestLatency(state, 60, 30, 60, kFullScreenAsk, false);
}
void fullscreen_0_3fps(benchmark::State& state) {
  requestLatency(state, 0.3, 1, 8, kFullScreenAsk, false);
}
BENCHMARK(caption_60fps)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(caption_0_3fps)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(fullscreen_60fps)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(fullscreen_0_3fps)->Iterations(1)->Unit(benchmark::kSecond);

// Space presses at `rate`, each held until the game saw it, and the next
// made once the game saw the release: a release and a press within 2 ms of
// the server's clock are taken for the key's auto-repeat (the press is then a
// repeat, which no game sees).
void inputLatency(benchmark::State& state, double rate, int samples) {
  const std::string script =
      "Self.depth = 0\n"
      "local n = 0\n"
      "function Self:Activated()\n"
      "  setFramerate(" +
      std::to_string(rate) +
      ")\n"
      "  setInputPorts({\"Hit\"}, {})\n"
      "  setOnNewInputSource(function(id)\n"
      "    if getInputSourceType(id) == INPUT.KEYBOARD then updateMapping(id, {Space = \"Hit\"}) "
      "end\n"
      "  end)\n"
      "end\n"
      "function Self:Update()\n"
      "  if wasReleased(\"Hit\") then print(\"released\") end\n"
      "  print(wasPressed(\"Hit\") and \"hit\" or \"frame\")\n"
      "end\n"
      "function Self:Draw()\n"
      "  n = n + 1\n"
      "  if n == 2 then print(\"ready\") end\n"
      "end\n";
  Run run("input", script);
  std::vector<double> latencies;
  int late = 0, unseen = 0;
  for (auto _ : state) {
    RunningGame game(run.home, run.folder);
    std::size_t from = 0;
    Watcher x;
    if (!watchReadyGame(state, game, x, from)) break;
    XSetInputFocus(x.display, x.window, RevertToParent, CurrentTime);
    XSync(x.display, False);
    // The first press makes the keyboard's source; it may count or not.
    x.focusAndPress(true);
    x.focusAndPress(false);
    waitForLine(game, from, "hit", std::chrono::seconds(5));
    while (static_cast<int>(latencies.size()) + unseen < samples && !game.closed) {
      waitForLine(game, from, "frame", std::chrono::seconds(10));  // just after an Update
      const auto pressed = Clock::now();
      x.focusAndPress(true);
      int frames = 0;
      bool seen = false;
      const auto limit = pressed + std::chrono::seconds(30);
      while (!seen && Clock::now() < limit && game.readSome(std::chrono::seconds(30)))
        for (const std::string& line : takeLines(game, from)) {
          if (line == "frame") ++frames;
          if (line == "hit") seen = true;
        }
      if (seen) {
        latencies.push_back(msBetween(pressed, Clock::now()));
        if (frames > 0) ++late;
      } else {
        ++unseen;  // never seen within the limit: counted, and the next press goes on
      }
      x.focusAndPress(false);
      waitForLine(game, from, "released", std::chrono::seconds(10));
    }
  }
  reportSpread(state, latencies, "ms");
  state.counters["frames late"] = late;
  state.counters["never seen (30 s)"] = unseen;
}

void input_60fps(benchmark::State& state) { inputLatency(state, 60, 300); }
void input_1fps(benchmark::State& state) { inputLatency(state, 1, 20); }
BENCHMARK(input_60fps)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(input_1fps)->Iterations(1)->Unit(benchmark::kSecond);

// How `runs` ends went: time to exit after `cut` (spread), ends within 2 s,
// hangs (killed after 30 s), crashes (a signal) and exit statuses.
void endAfter(benchmark::State& state, int runs, bool ownServer) {
  Run run(ownServer ? "loss" : "destroy", rateScript(60, ""));
  std::vector<double> ends;
  int hangs = 0, crashes = 0, within2s = 0, exit0 = 0, exit1 = 0;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      std::optional<qh::test::OwnXvfb> server;
      if (ownServer) server.emplace();
      if (server && server->display().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
      }
      RunningGame game(run.home, run.folder,
                       server ? std::optional<std::string>(server->display()) : std::nullopt);
      std::size_t from = 0;
      if (!waitForLine(game, from, "ready", std::chrono::seconds(60))) {
        state.SkipWithError("the game did not draw (is there a display?)");
        return;
      }
      Clock::time_point cut;
      if (server) {
        server->end();
        cut = Clock::now();
      } else {
        Watcher x;
        if (!x.display || !x.watchWindowOf(game.pid)) {
          state.SkipWithError("the game's window was not found");
          return;
        }
        XDestroyWindow(x.display, x.window);
        XSync(x.display, False);
        cut = Clock::now();
      }
      if (!game.waitForExit(std::chrono::seconds(30))) {
        kill(game.pid, SIGKILL);  // a hung game may ignore the interrupt
        ++hangs;
        continue;
      }
      const double took = msBetween(cut, Clock::now());
      ends.push_back(took);
      if (took <= 2000) ++within2s;
      if (WIFSIGNALED(game.status)) ++crashes;
      if (WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0) ++exit0;
      if (WIFEXITED(game.status) && WEXITSTATUS(game.status) == 1) ++exit1;
    }
  }
  reportSpread(state, ends, "ms");
  state.counters["within 2 s"] = within2s;
  state.counters["hangs"] = hangs;
  state.counters["crashes"] = crashes;
  state.counters["exit 0"] = exit0;
  state.counters["exit 1"] = exit1;
}

void end_after_display_loss(benchmark::State& state) { endAfter(state, 20, true); }
void end_after_window_destroyed(benchmark::State& state) { endAfter(state, 10, false); }
BENCHMARK(end_after_display_loss)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(end_after_window_destroyed)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
