// A second process for the tests of what works between processes: this
// test program started again in one of the roles of child_roles.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace kvx::sys::testing {

class ChildProcess {
 public:
  // Starts this program as "--kvx-child <role> <args>...", with handles
  // inheritable, as a program started by the launcher would be.
  static ChildProcess start(const std::string& role, const std::vector<std::string>& args);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess& operator=(ChildProcess&&) = delete;
  // Ends the process when it still runs.
  ~ChildProcess();

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  // The exit code, or none when it still runs after `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit);
  void kill();

 private:
  ChildProcess() = default;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Waits until `path` exists (a child's sign that it is ready); false after
// `limit`.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit);

}  // namespace kvx::sys::testing
