// A user of its own for a program that a test starts as a child process
// (the launcher's command line, say): its temporary folder, desktop and
// Start menu lie in a folder of the test's, and it works in the test's
// registry (testing/test_registry.hpp, made before this object).
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace kvx::testing {

class ChildUser {
 public:
  // `root`: the test's folder, under which the user's folders are made.
  explicit ChildUser(const std::filesystem::path& root);

  // The program's environment, to be given whole (run_program). On Linux a
  // small one: HOME, the XDG folders, TMPDIR, the system's PATH, an English
  // UTF-8 locale, no display, and the test's platform folder (its
  // registry). On Windows this process's (the system's variables, the
  // test's registry key) with TEMP and TMP in the test's folder; the desktop
  // and the Start menu's programs are set among the "User Shell Folders" of
  // the test's registry.
  const std::map<std::string, std::string>& environment() const { return environment_; }
  // The user's desktop folder (not made).
  const std::filesystem::path& desktop() const { return desktop_; }

 private:
  std::map<std::string, std::string> environment_;
  std::filesystem::path desktop_;
};

}  // namespace kvx::testing
