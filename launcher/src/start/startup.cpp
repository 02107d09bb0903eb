/*
 * Takes a launcher process from its raw arguments to an exit code. launcher_main keeps a fixed
 * order: the old folder is moved before the log opens, so the outcome is held and logged
 * afterwards, and the settings are applied before a face is chosen. "--tray" selects the helper, a
 * parsed command the command runner, and neither of them the window. When this process runs from
 * the old folder, the helper and the window first try to pass control to the installed copy.
 */
#include "launcher/src/start/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/src/path_text.hpp"
#include "base/src/threads.hpp"
#include "core/src/i18n.hpp"
#include "core/src/logger.hpp"
#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/programs.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/net/repo.hpp"
#include "launcher/src/shell/window_start.hpp"
#include "launcher/src/start/migrate.hpp"
#include "launcher/src/tray/tray.hpp"
#include "sys/src/dialogs.hpp"
#include "sys/src/program_start.hpp"

namespace kvx {
namespace {

constexpr std::string_view kTarget = "kvx_launcher";

bool has_arg(const std::vector<std::string>& args, std::string_view a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

}  // namespace

// With n = 1 the program name is skipped: argc 3 gives argv[1] and argv[2]. An n at or past argc
// gives an empty list; a negative n is not allowed.
std::vector<std::string> collect_args_after(int argc, char** argv, int n) {
  std::vector<std::string> out;
  for (int i = n; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

bool hand_over_to_installed(const Paths& paths, const std::vector<std::string>& args) {
  auto st = spawn_detached(installed_exe_path(paths), args);
  if (!st) {
    log_warn(kTarget, "{}", st.error().chain_text());
    return false;
  }
  log_info(kTarget, "continuing from {}", path_to_utf8(paths.dir));
  return true;
}

void wait_for_posts(const std::atomic<size_t>& in_flight, std::chrono::milliseconds limit,
                    std::chrono::milliseconds step) {
  const auto start = std::chrono::steady_clock::now();
  while (in_flight.load() != 0) {
    // The limit is tested before each sleep, so a zero limit never sleeps, while otherwise the
    // wait can overrun by about one step.
    if (std::chrono::steady_clock::now() - start >= limit) return;
    std::this_thread::sleep_for(step);
  }
}

int end_process(int code, std::chrono::milliseconds limit) {
  if (background_threads().stop(limit)) return code;
  log_warn(kTarget, "{} background threads still running at exit", background_threads().running());
  log_flush();
  std::fflush(nullptr);
  sys::exit_now(code);
}

int launcher_main(int argc, char** argv) {
  // The folders and the arguments.
  const Paths paths = launcher_paths();
  const std::vector<std::string> args = collect_args_after(argc, argv, 1);

  // Move an old launcher folder, unless the launcher is being removed.
  Result<MigrationOutcome> migration = MigrationOutcome{};
  if (!has_arg(args, "--uninstall-self")) migration = migrate_old_folder(paths);

  // The executable a self-update left behind.
  remove_old_exe(paths);

  // The log of this face.
  const bool helper_run = has_arg(args, "--tray");
  // Without its log file the launcher works all the same, and there is no
  // log yet to tell.
  (void)init_file_logger(helper_run ? tray_log_path(paths) : launcher_log_path(paths),
                         LogLevel::Info, false);

  // What the move did.
  bool moved = false;
  // A failed move does not end the start: moved stays false, so no hand-over is tried and this
  // process carries on itself.
  if (!migration) {
    log_warn(kTarget, "cannot move the launcher to {}: {}", path_to_utf8(paths.dir),
             migration.error().chain_text());
  } else {
    for (const auto& m : migration->messages) log_info(kTarget, "{}", m);
    moved = migration->moved;
  }

  // Language and statistics from the settings.
  {
    Settings settings = load_settings(paths);
    set_language(settings.language);
    statistics_allowed.store(settings.count_downloads);
  }

  // The helper face.
  if (helper_run) {
    // The same arguments, "--tray" included, make the installed copy a helper too. This comes
    // before tray_main, which takes the helper's lock; if the copy cannot be started, this process
    // becomes the helper.
    if (moved && hand_over_to_installed(paths, args)) return 0;
    return tray_main(paths, has_arg(args, "--hint"));
  }

  // The command line.
  auto parsed = parse_command_line(args);
  if (!parsed) {
    sys::attach_parent_console();
    std::fprintf(stderr, "%s\n", parsed.error().chain_text().c_str());
    return 1;
  }

  // The start line.
  log_info(kTarget, "KVX Launcher {} started ({})", KVX_VERSION, sys::os_name());

  // The window face.
  if (!parsed->command) {
    if (moved && hand_over_to_installed(paths, args)) return 0;
    Status gui = run_gui(paths, parsed->window);
    // Runs before the result is looked at, so an error box can appear up to about three seconds
    // late.
    wait_for_posts(in_flight_posts, std::chrono::seconds(3));
    if (!gui) {
      std::string text = gui.error().chain_text();
      log_error(kTarget, "{}", text);
      sys::show_message_box("KVX Launcher", text, sys::MessageKind::Error);
      return 1;
    }
    return 0;
  }

  // A command; never handed over.
  int code = run_cli(*parsed->command, paths);
  // Running out of time here does not change the command's exit code.
  wait_for_posts(in_flight_posts, std::chrono::seconds(5));
  return code;
}

}  // namespace kvx
