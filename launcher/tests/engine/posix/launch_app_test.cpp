// Starting an app's program on Linux: the handles and the execute
// permission the program gets from the system.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "launcher/src/engine/engine.hpp"
#include "testing/fake_programs.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_program;

TEST(LaunchApp, StartsTheProgramInItsFolderWithoutStandardHandles) {
  TempDir dir;
  // The program is a shell script that reports on itself. It writes to a second name and then
  // renames it, so the report appears only once it is complete.
  fs::path report = dir / "report";
  // The space in the folder's name shows that the path reaches the system as one piece.
  fs::path exe = dir / "My App" / "app.exe";
  // The handles are read before anything is redirected.
  write_program(exe,
                "#!/bin/sh\ni=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); "
                "e=$(readlink /proc/$$/fd/2)\n"
                "printf '%s\\n' \"$(pwd)\" \"$i\" \"$o\" \"$e\" \"$#\" > '" +
                    report.string() + ".tmp'\nmv '" + report.string() + ".tmp' '" +
                    report.string() + "'\n");
  InstalledApp record{.id = "app", .name = "My App", .exe = exe.string()};
  auto started = launch_app(record);
  ASSERT_TRUE(started) << started.error().chain_text();
  // Polls at most 500 times with 10 ms between polls, so a program that hangs fails the next check
  // after about five seconds instead of blocking the run.
  for (int i = 0; i < 500 && !started->has_ended(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(started->has_ended());
  // One line each for the working folder, the three standard handles and the argument count, so
  // the last 0 means the program got no arguments.
  EXPECT_EQ(testing::read_file(report),
            (dir / "My App").string() + "\n/dev/null\n/dev/null\n/dev/null\n0\n");
}

TEST(LaunchApp, AFileWithoutExecutePermissionIsRefusedWithTheReason) {
  TempDir dir;
  testing::write_file(dir / "data.exe", "not a program");
  ::chmod((dir / "data.exe").c_str(), 0644);
  // Mode 0644 has no execute bit for anyone, which makes the system refuse the start even for
  // root.
  InstalledApp record{.id = "app", .name = "My App", .exe = (dir / "data.exe").string()};
  auto refused = launch_app(record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain_text(),
            "cannot start " + *record.exe + ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace kvx
