#include "sys/src/process_list.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

std::optional<uint32_t> parse_u32(std::string_view text) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Reads a small file of the process table; none when it cannot be read.
std::optional<std::string> read_small(const fs::path& p, size_t limit) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) return std::nullopt;
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// The program of a process. The kernel marks a program file that was
// replaced or removed while it runs with " (deleted)"; the process still runs
// that program from that folder, so the mark is dropped.
std::optional<fs::path> read_program(const fs::path& dir) {
  std::error_code ec;
  fs::path target = fs::read_symlink(dir / "exe", ec);
  if (ec || target.empty()) return std::nullopt;
  std::string text = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted))
    text.resize(text.size() - kDeleted.size());
  if (text.empty() || text[0] != '/') return std::nullopt;
  return fs::path(text);
}

struct StatFields {
  std::string comm;
  char state = '?';
  uint32_t parent_pid = 0;
  uint32_t process_group = 0;
  uint64_t flags = 0;
};

// The kernel's per-process flag set as soon as a process begins to exit.
constexpr uint64_t kProcessExiting = 0x4;

// "pid (comm) state ppid pgrp session tty tpgid flags ...": the short name may hold blanks and
// parentheses, so it ends at the last ')'.
std::optional<StatFields> parse_stat(std::string_view stat) {
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  StatFields f;
  f.comm = std::string(stat.substr(open + 1, close - open - 1));
  std::string_view rest = stat.substr(close + 1);
  std::string_view fields[7];
  size_t n = 0;
  size_t pos = 0;
  while (n < 7) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    if (pos >= rest.size()) return std::nullopt;
    size_t end = rest.find(' ', pos);
    if (end == std::string_view::npos) end = rest.size();
    fields[n++] = rest.substr(pos, end - pos);
    pos = end;
  }
  if (fields[0].size() != 1) return std::nullopt;
  f.state = fields[0][0];
  auto ppid = parse_u32(fields[1]);
  auto pgrp = parse_u32(fields[2]);
  if (!ppid || !pgrp) return std::nullopt;
  f.parent_pid = *ppid;
  f.process_group = *pgrp;
  uint64_t flags = 0;
  auto [end, ec] = std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), flags);
  if (ec != std::errc() || end != fields[6].data() + fields[6].size()) return std::nullopt;
  f.flags = flags;
  return f;
}

std::string last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::vector<ProcessEntry> list_processes_in(const fs::path& proc_root) {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto pid = parse_u32(it->path().filename().string());
    if (!pid || *pid == 0) continue;
    auto stat = read_small(it->path() / "stat", 4096);
    if (!stat) continue;
    auto fields = parse_stat(*stat);
    if (!fields) continue;
    // A process that has ended but is not yet collected by its parent runs
    // nothing any more, and neither does one that is on its way out: its
    // program can no longer be read, and its bare name alone would make it
    // look like any other program of that name.
    if (fields->state == 'Z' || fields->state == 'X' || fields->state == 'x') continue;
    if (fields->flags & kProcessExiting) continue;
    ProcessEntry e;
    e.pid = *pid;
    e.parent_pid = fields->parent_pid;
    e.process_group = fields->process_group;
    e.program = read_program(it->path());
    if (e.program) {
      e.name = e.program->filename().string();
    } else if (auto cmdline = read_small(it->path() / "cmdline", 4096);
               cmdline && !cmdline->empty() && (*cmdline)[0] != '\0') {
      e.name = last_component(std::string_view(cmdline->c_str()));
    }
    if (e.name.empty()) e.name = fields->comm;
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::vector<ProcessEntry> list_processes() {
  return list_processes_in("/proc");
}

std::optional<fs::path> process_program(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return read_program(fs::path("/proc") / std::to_string(pid));
}

}  // namespace kvx::sys
