// The end of the program while its threads are busy, for the process test
// in tests/start/exit_test.cpp. It starts every kind of background thread the
// launcher has, with the launcher's own folders, log and repository, against
// a server that never answers: the worker's seven fetches, a job on
// "kvx-jobs", a download-counter post, a one-shot job, and an app's program
// through launch_app (which outlives it). Once the test says so, it ends the
// way the launcher does: the worker goes as the window's objects do, the
// posts are waited for, and end_process stops the rest.
//
//   kvx-exit-probe <exit code> <app program> <ready file> <go file>
//
// The ready file gets the launched program's process id once everything has
// been started; the probe ends when the go file appears.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "core/src/logger.hpp"
#include "launcher/src/engine/engine.hpp"
#include "launcher/src/foundation/config.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/src/net/net.hpp"
#include "launcher/src/net/repo.hpp"
#include "launcher/src/repo/worker.hpp"
#include "launcher/src/start/startup.hpp"
#include "sys/src/program_start.hpp"
#include "ui/src/pending.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kvx {
namespace {

int fail_with(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 101;
}

int probe(int code, const fs::path& program, const fs::path& ready, const fs::path& go) {
  const Paths paths = launcher_paths();
  if (auto logger = init_file_logger(launcher_log_path(paths), LogLevel::Info, false); !logger)
    return fail_with(logger.error().chain_text());
  auto config = load_build_config();
  if (!config) return fail_with(config.error().chain_text());
  auto opened = open_repo(*config);
  if (!opened) return fail_with(opened.error().chain_text());
  auto repo = std::make_shared<const Repo>(std::move(*opened));
  auto state = load_shared_state(paths);

  // The launched program is the user's: it goes on after the launcher.
  InstalledApp record;
  record.id = "tool";
  record.name = "Tool";
  record.exe = path_to_utf8(program);
  auto launched = launch_app(record);
  if (!launched) return fail_with(launched.error().chain_text());
  const uint32_t app_pid = launched->pid();
  const Version version = *parse_version("1.0.0");

  {
    // What the window does, all at once. Its repaint request is a shared
    // handle, as the window's toolkit context is.
    auto repaints = std::make_shared<std::atomic<int>>(0);
    RepaintRequest repaint = [repaints] { repaints->fetch_add(1); };
    Worker worker = start_worker(repaint, repo, paths, state);
    check_for_updates(worker);
    request_releases(worker, "tool");
    MediaFile shot;
    shot.file = "shot.png";
    shot.size = 10;
    shot.sha256 = std::string(64, '0');
    request_media(worker, "tool", shot);
    AppDoc doc;
    doc.id = "guide";
    doc.title = "Guide";
    doc.file = DocFile{"guide.pdf", 10, std::string(64, '0')};
    request_document(worker, "tool", doc);
    request_icon(worker, "icons/tool.png");
    JobKind::Install install;
    install.installer.emplace();
    install.installer->file = "tool-setup.exe";
    install.installer->size = 10;
    install.installer->sha256 = std::string(64, '0');
    install.version = version;
    AppEntry app;
    app.id = "tool";
    app.name = "Tool";
    submit_job(worker, JobRequest{.app = app, .kind = JobKind{install}});
    report_download(*repo, CounterEvent::Download, "tool", version);
    auto pending = spawn(repaint, [agent = repo->agent, url = repo->base + "/server-version"] {
      return fetch_with_retries(agent, url, 1024).has_value();
    });

    if (auto st = write_file_atomic(ready, std::to_string(app_pid) + "\n"); !st)
      return fail_with(st.error().chain_text());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(go) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    // The handle goes with the window; the program runs on. The worker goes
    // here too, while its threads still hang on the server.
    launched = fail("dropped");
  }

  // As after the window: the counter posts are given a moment, then the end.
  wait_for_posts(in_flight_posts, 100ms);
  return code;
}

}  // namespace
}  // namespace kvx

int main(int argc, char** argv) {
  // UTF-8 texts on both systems (Windows gives argv in its code page).
  const std::vector<std::string> args = kvx::sys::program_arguments(argc, argv);
  if (args.size() != 5) return kvx::fail_with("usage: kvx-exit-probe CODE PROGRAM READY GO");
  const int code = std::atoi(args[1].c_str());
  return kvx::end_process(kvx::probe(code, kvx::path_from_utf8(args[2]),
                                     kvx::path_from_utf8(args[3]), kvx::path_from_utf8(args[4])));
}
