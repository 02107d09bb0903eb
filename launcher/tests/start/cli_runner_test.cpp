// The command runner's parts that need no process of their own: the
// progress lines, the lock wait that tests shorten, the offline repository
// client.
#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "launcher/src/start/cli.hpp"
#include "launcher/src/repo/repo.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

TEST(ProgressPrinter, PrintsEachStageAndEachNewTenth) {
  using S = InstallStage;
  struct Step {
    InstallProgress progress;
    std::optional<std::string> line;
  } steps[] = {
      {{0, 0, S::Preparing}, "  app: Preparing"},
      {{0, 0, S::Preparing}, std::nullopt},
      {{0, 1000, S::Downloading}, "  app: Downloading 0%"},
      {{99, 1000, S::Downloading}, std::nullopt},
      {{100, 1000, S::Downloading}, "  app: Downloading 10%"},
      {{190, 1000, S::Downloading}, std::nullopt},
      {{290, 1000, S::Downloading}, "  app: Downloading 29%"},
      {{999, 1000, S::Downloading}, "  app: Downloading 99%"},
      {{1000, 1000, S::Downloading}, "  app: Downloading 100%"},
      // More than the total counts as all of it.
      {{5000, 1000, S::Downloading}, std::nullopt},
      // A new stage prints even in the same tenth.
      {{1000, 1000, S::Verifying}, "  app: Verifying 100%"},
      {{0, 0, S::Installing}, "  app: Installing"},
      // A step of unknown size prints its stage line only.
      {{500, 0, S::Installing}, std::nullopt},
      {{0, 10, S::Downloading}, "  app: Downloading 0%"},
  };
  ProgressPrinter printer("app");
  for (const Step& step : steps)
    EXPECT_EQ(printer.next_line(step.progress), step.line)
        << install_stage_text(step.progress.stage) << " " << step.progress.done;
}

TEST(ProgressPrinter, CopiesShareOneState) {
  ProgressPrinter printer("tool");
  ProgressPrinter copy = printer;
  EXPECT_TRUE(copy.next_line({0, 0, InstallStage::Preparing}));
  EXPECT_FALSE(printer.next_line({0, 0, InstallStage::Preparing}));
  // Huge sizes do not overflow the percentage.
  const uint64_t big = uint64_t(1) << 62;
  EXPECT_EQ(printer.next_line({big / 2, big, InstallStage::Downloading}),
            "  tool: Downloading 50%");
}

TEST(CliOptions, TheLockWaitCanOnlyBeShortened) {
  const std::pair<std::optional<std::string>, std::chrono::milliseconds> cases[] = {
      {std::nullopt, 20000ms},
      {"", 20000ms},
      {"250", 250ms},
      {"0", 0ms},
      {"abc", 20000ms},
      {"25x", 20000ms},
      {"-5", 20000ms},
      {"90000", 20000ms},
      {"19999", 19999ms},
      {" 100", 20000ms},
      {"99999999999999999999999", 20000ms},
  };
  for (const auto& [value, wait] : cases) {
    ScopedEnv env(std::string(kCliLockWaitEnv), value);
    EXPECT_EQ(cli_options_from_environment().lock_wait, wait) << value.value_or("(unset)");
  }
}

TEST(OfflineCatalogSource, CanNeverReachOrTrustAnything) {
  auto a = offline_catalog_source();
  auto b = offline_catalog_source();
  ASSERT_TRUE(a) << a.error().chain_text();
  ASSERT_TRUE(b);
  // An unencrypted address in the reserved domain, which never resolves.
  EXPECT_EQ(a->base.rfind("http://", 0), 0u);
  EXPECT_EQ(a->base.substr(a->base.size() - 8), ".invalid");
  // Each client trusts a key of its own, made and thrown away.
  ASSERT_EQ(a->keys.size(), 1u);
  ASSERT_EQ(b->keys.size(), 1u);
  EXPECT_NE(a->keys[0], b->keys[0]);
}

}  // namespace
}  // namespace kvx
