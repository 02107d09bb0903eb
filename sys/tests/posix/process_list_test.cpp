#include "sys/src/process_list.hpp"

#include <algorithm>

#include <unistd.h>

#include <gtest/gtest.h>

#include "sys/src/process.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

const ProcessEntry* find_pid(const std::vector<ProcessEntry>& list, uint32_t pid) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.pid == pid; });
  return it == list.end() ? nullptr : &*it;
}

TEST(ProcessList, ShowsThisProcessWithItsProgramParentAndGroup) {
  auto list = list_processes();
  const ProcessEntry* self = find_pid(list, static_cast<uint32_t>(getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->parent_pid, static_cast<uint32_t>(getppid()));
  EXPECT_EQ(self->process_group, static_cast<uint32_t>(getpgrp()));
  ASSERT_TRUE(self->program.has_value());
  EXPECT_EQ(*self->program, current_exe_path());
  EXPECT_EQ(self->name, current_exe_path().filename().string());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  EXPECT_EQ(process_program(static_cast<uint32_t>(getpid())), current_exe_path());
  EXPECT_EQ(process_program(0), std::nullopt);
}

// A table laid out like /proc with the odd entries it can hold.
TEST(ProcessList, ReadsOddEntriesAndSkipsUnreadableOnes) {
  TempDir proc;
  // A short name with blanks and parentheses; a program replaced while it runs.
  write_file(proc / "12/stat", "12 (my (odd) name) S 1 12 12 0 -1 4194560");
  fs::create_symlink("/opt/app/bin/tool (deleted)", proc / "12/exe");
  // No program link: the name comes from the first argument, then from stat.
  write_file(proc / "15/stat", "15 (python3) S 12 7 7 0 -1 4194304");
  write_file(proc / "15/cmdline", std::string("/usr/bin/python3\0script.py\0", 27));
  write_file(proc / "16/stat", "16 (kworker/0:1) I 2 0 0 0 -1 69238880");
  write_file(proc / "16/cmdline", "");
  // Unreadable or broken entries.
  write_file(proc / "13/stat", "13 garbage");
  write_file(proc / "17/stat", "17 (x) S notanumber 1");
  write_file(proc / "18/stat", "18 (x) S 1");
  fs::create_directories(proc / "14");
  fs::create_directories(proc / "self");
  write_file(proc / "0/stat", "0 (x) S 0 0 0");
  // An ended process that its parent has not collected runs nothing.
  write_file(proc / "19/stat", "19 (ended) Z 1 19 19 0 -1 4194560");
  write_file(proc / "20/stat", "20 (x) SS 1 20 20 0 -1 4194560");
  // One on its way out: its program is gone, its bare name could be anyone's.
  write_file(proc / "21/stat", "21 (tool) R 1 21 21 0 -1 4194564");
  write_file(proc / "22/stat", "22 (x) S 1 22 22 0 -1 4x");

  auto list = list_processes_in(proc.path());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].pid, 12u);
  EXPECT_EQ(list[0].name, "tool");
  EXPECT_EQ(list[0].parent_pid, 1u);
  EXPECT_EQ(list[0].process_group, 12u);
  EXPECT_EQ(list[0].program, fs::path("/opt/app/bin/tool"));
  EXPECT_EQ(list[1].pid, 15u);
  EXPECT_EQ(list[1].name, "python3");
  EXPECT_EQ(list[1].parent_pid, 12u);
  EXPECT_EQ(list[1].process_group, 7u);
  EXPECT_EQ(list[1].program, std::nullopt);
  EXPECT_EQ(list[2].name, "kworker/0:1");

  EXPECT_TRUE(list_processes_in(proc / "missing").empty());
}

}  // namespace
}  // namespace kvx::sys
