#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qh::test {

// Closes the message boxes with a given title that appear on the X display
// (as a player would), from a thread of its own, and remembers what it
// closed. Message boxes otherwise block tests that run under Xvfb.
class MessageBoxDismisser {
 public:
  explicit MessageBoxDismisser(std::string title);
  ~MessageBoxDismisser();
  MessageBoxDismisser(const MessageBoxDismisser&) = delete;
  MessageBoxDismisser& operator=(const MessageBoxDismisser&) = delete;

  // Whether the display could be watched at all.
  bool watching() const { return watching_; }
  int dismissed() const { return dismissed_.load(); }

 private:
  void run();

  std::string title_;
  bool watching_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> dismissed_{0};
  std::thread thread_;
};

}  // namespace qh::test
