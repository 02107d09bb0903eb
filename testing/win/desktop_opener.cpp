// The shell's open runs the command of the link's scheme or of folders; the
// fake is a fake tool named in those commands.
#include "testing/desktop_opener.hpp"

#include <windows.h>

#include <optional>

#include "base/src/error.hpp"
#include "base/src/win/wide.hpp"
#include "testing/fake_tool.hpp"
#include "testing/win/shell_commands.hpp"

namespace kvx::testing {

namespace fs = std::filesystem;

struct FakeDesktopOpener::State {
  explicit State(const fs::path& scratch) : log(scratch / "opener.log") {
    fs::create_directories(scratch / "opener-bin");
    // ToolFolder puts its folder on PATH, which the shell does not read;
    // only the program file it writes is wanted.
    ToolFolder bin(scratch / "opener-bin");
    program = bin.add("opener", FakeTool{.log = log, .log_style = CallLog::Escaped});
  }
  std::wstring command(const fs::path& file) const { return L"\"" + file.wstring() + L"\" \"%1\""; }

  fs::path log;
  fs::path program;
  ShellCommands commands;
};

FakeDesktopOpener::FakeDesktopOpener(const fs::path& scratch)
    : state_(std::make_unique<State>(scratch)) {
  state_->commands.set_web_links(state_->command(state_->program));
  state_->commands.set_folders(state_->command(state_->program));
}

FakeDesktopOpener::~FakeDesktopOpener() = default;

std::vector<std::string> FakeDesktopOpener::opened() const {
  return last_arguments(state_->log);
}

std::string FakeDesktopOpener::take_away_link_opener() {
  state_->commands.set_web_links(std::nullopt);
  // Wine's shell answers a scheme without a command so; Windows' would say
  // that no program is associated (ERROR_NO_ASSOCIATION).
  return kvx::win::windows_error(ERROR_PATH_NOT_FOUND).chain_text();
}

std::string FakeDesktopOpener::break_link_opener() {
  state_->commands.set_web_links(state_->command(state_->program.parent_path() / "missing.exe"));
  return kvx::win::windows_error(ERROR_FILE_NOT_FOUND).chain_text();
}

}  // namespace kvx::testing
