// The command line without the rest of the start-up, for the process-level
// tests of the command runner: folders, log file, language, the parser and
// run_cli, in the order the launcher's start-up takes them.
#include <cstdio>
#include <string>
#include <vector>

#include "core/src/i18n.hpp"
#include "core/src/logger.hpp"
#include "launcher/src/cli.hpp"
#include "launcher/src/paths.hpp"
#include "launcher/src/settings.hpp"

int main(int argc, char** argv) {
  const kvx::Paths paths = kvx::launcher_paths();
  std::vector<std::string> args(argv + 1, argv + argc);
  (void)kvx::init_file_logger(kvx::launcher_log_path(paths), kvx::LogLevel::Info, false);
  kvx::set_language(kvx::load_settings(paths).language);
  auto parsed = kvx::parse_command_line(args);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().chain_text().c_str());
    return 1;
  }
  if (!parsed->command) {
    std::fputs("the window is not part of this harness\n", stderr);
    return 1;
  }
  return kvx::run_cli(*parsed->command, paths);
}
