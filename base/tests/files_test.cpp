#include "base/src/files.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "testing/temp_dir.hpp"
#include "testing/unprivileged_user.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomic, CreatesMissingFoldersReplacesContentAndLeavesNothingElse) {
  TempDir dir;
  fs::path target = dir / "data" / "cache" / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "{\n  \"a\": 1\n}"));
  EXPECT_EQ(testing::read_file(target), "{\n  \"a\": 1\n}");

  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(testing::read_file(target), "second");

  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});

  // Binary content passes unchanged.
  std::string binary("\0\x01\xff\n\r", 5);
  ASSERT_TRUE(write_file_atomic(dir / "icon.png", binary));
  EXPECT_EQ(testing::read_file(dir / "icon.png"), binary);
}

TEST(WriteFileAtomic, FolderThatCannotBeCreatedGivesTheSystemErrorAlone) {
  TempDir dir;
  testing::write_file(dir / "blocker", "a file where a folder should be");
  auto r = write_file_atomic(dir / "blocker" / "sub" / "state.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause(), nullptr);
  EXPECT_NE(r.error().message().find("(os error "), std::string::npos) << r.error().message();
  EXPECT_EQ(testing::read_file(dir / "blocker"), "a file where a folder should be");
}

TEST(WriteFileAtomic, RefusedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
  TempDir dir;
  // A non-empty folder cannot be replaced by a file.
  fs::path target = dir / "state.json";
  testing::write_file(target / "inside.txt", "old");
  auto r = write_file_atomic(target, "new content");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot replace " + target.string());
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), os_error(EISDIR).message());
  EXPECT_EQ(testing::read_file(target / "inside.txt"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomic, LeftoverTemporaryOfAnEarlierVersionDoesNotDisturb) {
  TempDir dir;
  fs::path target = dir / "settings.json";
  testing::write_file(dir / "settings.json.tmp", "half a wri");
  testing::write_file(target, "old");
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.tmp"}));
}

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

// Several writers of one target and a reader at the same time: the reader
// only ever sees one complete content, and the target ends with one of the
// written contents whole.
TEST(WriteFileAtomic, ConcurrentWritersNeverMixAndReadersSeeWholeContents) {
  TempDir dir;
  fs::path target = dir / "state.json";
  std::vector<std::string> contents;
  for (char c : std::string("abcdef")) {
    // Different lengths, so that a mix of two contents shows in size too.
    contents.push_back(std::string(200000 + 1000 * (c - 'a'), c));
  }
  ASSERT_TRUE(write_file_atomic(target, contents[0]));

  auto is_whole = [&](const std::string& s) {
    return std::find(contents.begin(), contents.end(), s) != contents.end();
  };
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto r = read_file(target);
      if (!r || !is_whole(*r)) bad_reads.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (size_t t = 1; t < contents.size(); ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        if (!write_file_atomic(target, contents[t])) failures.fetch_add(1);
    });
  }
  for (auto& w : writers) w.join();
  done.store(true);
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_GT(reads.load(), 0);
  auto final_content = read_file(target);
  ASSERT_TRUE(final_content);
  EXPECT_TRUE(is_whole(*final_content));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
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

TEST(CopyFileAtomic, FailuresKeepTheTargetAndLeaveNoTemporaryFile) {
  TempDir dir;
  testing::write_file(dir / "download", "new");
  testing::write_file(dir / "app" / "kvx-launcher", "old");
  struct Case {
    std::string name;
    fs::path source;
    fs::path target;
    std::string message;  // the start of the error's own message
    int cause;            // the system's error below it
  };
  const std::vector<Case> cases = {
      {"missing source", dir / "none", dir / "app" / "kvx-launcher",
       "cannot read " + (dir / "none").string(), ENOENT},
      {"source is a folder", dir / "app", dir / "app" / "kvx-launcher",
       "cannot read " + (dir / "app").string(), EISDIR},
      {"folder of the target missing: never created", dir / "download",
       dir / "gone" / "kvx-launcher", "cannot write " + (dir / "gone" / "kvx-launcher").string(),
       ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = copy_file_atomic(c.source, c.target, 0755);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << r.error().message();
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), os_error(c.cause).message());
    EXPECT_EQ(testing::read_file(dir / "app" / "kvx-launcher"), "old");
    EXPECT_EQ(names_in(dir / "app"), std::vector<std::string>{"kvx-launcher"});
    EXPECT_FALSE(fs::exists(dir / "gone"));
  }
}

TEST(ReadFile, ReadsWholeFilesAndNamesThePathOnFailure) {
  TempDir dir;
  std::string big(300000, 'x');
  big += "end";
  testing::write_file(dir / "big.bin", big);
  auto r = read_file(dir / "big.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, big);

  auto missing = read_file(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot read " + (dir / "missing.json").string());
  ASSERT_NE(missing.error().cause(), nullptr);
  EXPECT_EQ(missing.error().cause()->message(), os_error(ENOENT).message());

  auto folder = read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().chain_text(),
            "cannot read " + dir.path().string() + ": " + os_error(EISDIR).message());
}

}  // namespace
}  // namespace kvx
