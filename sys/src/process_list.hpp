// The running processes, as the system's process table shows them: what
// Windows would give in a process snapshot with the full program paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvx::sys {

struct ProcessEntry {
  // The program's file name: the last component of its program file, else
  // of its first argument, else the short name the kernel keeps (15 bytes).
  std::string name{};
  uint32_t pid = 0;
  uint32_t parent_pid = 0;
  // The process group. A program's children stay in it after the program
  // has ended, when their parent id already names another process. 0 on
  // Windows, which has no groups and keeps the parent's id instead.
  uint32_t process_group = 0;
  // The full path of the program file; none when it cannot be read (a
  // process of another user, a kernel thread, a process that just ended).
  std::optional<std::filesystem::path> program{};
};

// Every running process of the table, ordered by process id. A process that
// has ended (also one that its parent has not collected yet, a zombie), or
// whose entry cannot be read or understood, is left out.
std::vector<ProcessEntry> list_processes();

// The same from another process table laid out like /proc (for tests; Linux
// only).
std::vector<ProcessEntry> list_processes_in(const std::filesystem::path& proc_root);

// The program file of one process; none when it cannot be read.
std::optional<std::filesystem::path> process_program(uint32_t pid);

}  // namespace kvx::sys
