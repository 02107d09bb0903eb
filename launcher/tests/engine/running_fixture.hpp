// What the tests of running apps share: a started program that is ended with
// what it started at the end of the test, and the records of the app they
// look for.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/src/path_text.hpp"
#include "launcher/src/engine/running_apps.hpp"
#include "sys/src/spawn.hpp"
#include "testing/test_program.hpp"

namespace kvx::engine_testing {

struct Running {
  sys::ChildProcess child;
  explicit Running(const std::filesystem::path& program, std::vector<std::string> args = {"30"})
      : child(start(program, std::move(args))) {}
  ~Running() {
    testing::end_program_tree(child.pid());
    (void)child.wait();
  }
  static sys::ChildProcess start(const std::filesystem::path& program,
                                 std::vector<std::string> args) {
    auto c = sys::start_program(path_to_utf8(program), args, false);
    if (!c) throw std::runtime_error(c.error().chain_text());
    return std::move(*c);
  }
};

// The state's record of "My App", installed in `dir` with `exe` as its
// program.
inline InstalledApp installed(const std::filesystem::path& dir, const std::filesystem::path& exe) {
  InstalledApp r;
  r.id = "my-app";
  r.name = "My App";
  r.install_dir = path_to_utf8(dir);
  r.exe = path_to_utf8(exe);
  return r;
}

// The catalog's entry of "My App".
inline AppEntry entry() {
  AppEntry e;
  e.id = "my-app";
  e.name = "My App";
  return e;
}

}  // namespace kvx::engine_testing
