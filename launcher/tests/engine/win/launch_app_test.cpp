// Starting an app's program on Windows: a file the system cannot run is
// refused with the system's reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "launcher/src/engine/engine.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

TEST(LaunchApp, AFileThatIsNoProgramIsRefusedWithTheReason) {
  testing::TempDir dir;
  testing::write_file(dir / "data.exe", "not a program");
  InstalledApp record{.id = "app", .name = "My App", .exe = path_to_utf8(dir / "data.exe")};
  auto refused = launch_app(record);
  ASSERT_FALSE(refused);
  // ERROR_BAD_EXE_FORMAT, in the system's words.
  EXPECT_THAT(refused.error().chain_text(), StartsWith("cannot start " + *record.exe + ": "));
  EXPECT_THAT(refused.error().chain_text(), EndsWith("(os error 193)"));
}

}  // namespace
}  // namespace kvx
