// The shell's commands for opening web links and folders, replaced for
// tests. Under Wine the shell's open reads the classes of the machine alone
// (HKEY_CLASSES_ROOT; the user's classes are left out, and a test's own
// registry does not reach it), so the commands are replaced there, for every
// program of the prefix, with each command it had kept beside it.
#pragma once

#include <optional>
#include <string>

namespace kvx::testing {

// For the life of the object this test process alone replaces the commands:
// a second one waits for its turn (a named mutex of the prefix), so that two
// tests never take each other's command for the one to put back. What a
// test that stopped half-way left is put back first; everything is put back
// when the object goes.
class ShellCommands {
 public:
  ShellCommands();
  ~ShellCommands();
  ShellCommands(const ShellCommands&) = delete;
  ShellCommands& operator=(const ShellCommands&) = delete;

  // The command of http and https links from now on ("%1" stands for the
  // link); none: the schemes have no command at all.
  void set_web_links(const std::optional<std::wstring>& command);
  // The command of folders from now on ("%1" stands for the folder).
  void set_folders(const std::wstring& command);

 private:
  void* turn_ = nullptr;
};

// Puts back what a test that stopped half-way left, when no test replaces
// the commands at the moment (it does not wait for one that does).
void put_back_left_shell_commands();

}  // namespace kvx::testing
