// What files get on a POSIX system only: permission bits under the umask,
// a folder the user may not write, a size limit that stops a write.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "base/src/files.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unprivileged_user.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::TempDir;

TEST(WriteFileAtomic, ModeAppliesToTheWrittenFile) {
  TempDir dir;
  mode_t mask = ::umask(022);
  ASSERT_TRUE(write_file_atomic(dir / "shared.txt", "a"));
  ASSERT_TRUE(write_file_atomic(dir / "secret.key", "b", 0600));
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "shared.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dir / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Permissions do not bind the superuser: the write runs as an ordinary user.
TEST(WriteFileAtomic, ReadOnlyFolderGivesCannotWriteAndKeepsTheTarget) {
  TempDir dir;
  fs::path target = dir / "ro" / "state.json";
  testing::write_file(target, "old");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  testing::give_to_unprivileged_user(dir.path());
  // The error's message, then its cause's, one per line.
  auto failure = testing::run_as_unprivileged_user([&]() -> std::string {
    auto r = write_file_atomic(target, "new");
    if (r) return "written";
    return r.error().message() + "\n" + (r.error().cause() ? r.error().cause()->message() : "");
  });
  fs::permissions(dir / "ro", fs::perms::owner_all);
  ASSERT_TRUE(failure) << failure.error().chain_text();
  const std::string prefix = "cannot write " + target.string() + ".";
  const std::string cause = "\n" + os_error(EACCES).message();
  EXPECT_EQ(failure->compare(0, prefix.size(), prefix), 0) << *failure;
  EXPECT_TRUE(failure->ends_with(".tmp" + cause)) << *failure;
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(names_in(dir / "ro"), std::vector<std::string>{"state.json"});
}

// A write that the system stops part-way (here: the file size limit) reports
// the system's error, keeps the old target and removes its temporary file.
TEST(WriteFileAtomic, FailedWriteKeepsTheTargetAndRemovesTheTemporaryFile) {
  TempDir dir;
  fs::path target = dir / "catalog.json";
  testing::write_file(target, "old");
  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 4096;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    auto r = write_file_atomic(target, std::string(100000, 'n'));
    if (r) ::_exit(11);
    if (r.error().message() != os_error(EFBIG).message() || r.error().cause()) ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"catalog.json"});
}

// A program file is put in place whole, keeping the bits that make it a
// program whatever the umask says.
TEST(CopyFileAtomic, CopiesWithTheGivenOrTheSourcesPermissionBits) {
  TempDir dir;
  // Its bytes up to the literal's own terminating zero, the inner zero kept.
  constexpr char kProgram[] = "#!/bin/sh\n\0binary\xff";
  std::string program(kProgram, sizeof kProgram - 1);
  testing::write_file(dir / "download", program);
  ::chmod((dir / "download").c_str(), 0640);
  testing::write_file(dir / "app" / "kvx-launcher", "old program");
  mode_t mask = ::umask(077);
  auto given = copy_file_atomic(dir / "download", dir / "app" / "kvx-launcher", 0755);
  auto kept = copy_file_atomic(dir / "download", dir / "app" / "copy");
  ::umask(mask);
  ASSERT_TRUE(given) << given.error().chain_text();
  ASSERT_TRUE(kept) << kept.error().chain_text();

  struct stat st {};
  ASSERT_EQ(::stat((dir / "app" / "kvx-launcher").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((dir / "app" / "copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testing::read_file(dir / "app" / "kvx-launcher"), program);
  EXPECT_EQ(testing::read_file(dir / "app" / "copy"), program);
  EXPECT_EQ(names_in(dir / "app"), (std::vector<std::string>{"copy", "kvx-launcher"}));
}

}  // namespace
}  // namespace kvx
