/*
 * Runs the whole-file functions in a temporary folder: atomic write and copy, reading, and writes
 * by name into a folder held open. Many checks come in pairs: the content under the target's name,
 * and the folder's listing, where a temporary file left behind would show. Failure tests look at
 * how the error is layered, with a context naming the path on top and the system's error as its
 * cause. write_file_in needs a folder from open_folder_beneath, so its tests cover that walk as
 * well.
 */
#include "base/src/files.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <cerrno>

#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::TempDir;

TEST(WriteFileAtomic, CreatesMissingFoldersReplacesContentAndLeavesNothingElse) {
  TempDir dir;
  fs::path target = dir / "data" / "cache" / "settings.json";
  // Neither "data" nor "cache" exists yet; the write makes both before it creates its temporary
  // file.
  ASSERT_TRUE(write_file_atomic(target, "{\n  \"a\": 1\n}"));
  EXPECT_EQ(testing::read_file(target), "{\n  \"a\": 1\n}");

  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(testing::read_file(target), "second");

  // With no bytes there is nothing to write, yet the target must still be replaced by an empty
  // file, neither kept as it was nor removed.
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  // Three writes have each used a temporary file in this folder, and none may remain.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});

  // Binary content passes unchanged.
  std::string binary("\0\x01\xff\n\r", 5);
  // The length given above keeps the leading NUL in the string. The "\n\r" at its end would show
  // any line-end translation.
  ASSERT_TRUE(write_file_atomic(dir / "icon.png", binary));
  EXPECT_EQ(testing::read_file(dir / "icon.png"), binary);
}

TEST(WriteFileAtomic, FolderThatCannotBeCreatedGivesTheSystemErrorAlone) {
  TempDir dir;
  testing::write_file(dir / "blocker", "a file where a folder should be");
  // "blocker" is a file, so making "blocker/sub" fails before a temporary file exists. That error
  // is returned without context, hence no cause below it.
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
  // The temporary file is written completely here and only the rename is refused, so this covers
  // the cleanup after the last step.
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
  // The leftover has a fixed name, while a new temporary file carries the process id and a
  // counter. The two do not collide, and the old one is left lying there.
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.tmp"}));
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
  // The target must exist before the reader starts, or its first reads would fail and count as
  // bad.
  ASSERT_TRUE(write_file_atomic(target, contents[0]));

  auto is_whole = [&](const std::string& s) {
    return std::find(contents.begin(), contents.end(), s) != contents.end();
  };
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto r = read_file(target);
      // A failed read counts as bad too: during a replace the name may be neither missing nor
      // closed to readers.
      if (!r || !is_whole(*r)) bad_reads.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  // Content 0 was written above, so five writers remain, with 20 writes each: 100 replacements of
  // one target, all of which must succeed.
  for (size_t t = 1; t < contents.size(); ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        if (!write_file_atomic(target, contents[t])) failures.fetch_add(1);
    });
  }
  // The reader is stopped only after the writers have finished, so that it can overlap the whole
  // of the writing.
  for (auto& w : writers) w.join();
  done.store(true);
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
  // Without a single read, zero bad reads would prove nothing.
  EXPECT_GT(reads.load(), 0);
  auto final_content = read_file(target);
  ASSERT_TRUE(final_content);
  EXPECT_TRUE(is_whole(*final_content));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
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
    // Only the start is compared, because a failure to create the temporary file names that file:
    // the target's name followed by numbers that differ from run to run.
    EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << r.error().message();
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), os_error(c.cause).message());
    EXPECT_EQ(testing::read_file(dir / "app" / "kvx-launcher"), "old");
    EXPECT_EQ(names_in(dir / "app"), std::vector<std::string>{"kvx-launcher"});
    // Unlike write_file_atomic, copy_file_atomic does not make the target's folder, so a missing
    // one has to stay missing.
    EXPECT_FALSE(fs::exists(dir / "gone"));
  }
}

// Names outside any code page (the user's name in the data folder's path,
// say) reach the system whole, and messages name them in UTF-8.
TEST(WriteFileAtomic, NamesOfAnyScriptAreWrittenReadCopiedAndNamed) {
  TempDir dir;
  const fs::path folder = dir.path() / fs::path(u8"Grüße ÆØÅ 日本");
  const fs::path target = folder / fs::path(u8"état-Ωμέγα.json");
  // The folder does not exist yet, so its name goes through folder creation as well as through the
  // file calls.
  ASSERT_TRUE(write_file_atomic(target, "content"));
  auto read = read_file(target);
  ASSERT_TRUE(read) << read.error().chain_text();
  EXPECT_EQ(*read, "content");
  ASSERT_TRUE(copy_file_atomic(target, folder / fs::path(u8"копия.json")));
  EXPECT_EQ(testing::read_file(folder / fs::path(u8"копия.json")), "content");
  EXPECT_EQ(names_in(folder).size(), 2u);

  const fs::path missing = folder / fs::path(u8"ne pas là.json");
  auto failed = read_file(missing);
  ASSERT_FALSE(failed);
  // u8string() gives char8_t text, which is copied into a plain string byte by byte for the
  // comparison.
  const std::u8string utf8 = missing.u8string();
  EXPECT_EQ(failed.error().message(), "cannot read " + std::string(utf8.begin(), utf8.end()));
}

// Files written by name into a folder held open: the folders below the root
// are made, a replaced file is whole, and a link anywhere below the root is
// neither followed as a folder nor written through as a file.
TEST(WriteFileIn, CreatesTheFoldersAndReplacesTheFileByName) {
  TempDir dir;
  auto folder = open_folder_beneath(dir.path(), "project/config");
  ASSERT_TRUE(folder) << folder.error().chain_text();
  ASSERT_TRUE(write_file_in(*folder, "compose.yml", "services: {}\n"));
  // The second text has 6 bytes and the first 13, so writing over the old file without cutting it
  // would leave a tail.
  ASSERT_TRUE(write_file_in(*folder, "compose.yml", "second"));
  EXPECT_EQ(testing::read_file(dir / "project" / "config" / "compose.yml"), "second");
  EXPECT_EQ(names_in(dir / "project" / "config"), std::vector<std::string>{"compose.yml"});

  // The root itself, with an empty relative path.
  auto root = open_folder_beneath(dir.path(), "");
  ASSERT_TRUE(root) << root.error().chain_text();
  ASSERT_TRUE(write_file_in(*root, "top.env", "A=1"));
  EXPECT_EQ(testing::read_file(dir / "top.env"), "A=1");
}

TEST(WriteFileIn, PiecesThatAreNoFoldersAreRefused) {
  TempDir dir;
  testing::write_file(dir / "project" / "blocker", "a file where a folder should be");
  // The walk gets through "project", opens "blocker" and finds it is no folder. It stops there,
  // before "sub" is tried.
  auto file = open_folder_beneath(dir.path(), "project/blocker/sub");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().chain_text(), os_error(ENOTDIR).message());
  EXPECT_EQ(testing::read_file(dir / "project" / "blocker"), "a file where a folder should be");

  fs::create_directories(dir / "elsewhere");
  std::error_code ec;
  fs::create_directory_symlink(dir / "elsewhere", dir / "project" / "link", ec);
  // Making a link can need a right that the user lacks, on Windows for one. The checks above have
  // already run by then.
  if (ec) GTEST_SKIP() << "this system makes no symbolic links here: " << ec.message();
  auto linked = open_folder_beneath(dir.path(), "project/link/sub");
  ASSERT_FALSE(linked);
  // The message names the path down to the link and leaves out "sub", because the walk ends at the
  // piece it refuses.
  EXPECT_EQ(linked.error().chain_text(),
            (dir / "project" / "link").string() + " is a symbolic link");
  // Had the link been followed, "sub" would have been created in here.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(WriteFileIn, ALinkAtTheNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  testing::write_file(dir / "outside.txt", "not to be touched");
  fs::create_directories(dir / "project");
  std::error_code ec;
  fs::create_symlink(dir / "outside.txt", dir / "project" / "compose.yml", ec);
  if (ec) GTEST_SKIP() << "this system makes no symbolic links here: " << ec.message();
  auto folder = open_folder_beneath(dir.path(), "project");
  ASSERT_TRUE(folder) << folder.error().chain_text();
  // The text goes to a temporary file that is renamed over the name, so the link itself is
  // replaced and its target is not opened.
  ASSERT_TRUE(write_file_in(*folder, "compose.yml", "new"));
  EXPECT_EQ(testing::read_file(dir / "outside.txt"), "not to be touched");
  EXPECT_FALSE(fs::is_symlink(dir / "project" / "compose.yml"));
  EXPECT_EQ(testing::read_file(dir / "project" / "compose.yml"), "new");
}

TEST(ReadFile, ReadsWholeFilesAndNamesThePathOnFailure) {
  TempDir dir;
  // 300003 bytes do not fit one 65536-byte read: four full ones take 262144 and a fifth the
  // remaining 37859. The "end" shows whether the tail arrived, and in its place.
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

  // A folder must fail with the same error on every system, although the systems refuse it at
  // different steps.
  auto folder = read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().chain_text(),
            "cannot read " + dir.path().string() + ": " + os_error(EISDIR).message());
}

}  // namespace
}  // namespace kvx
