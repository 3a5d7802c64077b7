// An X server resets when its last client leaves, and drops the connections
// still in their setup then: the next bring-up of a test that brought the
// video subsystem down is refused. On an Xvfb of the test's own, a connection
// waits in its setup while the last client leaves; with a DisplayHold on the
// server it is served, without one it is dropped.
#include "tests/support/display_hold.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/own_xvfb.h"

namespace qh::test {
namespace {

// A limit only a fault reaches.
constexpr int kWaitLimitMs = 30'000;

// A bare connection to the server's socket, its setup not sent; -1 if none.
int connectTo(const std::string& display) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ("/tmp/.X11-unix/X" + display.substr(1)).copy(address.sun_path, sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

// The setup request, little-endian, protocol 11.0, no authorization (the
// server has none).
bool sendSetup(int fd) {
  const std::uint8_t request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request;
}

// What recv reads; 0 once the server closed the connection, -1 after a reset
// connection or past the limit.
ssize_t receive(int fd, void* buffer, std::size_t size) {
  pollfd source{fd, POLLIN, 0};
  if (poll(&source, 1, kWaitLimitMs) != 1) return -1;
  return recv(fd, buffer, size, 0);
}

// Whether the server answered the setup with success (its first byte, 1).
bool served(int fd) {
  std::uint8_t status = 0;
  return receive(fd, &status, 1) == 1 && status == 1;
}

// Reads the rest of what the server sent until it closes the connection.
bool closedByServer(int fd) {
  char buffer[4096];
  ssize_t got = 0;
  while ((got = receive(fd, buffer, sizeof buffer)) > 0) {
  }
  return got == 0;
}

struct ResetCase {
  const char* name;
  bool held;
  bool pendingServed;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class LastClientLeaves : public testing::TestWithParam<ResetCase> {};

TEST_P(LastClientLeaves, ConnectionInSetup) {
  const ResetCase& c = GetParam();
  OwnXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  std::optional<DisplayHold> hold;
  if (c.held) {
    hold.emplace(xvfb.display().c_str());
    ASSERT_TRUE(hold->held());
  }
  // The server accepts connections in the order they came: once the second
  // is served, the first is one of its clients, still in its setup.
  const int pending = connectTo(xvfb.display());
  const int last = connectTo(xvfb.display());
  ASSERT_GE(pending, 0);
  ASSERT_GE(last, 0);
  ASSERT_TRUE(sendSetup(last));
  ASSERT_TRUE(served(last));

  // The last client leaves; the server closing its end shows it saw it go.
  shutdown(last, SHUT_WR);
  EXPECT_TRUE(closedByServer(last));
  close(last);

  EXPECT_EQ(sendSetup(pending) && served(pending), c.pendingServed);
  close(pending);
}

INSTANTIATE_TEST_SUITE_P(Cases, LastClientLeaves,
                         testing::Values(ResetCase{"Held", true, true},
                                         ResetCase{"NotHeld", false, false}),
                         [](const testing::TestParamInfo<ResetCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qh::test
