// A window of another kind than the program's message windows, with a
// class and title a test chooses (a message box titled like the program):
// on Windows a plain hidden top-level window of that class (a system class
// such as the dialogs' "#32770" included), on Linux a window of the
// emulation with that class.
#pragma once

#include <memory>
#include <string>

namespace kvx::testing {

class OtherWindow {
 public:
  OtherWindow(const std::string& window_class, const std::string& title);
  ~OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;

  // Whether the window was made.
  bool made() const;
  // Whether a message was posted to it so far (takes what was posted).
  bool got_a_message();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvx::testing
