#include "launcher/src/repo/updates.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "launcher/tests/repo/update_entries.hpp"

namespace kvx {
namespace {

using update_testing::app;
using update_testing::release;

InstalledApp record(const char* version, bool pinned = false, Channel channel = Channel::Stable) {
  InstalledApp r;
  r.id = "tool";
  r.version = *parse_version(version);
  r.pinned = pinned;
  r.channel = channel;
  return r;
}

// The due release as "<channel> <version>", or "-" when nothing is due.
std::string due_text(const std::optional<ChosenPointer>& due) {
  if (!due) return "-";
  return std::string(channel_name(due->channel)) + " " + due->pointer->version.to_string();
}

TEST(DueUpdate, OneRuleForEveryCaller) {
  const AppEntry both =
      app({{Channel::Stable, release("2.0.0")}, {Channel::Beta, release("3.0.0-rc.1")}});
  const AppEntry beta_only = app({{Channel::Beta, release("2.0.0-beta.1")}});
  const AppEntry rc_only = app({{Channel::Stable, release("2.0.0-rc.1")}});
  const InstalledApp v1 = record("1.0.0"), pinned = record("1.0.0", true),
                     on_beta = record("1.0.0", false, Channel::Beta), v2 = record("2.0.0");
  Settings plain, beta_for_tool;
  beta_for_tool.beta_apps = {"tool"};
  const std::optional<Version> none;
  const std::optional<Version> listed_old = *parse_version("0.9.0");
  const std::optional<Version> listed_new = *parse_version("2.0.0");
  struct Case {
    const AppEntry& app;
    const InstalledApp* record;
    const std::optional<Version>& listed;
    const Settings& settings;
    const char* due;
  } cases[] = {
      {both, &v1, none, plain, "stable 2.0.0"},
      {both, &v2, none, plain, "-"},
      {both, &pinned, none, plain, "-"},
      {both, &v1, none, beta_for_tool, "beta 3.0.0-rc.1"},
      // A record on the beta channel keeps getting betas.
      {both, &on_beta, none, plain, "beta 3.0.0-rc.1"},
      // Published only as a beta: offered all the same.
      {beta_only, &v1, none, plain, "beta 2.0.0-beta.1"},
      // A pre-release ranks below its release.
      {rc_only, &v2, none, plain, "-"},
      // Not installed at all.
      {both, nullptr, none, plain, "-"},
      // The version "Installed apps" lists wins over the record's, also
      // for an app the launcher never installed; a pinned record still holds.
      {both, nullptr, listed_old, plain, "stable 2.0.0"},
      {both, &v1, listed_new, plain, "-"},
      {both, &v2, listed_old, plain, "stable 2.0.0"},
      {both, &pinned, listed_old, plain, "-"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(due_text(due_update(c.app, c.record, c.listed, c.settings)), c.due)
        << c.app.channels.size() << " " << (c.record ? c.record->version.to_string() : "none")
        << " " << (c.listed ? c.listed->to_string() : "none");
}

TEST(DueUpdate, TheUpdateListAndUpdateAllDifferOnlyByTheirNamedRules) {
  const AppEntry without_installer = app({{Channel::Stable, release("2.0.0", false)}});
  const AppEntry with_installer = app({{Channel::Stable, release("2.0.0")}});
  const InstalledApp v1 = record("1.0.0");
  Settings hidden;
  hidden.hidden_apps = {"tool"};
  const UpdateRules update_list{.skip_hidden = true};
  const UpdateRules update_all{.needs_installer = true};

  // A hidden app is left out of the update list but still updated.
  EXPECT_EQ(due_text(due_update(with_installer, &v1, std::nullopt, hidden, update_list)), "-");
  EXPECT_EQ(due_text(due_update(with_installer, &v1, std::nullopt, hidden, update_all)),
            "stable 2.0.0");
  // A release without an installer is named in the list, but the command
  // line cannot install it.
  EXPECT_EQ(due_text(due_update(without_installer, &v1, std::nullopt, {}, update_list)),
            "stable 2.0.0");
  EXPECT_EQ(due_text(due_update(without_installer, &v1, std::nullopt, {}, update_all)), "-");
  // The window's run takes neither rule.
  EXPECT_EQ(due_text(due_update(without_installer, &v1, std::nullopt, hidden)), "stable 2.0.0");
}

}  // namespace
}  // namespace kvx
