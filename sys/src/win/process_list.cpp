#include "sys/src/process_list.hpp"

#include "base/src/path_text.hpp"
#include "sys/src/win/process_start.hpp"

#include <algorithm>

#include <tlhelp32.h>

namespace kvx::sys {
namespace {

struct Program {
  bool ended = false;
  std::optional<std::filesystem::path> path;
};

// The program of a process, and whether it has ended: one whose handle
// someone still holds can stay in the system's table for a while.
Program program_of(uint32_t pid) {
  Program out;
  win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!process) return out;
  if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
    out.ended = true;
    return out;
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
      path.resize(size);
      out.path = std::filesystem::path(path);
      return out;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return out;
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    // 0 is the system's idle process, which runs no program.
    if (entry.th32ProcessID == 0) continue;
    ProcessEntry e;
    e.pid = entry.th32ProcessID;
    // Windows keeps the parent's id after the parent has ended, so the
    // programs a program started are found by it; there are no groups.
    e.parent_pid = entry.th32ParentProcessID;
    Program program = program_of(e.pid);
    if (program.ended) continue;
    e.program = std::move(program.path);
    e.name = e.program ? path_to_utf8(e.program->filename()) : win::utf8(entry.szExeFile);
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::optional<std::filesystem::path> process_program(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return program_of(pid).path;
}

}  // namespace kvx::sys
