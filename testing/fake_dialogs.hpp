// The message boxes and save dialogs that a test lets the program show:
// each is recorded and answered as the test says, the same on both systems.
// On Linux the program's boxes are zenity's: a fake zenity first on PATH and
// a display name make them show. On Windows they are the system's own, which
// a watcher finds among the windows of this process and its children, reads
// and answers with a click, as a person would.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kvx::testing {

struct ShownDialog {
  std::string kind;   // "notice" (OK), "question" (Yes and No), "save" (a save dialog)
  std::string title;  // a save dialog's is not recorded
  std::string text;   // a save dialog: the file name it suggests
  bool operator==(const ShownDialog&) const = default;
};
void PrintTo(const ShownDialog& dialog, std::ostream* out);

class FakeDialogs {
 public:
  // `scratch`: a folder for the fake's files.
  explicit FakeDialogs(const std::filesystem::path& scratch);
  ~FakeDialogs();
  FakeDialogs(const FakeDialogs&) = delete;
  FakeDialogs& operator=(const FakeDialogs&) = delete;

  // Questions are answered Yes (else No); notices are closed with OK.
  void answer_questions(bool yes);
  // A save dialog answers this path; none: it is cancelled (the start).
  void answer_saves(std::optional<std::filesystem::path> path);

  // What was shown so far, in order.
  std::vector<ShownDialog> shown() const;
  void forget();

  // What a child process that is given its environment whole needs to show
  // its boxes here.
  void add_to(std::map<std::string, std::string>& environment) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvx::testing
