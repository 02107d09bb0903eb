// The command runner's parts that need no process of their own: the
// commands' decisions, the progress lines, the lock wait that tests shorten,
// the offline repository client.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/src/crypto.hpp"
#include "launcher/src/net/repo.hpp"
#include "launcher/src/start/cli.hpp"
#include "launcher/tests/repo/update_entries.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

using update_testing::app;
using update_testing::release;

TEST(ReleaseToInstall, GivenChannelElseTheOfferForTheUsersBetaChoice) {
  const AppEntry both =
      app({{Channel::Stable, release("1.0.0")}, {Channel::Beta, release("2.0.0-rc.1")}});
  const AppEntry beta_only = app({{Channel::Beta, release("3.0.0-beta.1")}});
  const AppEntry no_installer = app({{Channel::Stable, release("1.0.0", false)}});
  Settings plain, beta_for_tool;
  beta_for_tool.beta_apps = {"tool"};
  struct Case {
    const AppEntry& app;
    std::optional<Channel> channel;
    const Settings& settings;
    std::string expected;  // "<channel> <version>" or the error
  } cases[] = {
      {both, std::nullopt, plain, "stable 1.0.0"},
      {both, std::nullopt, beta_for_tool, "beta 2.0.0-rc.1"},
      {both, Channel::Beta, plain, "beta 2.0.0-rc.1"},
      {both, Channel::Stable, beta_for_tool, "stable 1.0.0"},
      // Published only as a beta: offered without being asked for.
      {beta_only, std::nullopt, plain, "beta 3.0.0-beta.1"},
      {beta_only, Channel::Stable, plain, "error: tool has no stable release"},
      {app({}), std::nullopt, plain, "error: tool has no release yet"},
      {no_installer, std::nullopt, plain, "error: tool has no installer"},
  };
  for (const Case& c : cases) {
    auto chosen = release_to_install(c.app, c.channel, c.settings);
    EXPECT_EQ(chosen ? fmt::format("{} {}", channel_name(chosen->channel),
                                   chosen->pointer->version.to_string())
                     : "error: " + chosen.error().chain_text(),
              c.expected);
  }
}

TEST(AppToUninstall, TheCatalogsEntryElseAPlaceholderFromTheRecord) {
  InstalledApp record;
  record.id = "tool";
  record.name = "Old Tool";
  Catalog catalog;
  catalog.apps.push_back(app({{Channel::Stable, release("1.0.0")}}));
  catalog.apps.back().install.silent = false;

  EXPECT_EQ(app_to_uninstall(record, &catalog), catalog.apps.back());
  const AppEntry gone = app_to_uninstall(record, nullptr);
  EXPECT_EQ(gone, placeholder_app_entry("tool", "Old Tool"));
  record.id = "left-the-catalog";
  EXPECT_EQ(app_to_uninstall(record, &catalog).name, "Old Tool");
}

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
