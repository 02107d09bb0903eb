// The program's boxes on Linux are zenity's: a fake zenity logs its
// arguments and answers with its exit code (and, for a save dialog, the
// chosen path on standard output).
#include "testing/fake_dialogs.hpp"

#include "base/src/path_text.hpp"
#include "testing/fake_tool.hpp"
#include "testing/fake_tool_os.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::testing {

namespace fs = std::filesystem;

struct FakeDialogs::State {
  explicit State(const fs::path& scratch)
      : bin(scratch / "dialogs-bin"), log(scratch / "zenity.log") {}
  // Writes the fake zenity anew from the current answers, so a setter has to call it for its
  // change to take effect. A question ends with 0 for yes and 1 for no; a save dialog prints the
  // path and a newline, or ends with 1 as when the user cancels.
  void write() const {
    FakeTool zenity{.log = log, .log_style = CallLog::Escaped};
    zenity.answers.push_back({.first_argument = "--question", .code = yes ? 0 : 1});
    if (save)
      zenity.answers.push_back({.first_argument = "--file-selection", .out = *save + "\n"});
    else
      zenity.answers.push_back({.first_argument = "--file-selection", .code = 1});
    bin.add("zenity", zenity);
  }

  ToolFolder bin;
  fs::path log;
  ScopedEnv display{"DISPLAY", ":99"};
  // Until a test says otherwise, questions are answered with no and save dialogs are cancelled.
  bool yes = false;
  std::optional<std::string> save;
};

void PrintTo(const ShownDialog& dialog, std::ostream* out) {
  *out << dialog.kind << " \"" << dialog.title << "\": \"" << dialog.text << "\"";
}

FakeDialogs::FakeDialogs(const fs::path& scratch) : state_(std::make_unique<State>(scratch)) {
  state_->write();
}

FakeDialogs::~FakeDialogs() = default;

void FakeDialogs::answer_questions(bool yes) {
  state_->yes = yes;
  state_->write();
}

void FakeDialogs::answer_saves(std::optional<fs::path> path) {
  state_->save = path ? std::optional(path_to_utf8(*path)) : std::nullopt;
  state_->write();
}

std::vector<ShownDialog> FakeDialogs::shown() const {
  std::vector<ShownDialog> out;
  for (const std::string& line : call_log(state_->log)) {
    const std::vector<std::string> args = escaped_arguments(line);
    if (args.empty()) continue;
    ShownDialog d;
    // The first argument alone decides the kind, so a call that is neither a question nor a file
    // selection counts as a notice.
    d.kind = args[0] == "--question"         ? "question"
             : args[0] == "--file-selection" ? "save"
                                             : "notice";
    for (const std::string& a : args) {
      // A save dialog's title stays empty, and its text is the file name without the folder:
      // `--filename=/tmp/a/report.txt` gives `report.txt`.
      if (a.starts_with("--title=") && d.kind != "save") d.title = a.substr(8);
      if (a.starts_with("--text=")) d.text = a.substr(7);
      if (a.starts_with("--filename="))
        d.text = path_to_utf8(path_from_utf8(a.substr(11)).filename());
    }
    out.push_back(std::move(d));
  }
  return out;
}

void FakeDialogs::forget() {
  // The answers stay as they were set; only the record of calls goes.
  fs::remove(state_->log);
}

// For a child program with an environment of its own: the fake's folder goes before the PATH in
// the map, so its zenity is found before an installed one.
void FakeDialogs::add_to(std::map<std::string, std::string>& environment) const {
  environment["DISPLAY"] = ":99";
  const auto path = environment.find("PATH");
  environment["PATH"] =
      path_list(state_->bin.folder(), path == environment.end() ? "" : path->second);
}

}  // namespace kvx::testing
