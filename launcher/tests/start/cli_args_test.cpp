/*
 * Feeds argument lists to parse_command_line and compares the whole result, or the exact error
 * text. A success carries two independent parts: an optional command, and the window options,
 * which are filled in even beside a command. No process is started, so these tables pin the
 * parsing rules alone.
 */
#include "launcher/src/start/cli_args.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

using Args = std::vector<std::string>;

// The table fixes the rules for lists and repeats. " a, b ,,c" gives a, b and c: items are trimmed
// and empty ones dropped, so "," gives an empty list. A repeated option or a second command
// replaces the first, and modifiers such as --channel count on either side of their command. The
// id after --uninstall is kept untrimmed, even if it looks like an option.
TEST(CommandLine, CommandsFlagsAndWindowOptions) {
  struct Case {
    Args args;
    // Empty when the arguments name no command, as in a plain window start.
    std::optional<CliCommand> command;
    WindowOptions window;
  } cases[] = {
      {{}, std::nullopt, {}},
      {{"--install", " a, b ,,c"}, cli::Install{{"a", "b", "c"}, std::nullopt}, {}},
      {{"--install", ","}, cli::Install{{}, std::nullopt}, {}},
      {{"--install", "a", "--install", "b"}, cli::Install{{"b"}, std::nullopt}, {}},
      {{"--channel", "beta", "--install", "x"}, cli::Install{{"x"}, Channel::Beta}, {}},
      {{"--install", "x", "--channel", " STABLE "}, cli::Install{{"x"}, Channel::Stable}, {}},
      {{"--update-all", "--unattended"}, cli::UpdateAll{true}, {}},
      {{"--unattended", "--update-all"}, cli::UpdateAll{true}, {}},
      {{"--quiet", "--list"}, cli::List{}, {}},
      {{"--list", "--help"}, cli::Help{}, {}},
      {{"-h"}, cli::Help{}, {}},
      {{"/?"}, cli::Help{}, {}},
      {{"--uninstall", "--quiet"}, cli::Uninstall{"--quiet", false}, {}},
      {{"--uninstall", " app ", "--silent"}, cli::Uninstall{" app ", true}, {}},
      {{"--uninstall-self", "--quiet"}, cli::UninstallSelf{true}, {}},
      {{"--self-install"}, cli::SelfInstall{}, {}},
      {{"--check-updates", "--channel", "beta"}, cli::CheckUpdates{}, {}},
      {{"--url", "kvx://a", "--url", "kvx://news", "--portable", "--updated", "--installed",
        "--updated"},
       std::nullopt,
       {"kvx://news", true, true, true}},
      {{"--list", "--url", "--portable"}, cli::List{}, {"--portable", false, false, false}},
  };
  for (const auto& c : cases) {
    auto r = parse_command_line(c.args);
    ASSERT_TRUE(r) << r.error().chain_text();
    // Prints the arguments on failure, because the cases share this line and could not be told
    // apart.
    EXPECT_EQ(r->command, c.command) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r->window, c.window) << ::testing::PrintToString(c.args);
  }
}

// Parsing stops at the first bad argument: with "--list --bogus --install" the error names
// --bogus, not the missing ids. Option names are case-sensitive, while a channel value is trimmed
// and lowercased before it is judged, so " Nightly " is reported as 'nightly'.
TEST(CommandLine, Errors) {
  struct Case {
    Args args;
    const char* message;
  } cases[] = {
      {{"--install"}, "--install needs app ids"},
      {{"--list", "--uninstall"}, "--uninstall needs an app id"},
      {{"--url"}, "--url needs a link"},
      {{"--install", "a", "--channel"}, "--channel needs a value"},
      {{"--channel", " Nightly "}, "unknown channel 'nightly' (expected 'stable' or 'beta')"},
      {{"--Install", "a"}, "unknown argument '--Install' (see --help)"},
      {{""}, "unknown argument '' (see --help)"},
      {{"--hint"}, "unknown argument '--hint' (see --help)"},
      {{"--list", "--bogus", "--install"}, "unknown argument '--bogus' (see --help)"},
  };
  for (const auto& c : cases) {
    auto r = parse_command_line(c.args);
    ASSERT_FALSE(r) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.error().chain_text(), c.message);
  }
}

}  // namespace
}  // namespace kvx
