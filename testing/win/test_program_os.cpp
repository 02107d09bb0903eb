// The test programs as copies of the tests' one fake program with their
// steps appended (see win/fake_program_steps.cpp for the steps' form).
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "base/src/path_text.hpp"
#include "base/src/win/wide.hpp"
#include "testing/fake_programs.hpp"
#include "testing/fake_tool/description.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"
#include "testing/win/fake_program_file.hpp"
#include "testing/win/program_tree.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;
using fake_tool::line;

std::string steps_text(const ProgramSteps& steps) {
  std::string s = line("kind", "steps");
  if (!steps.record.empty()) s += line("record", path_to_utf8(steps.record));
  if (steps.only_with) {
    s += line("only-with", std::to_string(steps.only_with->size()));
    for (const auto& arg : *steps.only_with) s += line("arg", arg);
    s += line("other-exit", std::to_string(steps.other_code));
  }
  if (steps.helper) {
    const HelperSteps& h = *steps.helper;
    s += line("helper-id-file", path_to_utf8(h.id_file));
    s += line("helper-sleep-ms", std::to_string(h.sleep.count()));
    if (!h.done.empty()) {
      s += line("helper-done", path_to_utf8(h.done));
      s += line("helper-then-ms", std::to_string(h.then_sleep.count()));
    }
  }
  if (!steps.hold_lock.empty()) s += line("hold-lock", path_to_utf8(steps.hold_lock));
  if (!steps.ready.empty()) s += line("ready", path_to_utf8(steps.ready));
  if (!steps.gate.empty()) s += line("gate", path_to_utf8(steps.gate));
  if (steps.sleep_from_argument) s += line("sleep-from-argument", "");
  s += line("sleep-ms", std::to_string(steps.sleep.count()));
  s += line("exit", std::to_string(steps.exit_code));
  return s;
}

// A process held open while a tree is walked and ended: its id stays its
// own while the handle is open, and the times tell it from a process that
// had the id before.
struct Held {
  ProcessTimes times;
  HANDLE handle = nullptr;
};

uint64_t ticks(const FILETIME& t) {
  return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The parent id the system keeps for a process, read through its handle, so
// that id and parent belong to the same process (a snapshot's entry may be
// of a process that had the id before).
std::optional<uint32_t> parent_of(HANDLE process) {
  struct BasicInformation {
    LONG exit_status;
    void* peb;
    ULONG_PTR affinity;
    LONG priority;
    ULONG_PTR pid;
    ULONG_PTR parent;
  };
  using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const Query query = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<Query>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")))
                 : nullptr;
  }();
  BasicInformation info{};
  constexpr int kProcessBasicInformation = 0;
  if (!query || query(process, kProcessBasicInformation, &info, sizeof info, nullptr) < 0)
    return std::nullopt;
  return static_cast<uint32_t>(info.parent);
}

bool read_times(Held& held) {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(held.handle, &created, &ended, &kernel, &user)) return false;
  held.times.created = ticks(created);
  DWORD code = 0;
  const bool runs = GetExitCodeProcess(held.handle, &code) && code == STILL_ACTIVE &&
                    WaitForSingleObject(held.handle, 0) == WAIT_TIMEOUT;
  held.times.ended = runs ? 0 : std::max<uint64_t>(ticks(ended), 1);
  return true;
}

std::optional<Held> hold(uint32_t pid) {
  Held held;
  held.handle =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!held.handle) return std::nullopt;
  held.times.pid = pid;
  const std::optional<uint32_t> parent = parent_of(held.handle);
  if (!parent || !read_times(held)) {
    CloseHandle(held.handle);
    return std::nullopt;
  }
  held.times.parent = *parent;
  return held;
}

// Every listed process that can be held, but those in `skip`.
std::vector<Held> hold_all(const std::map<uint32_t, Held>& skip) {
  std::vector<Held> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    if (e.th32ProcessID != 0 && !skip.contains(e.th32ProcessID))
      if (std::optional<Held> held = hold(e.th32ProcessID)) out.push_back(*held);
  CloseHandle(snap);
  return out;
}

// Ends `root` and what it started, and theirs, each held while the walk
// runs. A program may start another while its tree is being ended: the walk
// looks again until a look finds no new member.
void end_tree(Held root) {
  std::map<uint32_t, Held> members{{root.times.pid, root}};
  for (int look = 0; look < 10; ++look) {
    std::vector<Held> others = hold_all(members);
    std::vector<ProcessTimes> all;
    for (auto& [pid, member] : members) {
      read_times(member);
      all.push_back(member.times);
    }
    for (const Held& other : others) all.push_back(other.times);
    const std::set<uint32_t> tree = program_tree(root.times.pid, all);
    bool grew = false;
    for (Held& other : others) {
      if (tree.contains(other.times.pid)) {
        members.emplace(other.times.pid, other);
        grew = true;
      } else {
        CloseHandle(other.handle);
      }
    }
    // The root first, so that it starts nothing more.
    TerminateProcess(root.handle, 1);
    for (const auto& [pid, member] : members) TerminateProcess(member.handle, 1);
    for (const auto& [pid, member] : members) WaitForSingleObject(member.handle, 5000);
    if (!grew && look > 0) break;
  }
  for (const auto& [pid, member] : members) CloseHandle(member.handle);
}

// Ends the process and waits for its end; false when it cannot.
bool end_process(uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  const bool ended =
      TerminateProcess(process, 1) && WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace

std::string program_name(std::string_view stem) {
  return std::string(stem) + ".exe";
}

fs::path write_test_program(const fs::path& path, const ProgramSteps& steps) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << fake_program_with(steps_text(steps));
  out.close();
  if (!out) throw std::runtime_error("cannot write the test program " + path_to_utf8(path));
  return path;
}

fs::path write_sleeping_program(const fs::path& path) {
  return write_test_program(path, ProgramSteps{.sleep_from_argument = true});
}

std::set<uint32_t> program_tree(uint32_t root, const std::vector<ProcessTimes>& processes) {
  std::set<uint32_t> tree;
  std::vector<const ProcessTimes*> members;
  for (const ProcessTimes& p : processes)
    if (p.pid == root) members.push_back(&p);
  if (members.empty()) return tree;
  tree.insert(root);
  for (size_t i = 0; i < members.size(); ++i) {
    const ProcessTimes& parent = *members[i];
    for (const ProcessTimes& p : processes) {
      const bool ran_then =
          p.created >= parent.created && (parent.ended == 0 || p.created <= parent.ended);
      if (p.parent == parent.pid && p.pid != parent.pid && ran_then && tree.insert(p.pid).second)
        members.push_back(&p);
    }
  }
  return tree;
}

void end_program_tree(uint32_t id) {
  if (id == 0) return;
  if (std::optional<Held> root = hold(id)) end_tree(*root);
}

void end_program_tree_of(const fs::path& id_file) {
  // The helper's id and its creation time: an id whose program has ended
  // may name another test's program by now.
  std::istringstream text(read_file(id_file));
  uint32_t id = 0;
  uint64_t created = 0;
  if (!(text >> id >> created) || id == 0) return;
  std::optional<Held> root = hold(id);
  if (!root) return;
  if (root->times.created == created)
    end_tree(*root);
  else
    CloseHandle(root->handle);
}

// Declared with the fakes (testing/fake_programs.hpp): one process alone.
bool kill_process(uint32_t pid) {
  return end_process(pid);
}

bool program_tree_runs(uint32_t id) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (!h) return false;
  const bool runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return runs;
}

std::string path_with_first(const fs::path& folder) {
  std::wstring value(32768, L'\0');
  value.resize(GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size())));
  return path_to_utf8(folder) + ";" + win::utf8(value);
}

}  // namespace kvx::testing
