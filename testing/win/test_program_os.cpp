// The test programs as copies of the tests' one fake program with their
// steps appended (see win/fake_program_steps.cpp for the steps' form).
#include <windows.h>

#include <tlhelp32.h>

#include <fstream>
#include <map>
#include <set>

#include "base/src/path_text.hpp"
#include "base/src/win/wide.hpp"
#include "testing/fake_programs.hpp"
#include "testing/fake_tool/description.hpp"
#include "testing/test_program.hpp"
#include "testing/win/fake_program_file.hpp"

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

// Every process with its parent, from the system's snapshot.
std::map<uint32_t, uint32_t> parents() {
  std::map<uint32_t, uint32_t> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    out[e.th32ProcessID] = e.th32ParentProcessID;
  CloseHandle(snap);
  return out;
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

void end_program_tree(uint32_t id) {
  if (id == 0) return;
  // The program first, so that it starts nothing more, then what it
  // started, and theirs: the system keeps a parent's id after it ended.
  std::set<uint32_t> tree{id};
  const auto all = parents();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : all)
      if (tree.contains(parent) && pid != parent && tree.insert(pid).second) grew = true;
  }
  for (uint32_t pid : tree) end_process(pid);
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
