// The desktop's opener of links and folders, as this test process's program
// code reaches it (open_link, open_folder), replaced by a fake for the life
// of the object: the fake logs what it is handed and opens nothing, so no
// browser or file manager shows. On Linux the opener is xdg-open, found on
// PATH: a fake xdg-open is the only program on PATH. On Windows it is the
// shell's open, which runs the command of the link's scheme or of folders:
// those commands are the fake (testing/win/shell_commands.hpp), one test
// process at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kvx::testing {

class FakeDesktopOpener {
 public:
  // `scratch`: a folder for the fake's files.
  explicit FakeDesktopOpener(const std::filesystem::path& scratch);
  ~FakeDesktopOpener();
  FakeDesktopOpener(const FakeDesktopOpener&) = delete;
  FakeDesktopOpener& operator=(const FakeDesktopOpener&) = delete;

  // What the opener was handed so far, one item a run, in order.
  std::vector<std::string> opened() const;

  // From now on web links have no opener at all. Gives the reason the
  // system names for it, which the program passes on.
  std::string take_away_link_opener();
  // From now on the opener of web links is there but fails. Gives the
  // system's reason: on Linux xdg-open ends with exit code 4; on Windows
  // the scheme's command names a program that is missing.
  std::string break_link_opener();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvx::testing
