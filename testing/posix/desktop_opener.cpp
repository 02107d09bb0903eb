// xdg-open is looked up on PATH each time something is opened, so a folder
// that is the whole PATH decides which one runs, or that none is found.
#include "testing/desktop_opener.hpp"

#include "testing/fake_tool.hpp"

namespace kvx::testing {

namespace fs = std::filesystem;

struct FakeDesktopOpener::State {
  explicit State(const fs::path& scratch)
      : bin(scratch / "opener-bin", ToolFolder::OnPath::Only), log(scratch / "opener.log") {}
  FakeTool tool() const { return FakeTool{.log = log, .log_style = CallLog::Escaped}; }

  ToolFolder bin;
  fs::path log;
};

FakeDesktopOpener::FakeDesktopOpener(const fs::path& scratch)
    : state_(std::make_unique<State>(scratch)) {
  state_->bin.add("xdg-open", state_->tool());
}

FakeDesktopOpener::~FakeDesktopOpener() = default;

std::vector<std::string> FakeDesktopOpener::opened() const {
  return last_arguments(state_->log);
}

std::string FakeDesktopOpener::take_away_link_opener() {
  state_->bin.remove("xdg-open");
  return "xdg-open was not found on PATH";
}

std::string FakeDesktopOpener::break_link_opener() {
  FakeTool failing = state_->tool();
  failing.answers.push_back({.code = 4});
  state_->bin.add("xdg-open", failing);
  return "xdg-open ended with exit code 4";
}

}  // namespace kvx::testing
