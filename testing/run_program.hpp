// Runs a program of the project in a process of its own, for tests that
// drive the real executable: an argument vector, an environment given whole,
// standard input from /dev/null, both output streams collected.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kvx::testing {

struct [[nodiscard]] Outcome {
  int code = -1;  // the exit code; -1 when killed or not started
  std::string out;
  std::string err;
};

// A run that takes longer than `limit` is killed. On Windows the environment
// is given whole too, so it must carry what the system's programs need
// (SystemRoot, PATH ...).
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env,
                    std::chrono::milliseconds limit = std::chrono::minutes(1));

// This process's own environment, for a child that should see it with a few
// values changed.
std::map<std::string, std::string> current_environment();

}  // namespace kvx::testing
