// Fake command-line tools for tests: one small program (testing/fake_tool/)
// copied under the tool's name into a folder on PATH ("docker", on Windows
// "docker.exe"), whose behaviour the test describes here for each run. The
// same description gives the same runs, logs and answers on both systems.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace kvx::testing {

// How a run is logged, one line a run.
enum class CallLog {
  Brackets,      // each argument in brackets: "[compose][-p][app]"
  NameAndWords,  // the tool's name and the arguments after a blank each: "pipx list --json"
  Escaped,       // the arguments with \, newline, CR and tab escaped, tab-separated
};

// One answer of the tool; the first whose conditions hold is given.
struct FakeAnswer {
  std::optional<std::string> first_argument{};  // only when the first argument is this
  std::optional<std::string> any_argument{};    // only when one of the arguments is this
  std::string out{};                            // standard output, as these bytes
  std::string err{};                            // standard error
  bool err_first = false;                       // standard error is written before standard output
  int code = 0;
  // Not empty: after its output the tool keeps running (minutes), with a
  // child that holds its output open too, and appends "<its pid> <the
  // child's pid>" as a line to this file.
  std::filesystem::path hang_pids{};
};

struct FakeTool {
  std::filesystem::path log{};  // none: runs are not logged
  CallLog log_style = CallLog::Brackets;
  std::filesystem::path folder_log{};  // each run's current folder, a line each
  std::vector<FakeAnswer> answers{};   // none applies: no output, exit code 0
};

// The lines of a fake tool's log; none when there is no log.
std::vector<std::string> call_log(const std::filesystem::path& log);

// The arguments of a line logged as CallLog::Escaped.
std::vector<std::string> escaped_arguments(const std::string& line);

// The last argument of every call in a log written as CallLog::Escaped
// (empty for a call without arguments), oldest first.
std::vector<std::string> last_arguments(const std::filesystem::path& log);

// A folder of fake tools on PATH for the life of the object: put first, or
// as the whole PATH so that no real tool of the machine is found.
class ToolFolder {
 public:
  enum class OnPath { First, Only };
  explicit ToolFolder(std::filesystem::path folder, OnPath on_path = OnPath::First);
  ~ToolFolder();
  const std::filesystem::path& folder() const { return folder_; }
  // The tool `name` as described (again, when it is there): its program
  // file, which is given back.
  std::filesystem::path add(const std::string& name, const FakeTool& tool) const;
  void remove(const std::string& name) const;
  // The PATH value it set, for a child given its environment whole.
  const std::string& path_value() const { return path_value_; }

 private:
  std::filesystem::path folder_;
  std::string path_value_;
  std::unique_ptr<ScopedEnv> path_;
};

}  // namespace kvx::testing
