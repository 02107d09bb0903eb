// A fake command-line tool for tests (docker, pip, pipx, zenity ...). A copy
// of the program, named as the tool, reads what to do from "<name>.fake"
// beside it, which the test writes (testing/fake_tool.hpp), or from the
// description appended to it: it logs each run's arguments and current
// folder, then gives the first answer whose condition holds: what it prints
// to standard output and error and its exit code, or it keeps running with
// a child that holds its output open.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/src/append_file.hpp"
#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "testing/fake_tool/description.hpp"
#include "testing/fake_tool/fake_tool_process.hpp"

namespace kvx::testing::fake_tool {
namespace {

namespace fs = std::filesystem;

struct Answer {
  std::optional<std::string> first, any;
  std::string out, err;
  bool err_first = false;
  int code = 0;
  std::string hang_pids;
};

struct Description {
  std::string log, log_style, folder_log;
  std::vector<Answer> answers;
};

// "answer" opens the next answer.
Description read_description(const std::string& text) {
  Description d;
  for (const auto& [key, value] : read_lines(text)) {
    if (key == "answer") d.answers.emplace_back();
    if (key == "log") d.log = value;
    if (key == "log-style") d.log_style = value;
    if (key == "folder-log") d.folder_log = value;
    if (d.answers.empty()) continue;
    Answer& a = d.answers.back();
    if (key == "first") a.first = value;
    if (key == "any") a.any = value;
    if (key == "out") a.out = value;
    if (key == "err") a.err = value;
    if (key == "code") a.code = std::stoi(value);
    if (key == "err-first") a.err_first = true;
    if (key == "hang") a.hang_pids = value;
  }
  return d;
}

void append(const std::string& file, const std::string& text) {
  if (file.empty()) return;
  if (auto out = AppendFile::open(path_from_utf8(file))) out->write(text);
}

std::string log_line(const std::string& style, const std::string& name,
                     const std::vector<std::string>& args) {
  std::string line;
  if (style == "name-words") {
    line = name;
    for (const auto& a : args) line += " " + a;
  } else if (style == "escaped") {
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "\t" : "") + escape(args[i]);
  } else {
    for (const auto& a : args) line += "[" + a + "]";
  }
  return line + "\n";
}

bool applies(const Answer& a, const std::vector<std::string>& args) {
  if (a.first && (args.empty() || args[0] != *a.first)) return false;
  if (a.any && std::find(args.begin(), args.end(), *a.any) == args.end()) return false;
  return true;
}

}  // namespace

int run_tool(const std::vector<std::string>& args, const std::optional<std::string>& description) {
  if (is_sleeper()) {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
  }
  const fs::path program = own_program();
  const Description d = read_description(
      description ? *description
                  : read_file(fs::path(program).replace_extension(".fake")).value_or(""));
  append(d.log, log_line(d.log_style, path_to_utf8(program.stem()), args));
  append(d.folder_log, path_to_utf8(fs::current_path()) + "\n");
  for (const Answer& a : d.answers) {
    if (!applies(a, args)) continue;
    if (!a.hang_pids.empty()) {
      const uint32_t child = start_sleeper();
      append(a.hang_pids, std::to_string(own_pid()) + " " + std::to_string(child) + "\n");
    }
    write_stream(a.err_first ? 2 : 1, a.err_first ? a.err : a.out);
    write_stream(a.err_first ? 1 : 2, a.err_first ? a.out : a.err);
    if (!a.hang_pids.empty()) std::this_thread::sleep_for(std::chrono::minutes(5));
    return a.code;
  }
  return 0;
}

}  // namespace kvx::testing::fake_tool
