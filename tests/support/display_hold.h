#pragma once

namespace qh::test {

// A connection to an X display, held open while this lives. An X server left
// without clients resets, and drops the connections that are still in their
// setup then: a test that brings the video subsystem down and up again would
// meet a refused display ("No available video device") whenever the server
// was slow to see its last connections go. The connection is made through
// libxcb loaded at run time: holding Xlib would keep loaded the library that
// SDL unloads at the video subsystem's end, which the engine must survive.
class DisplayHold {
 public:
  // `display` null: the environment's (DISPLAY).
  explicit DisplayHold(const char* display = nullptr);
  ~DisplayHold();
  DisplayHold(const DisplayHold&) = delete;
  DisplayHold& operator=(const DisplayHold&) = delete;

  bool held() const { return connection_ != nullptr; }

 private:
  void* connection_ = nullptr;
};

}  // namespace qh::test
