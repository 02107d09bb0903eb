// The command line's arguments: at most one command for the command runner
// and the options of the window.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/channel.hpp"
#include "launcher/src/foundation/window_options.hpp"

namespace kvx {

namespace cli {
struct Install {
  std::vector<std::string> ids;
  std::optional<Channel> channel;
  friend bool operator==(const Install&, const Install&) = default;
};
struct UpdateAll {
  bool unattended = false;
  friend bool operator==(const UpdateAll&, const UpdateAll&) = default;
};
struct Uninstall {
  std::string id;
  bool quiet = false;
  friend bool operator==(const Uninstall&, const Uninstall&) = default;
};
struct SelfInstall {
  friend bool operator==(const SelfInstall&, const SelfInstall&) = default;
};
struct UninstallSelf {
  bool quiet = false;
  friend bool operator==(const UninstallSelf&, const UninstallSelf&) = default;
};
struct List {
  friend bool operator==(const List&, const List&) = default;
};
struct CheckUpdates {
  friend bool operator==(const CheckUpdates&, const CheckUpdates&) = default;
};
struct Help {
  friend bool operator==(const Help&, const Help&) = default;
};
}  // namespace cli

using CliCommand = std::variant<cli::Install, cli::UpdateAll, cli::Uninstall, cli::SelfInstall,
                                cli::UninstallSelf, cli::List, cli::CheckUpdates, cli::Help>;

struct ParsedCommandLine {
  std::optional<CliCommand> command{};
  WindowOptions window{};
};

// Parses the arguments (without the program name). Every argument must be
// known; the last command option wins; flags go into their command only.
Result<ParsedCommandLine> parse_command_line(const std::vector<std::string>& args);

}  // namespace kvx
