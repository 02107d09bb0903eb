// What only the Linux build can show of a compose run: file modes and
// symbolic links.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "launcher/tests/deploy/compose_fixture.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST_F(ComposeRun, TheRenderedEnvFileIsTheOwnersAlone) {
  auto out = run({{"compose.yaml", "services: {}\n"}, {".env", "PASSWORD=changeme\n"}}, false,
                 {{".env", "PASSWORD=s3cret\n"}});
  ASSERT_TRUE(out) << out.error().chain_text();
  struct stat st {};
  ASSERT_EQ(::stat((project_ / ".env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the rendered env file holds the user's password";
}

TEST_F(ComposeRun, SymbolicLinksInTheProjectFolderAreNeverFollowed) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  write_file(outside / ".env", "OUTSIDE=untouched\n");
  fs::create_directories(project_);

  // A folder of the variant that is a link to elsewhere stops the run
  // before anything is written through it.
  fs::create_directory_symlink(outside, project_ / "config");
  auto out = run({{"compose.yaml", "services: {}\n"}, {"config/app.env", "X=1\n"}}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain_text(), (project_ / "config").string() + " is a symbolic link");
  EXPECT_FALSE(fs::exists(outside / "app.env"));
  EXPECT_FALSE(fs::exists(calls_));

  // A link deeper down is found too, also one that points back inside.
  fs::remove(project_ / "config");
  fs::create_directories(project_ / "config" / "real");
  fs::create_directory_symlink(project_ / "config" / "real", project_ / "config" / "nested");
  out = run({{"config/nested/app.env", "X=1\n"}}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain_text(),
            (project_ / "config" / "nested").string() + " is a symbolic link");
  EXPECT_FALSE(fs::exists(project_ / "config" / "real" / "app.env"));

  // A file that is a link is replaced by the file itself; the file it
  // pointed to stays as it was. An env file with the user's values is
  // readable by the owner only, also where an older one was readable by all.
  fs::remove(project_ / "config" / "nested");
  fs::create_symlink(outside / ".env", project_ / ".env");
  write_file(project_ / "config" / ".env", "OLD=1\n");
  fs::permissions(project_ / "config" / ".env", fs::perms(0644));
  out = run({{"compose.yaml", "services: {}\n"}, {".env", "T=1\n"}, {"config/.env", "T=2\n"}},
            false, {{".env", "PASSWORD=s3cret\n"}, {"config/.env", "TOKEN=t0ken\n"}});
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_EQ(read_file(outside / ".env"), "OUTSIDE=untouched\n");
  for (const fs::path& env : {project_ / ".env", project_ / "config" / ".env"}) {
    EXPECT_FALSE(fs::is_symlink(env)) << env;
    struct stat st {};
    ASSERT_EQ(::lstat(env.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << env;
    EXPECT_EQ(st.st_mode & 0077, 0u) << env;
  }
  EXPECT_EQ(read_file(project_ / ".env"), "PASSWORD=s3cret\n");
  EXPECT_EQ(read_file(project_ / "config" / ".env"), "TOKEN=t0ken\n");
  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(project_ / "config")) ++entries;
  EXPECT_EQ(entries, 2u);  // real/ and .env
}

}  // namespace
}  // namespace kvx
