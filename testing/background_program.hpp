// A program running in the background for a test (the window under test),
// with both output streams in a file. Ended (SIGTERM, then SIGKILL on Linux;
// TerminateProcess on Windows) when dropped.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvx::testing {

class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env,
                    const std::filesystem::path& output);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Its process id (on Linux also its process group's).
  int pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The exit code once it has ended within `limit` (-1 for a signal); none
  // while it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // What it wrote so far.
  std::string output() const;
  // Holds the program still (every thread of it) and lets it go on again:
  // what reaches it meanwhile waits for it, as on a machine too busy to run
  // it for a while.
  bool hold() const;
  bool go_on() const;

 private:
  int pid_ = -1;
  std::optional<int> code_{};
  std::filesystem::path output_;
  // The process's handle on Windows, held so that its id stays its own.
  std::shared_ptr<void> handle_{};
};

}  // namespace kvx::testing
