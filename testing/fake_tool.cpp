/*
 * Sets up fake command-line tools and reads back their logs. ToolFolder puts its folder on PATH,
 * and add places a copy of one prebuilt program there under the tool's name, with a text
 * description of its behaviour beside it. That description is made from the FakeTool by
 * description(). After the runs, call_log gives the logged lines, and escaped_arguments and
 * last_arguments take apart those logged in the Escaped style.
 */
#include "testing/fake_tool.hpp"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "base/src/env.hpp"
#include "base/src/path_text.hpp"
#include "testing/fake_tool/description.hpp"
#include "testing/fake_tool_os.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;

const char* style_word(CallLog style) {
  switch (style) {
    case CallLog::Brackets:
      return "brackets";
    case CallLog::NameAndWords:
      return "name-words";
    case CallLog::Escaped:
      return "escaped";
  }
  // Reached only by a value outside the enumerators.
  return "brackets";
}

// The answers keep their order, since the first one that applies is given. Each begins with its
// own "answer" line, and the lines up to the next belong to it.
std::string description(const FakeTool& tool) {
  using fake_tool::line;
  std::string out;
  if (!tool.log.empty()) out += line("log", path_to_utf8(tool.log));
  out += line("log-style", style_word(tool.log_style));
  if (!tool.folder_log.empty()) out += line("folder-log", path_to_utf8(tool.folder_log));
  for (const FakeAnswer& a : tool.answers) {
    out += "answer\n";
    // Tests whether a condition is set, not whether it has text: an empty string is still written
    // as a condition.
    if (a.first_argument) out += line("first", *a.first_argument);
    if (a.any_argument) out += line("any", *a.any_argument);
    out += line("out", a.out) + line("err", a.err) + line("code", std::to_string(a.code));
    if (a.err_first) out += "err-first\n";
    if (!a.hang_pids.empty()) out += line("hang", path_to_utf8(a.hang_pids));
  }
  return out;
}

}  // namespace

std::vector<std::string> call_log(const fs::path& log) {
  std::vector<std::string> lines;
  // Binary mode keeps the bytes as logged, without translating line ends on Windows.
  std::ifstream in(log, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> escaped_arguments(const std::string& line) {
  // A tab parts the arguments; one inside an argument is written "\t".
  std::vector<std::string> args;
  // Without this, the last push below would turn a call without arguments into one with a single
  // empty argument.
  if (line.empty()) return args;
  size_t start = 0;
  // Splits before unescaping, so an escaped tab inside an argument does not part it. For a, tab, b
  // the loop adds a and moves start to 2; the b after the last tab is added below.
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    args.push_back(fake_tool::unescape(line.substr(start, tab - start)));
  args.push_back(fake_tool::unescape(line.substr(start)));
  return args;
}

std::vector<std::string> last_arguments(const std::filesystem::path& log) {
  std::vector<std::string> out;
  for (const std::string& line : call_log(log)) {
    const std::vector<std::string> args = escaped_arguments(line);
    out.push_back(args.empty() ? std::string() : args.back());
  }
  return out;
}

ToolFolder::ToolFolder(fs::path folder, OnPath on_path) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
  // The value is kept as well as set, so that path_value() can hand it to a child whose
  // environment is given whole.
  path_value_ = path_list(folder_, on_path == OnPath::Only ? "" : env_value("PATH").value_or(""));
  path_ = std::make_unique<ScopedEnv>("PATH", path_value_);
}

ToolFolder::~ToolFolder() = default;

fs::path ToolFolder::add(const std::string& name, const FakeTool& tool) const {
  fs::path program = folder_ / tool_file_name(name);
  // The program is copied only once. Adding the tool again rewrites just its description, which
  // changes the answers of later runs.
  if (!fs::exists(program)) fs::copy_file(path_from_utf8(KVX_FAKE_TOOL_PATH), program);
  // The extension is replaced, not appended: docker and docker.exe both get docker.fake.
  std::ofstream out(fs::path(program).replace_extension(".fake"),
                    std::ios::binary | std::ios::trunc);
  out << description(tool);
  // Flushing here brings a failed write to light; the stream's destructor would drop the error
  // silently.
  if (!out.flush()) throw std::runtime_error("cannot describe the fake " + name);
  return program;
}

// Removes the program but leaves its description, which a later add overwrites.
void ToolFolder::remove(const std::string& name) const {
  fs::remove(folder_ / tool_file_name(name));
}

}  // namespace kvx::testing
