// The home folder of the diagnostics' masking as HOME gives it on Linux.
#include <gtest/gtest.h>

#include "launcher/src/controller/diagnostics.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

TEST(DiagnosticsMaskingHome, AHomeWithATrailingSlashIsStillTheSameFolder) {
  testing::TempDir tmp;
  const std::string home = (tmp / "Home" / "Anna").string();
  testing::ScopedEnv slash("HOME", home + "/");
  EXPECT_EQ(mask_diagnostics("in " + home), "in %USERPROFILE%");
  EXPECT_EQ(mask_diagnostics("in " + home + "/x"), "in %USERPROFILE%/x");
}

}  // namespace
}  // namespace kvx
