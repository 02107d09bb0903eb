/*
 * Turns the argument list into a ParsedCommandLine in one pass from left to right, then hands the
 * collected flags to the command that was chosen. The flags wait in locals until the loop ends, so
 * they may stand before or after their command. An unknown argument, a missing value or a failed
 * channel parse ends the run with an error and no partial result.
 */
#include "launcher/src/start/cli_args.hpp"

#include <string_view>

#include "base/src/utf8.hpp"

namespace kvx {

Result<ParsedCommandLine> parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine out;
  std::optional<Channel> channel;
  bool unattended = false;
  bool quiet = false;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The argument after an option that takes a value, whatever it is.
    auto value = [&](const char* missing) -> Result<std::string> {
      if (i + 1 >= args.size()) return fail(missing);
      // Advancing i consumes the value, so the loop does not parse it as an option: "--uninstall
      // --quiet" makes "--quiet" the id.
      return args[++i];
    };
    if (a == "--install") {
      std::string v = KVX_TRY(value("--install needs app ids"));
      cli::Install install;
      size_t start = 0;
      // The <= lets the last piece through and still ends: "a,,b" has size 4, start goes 0, 2, 3,
      // then 5. Empty pieces are dropped, so ids can stay empty without an error here.
      while (start <= v.size()) {
        size_t comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        std::string_view piece = trim_unicode(std::string_view(v).substr(start, comma - start));
        if (!piece.empty()) install.ids.emplace_back(piece);
        start = comma + 1;
      }
      out.command = std::move(install);
    } else if (a == "--update-all") {
      out.command = cli::UpdateAll{};
    } else if (a == "--uninstall") {
      out.command = cli::Uninstall{KVX_TRY(value("--uninstall needs an app id")), false};
    } else if (a == "--self-install") {
      out.command = cli::SelfInstall{};
    } else if (a == "--uninstall-self") {
      out.command = cli::UninstallSelf{};
    } else if (a == "--list") {
      out.command = cli::List{};
    } else if (a == "--check-updates") {
      out.command = cli::CheckUpdates{};
    } else if (a == "--help" || a == "-h" || a == "/?") {
      out.command = cli::Help{};
    } else if (a == "--channel") {
      std::string v = KVX_TRY(value("--channel needs a value"));
      channel = KVX_TRY(parse_channel(v));
    } else if (a == "--unattended") {
      unattended = true;
    } else if (a == "--quiet" || a == "--silent") {
      quiet = true;
    } else if (a == "--url") {
      out.window.url = KVX_TRY(value("--url needs a link"));
    } else if (a == "--portable") {
      out.window.portable = true;
    } else if (a == "--updated") {
      out.window.updated = true;
    } else if (a == "--installed") {
      out.window.installed = true;
    } else {
      return failf("unknown argument '{}' (see --help)", a);
    }
  }

  // A flag whose command was not chosen is dropped silently, as in "--list --quiet".
  if (out.command) {
    if (auto* c = std::get_if<cli::Install>(&*out.command)) c->channel = channel;
    if (auto* c = std::get_if<cli::UpdateAll>(&*out.command)) c->unattended = unattended;
    if (auto* c = std::get_if<cli::Uninstall>(&*out.command)) c->quiet = quiet;
    if (auto* c = std::get_if<cli::UninstallSelf>(&*out.command)) c->quiet = quiet;
  }
  return out;
}

}  // namespace kvx
