// A compose run against a fake "docker" on PATH, shared by the tests of
// both systems and those of the Linux file modes and links.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/src/deploy/compose.hpp"
#include "testing/fake_tool.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {

class ComposeRun : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ToolFolder bin_{dir_ / "bin"};
  std::filesystem::path project_ = dir_ / "docker" / "app";
  std::filesystem::path calls_ = dir_ / "calls.log";
  std::filesystem::path folders_ = dir_ / "folders.log";

  void SetUp() override { docker(); }

  // A docker that logs each call, every argument in brackets, and its
  // working folder to a log of its own. "ps" prints `ps_out` and ends with
  // `ps_code`; a call holding the word `fail_on` prints two lines and ends
  // with 1; any other prints "done".
  void docker(const std::string& ps_out = "", int ps_code = 0, const std::string& fail_on = "") {
    testing::FakeTool tool{.log = calls_, .folder_log = folders_};
    tool.answers.push_back({.first_argument = "ps", .out = ps_out, .code = ps_code});
    if (!fail_on.empty())
      tool.answers.push_back(
          {.any_argument = fail_on, .out = "pulling web\n", .err = "no such image\n", .code = 1});
    tool.answers.push_back({.out = "done\n"});
    bin_.add("docker", tool);
  }

  std::vector<std::string> calls() const { return testing::call_log(calls_); }

  static std::string ps_call() {
    return "[ps][-a][--filter][label=com.docker.compose.project=app][--format]"
           "[{{.Label \"com.docker.compose.project.config_files\"}}]";
  }
  static std::string pull_call() { return "[compose][-p][app][-f][compose.yaml][pull]"; }
  static std::string down_call() { return "[compose][-p][app][down][--remove-orphans]"; }
  static std::string up_call() {
    return "[compose][-p][app][-f][compose.yaml][up][-d][--remove-orphans]";
  }

  Result<std::string> run(const std::vector<ComposeFile>& files, bool pull,
                          const std::map<std::string, std::string>& replacements = {}) {
    return compose_run(project_, files, replacements, "app", "compose.yaml", pull);
  }

  // A container label naming the compose file in another spelling: other
  // case, the other separator.
  std::string own_label_other_spelling() const {
    std::string label = (project_ / "compose.yaml").string();
    for (char& c : label) {
      if (c == '/')
        c = '\\';
      else if (c == '\\')
        c = '/';
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return label;
  }
};

}  // namespace kvx
