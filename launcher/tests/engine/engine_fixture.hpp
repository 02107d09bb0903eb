// The world an engine test runs in: a signed repository on 127.0.0.1, a
// registry of the test's own and the data folder in a temporary folder, a folder
// of fake programs first on PATH, short waits, a recorded progress and, when
// a test asks for it, a fake starter of installers and uninstallers.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "core/src/crypto.hpp"
#include "core/src/i18n.hpp"
#include "launcher/src/engine/engine.hpp"
#include "launcher/src/net/net.hpp"
#include "launcher/src/net/repo.hpp"
#include "sys/src/registry.hpp"
#include "sys/src/spawn.hpp"
#include "testing/fake_programs.hpp"
#include "testing/http_server.hpp"
#include "testing/repo_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"
#include "testing/test_registry.hpp"

namespace kvx::engine_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline Version v(std::string_view text) {
  return *parse_version(text);
}

inline NetTimings fast_net() {
  NetTimings t;
  t.connect = 5000ms;
  t.head = 5000ms;
  t.fetch_retry = 1ms;
  t.download_wait_step = 1ms;
  t.signed_second_pass = 1ms;
  t.counter_post = 5000ms;
  return t;
}

inline HttpAgent test_agent(const NetTimings& timings) {
  HttpAgentConfig config;
  config.user_agent = launcher_user_agent();
  config.insecure = true;
  config.connect_timeout = timings.connect;
  config.head_timeout = timings.head;
  return HttpAgent(std::move(config));
}

// Writes an "Installed apps" entry straight into the registry store, as an
// installer would.
inline void write_entry(const testing::FakeEntry& e) {
  auto root = *sys::parse_reg_root(e.root);
  const std::pair<const char*, const std::string*> values[] = {
      {"DisplayName", &e.display_name},         {"DisplayVersion", &e.display_version},
      {"InstallLocation", &e.install_location}, {"DisplayIcon", &e.display_icon},
      {"UninstallString", &e.uninstall_string}, {"QuietUninstallString", &e.quiet_uninstall_string},
  };
  for (const auto& [name, value] : values) {
    if (value->empty()) continue;
    ASSERT_TRUE(sys::set_value(root, e.key_path(), name, sys::RegValue::sz(*value)));
  }
}

inline bool entry_exists(const testing::FakeEntry& e) {
  return read_entry_by_reg_key(e.reg_key()).has_value();
}

// A program that runs until the object goes, then is killed and collected.
struct RunningProgram {
  sys::ChildProcess child;
  ~RunningProgram() {
    testing::kill_process(child.pid());
    (void)child.wait();
  }
};

class EngineFixture : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::TestRegistry registry_{dir_ / "platform"};
  testing::ScopedEnv home_{"KVX_LAUNCHER_HOME", (dir_ / "home").string()};
  testing::NoProxyEnvironment no_proxy_;
  testing::FakeBin bin_{dir_ / "bin"};
  // HTTPS where the test server has TLS, as installer mirrors should be;
  // its certificate is made for the test, so the agent accepts it as the
  // user's own server would be.
  testing::RepoServer server_{testing::mirror_scheme()};
  NetTimings net_ = fast_net();
  Repo repo_{server_.base_url(), {server_.key().public_key}, test_agent(net_), net_};
  Paths paths_ = launcher_paths();
  SharedState state_{State{}};
  std::atomic<bool> cancel_{false};
  ProgramStarter starter_{};
  EngineTimings timings_{.entry_poll = 20ms,
                         .entry_deadline = 600ms,
                         .uninstaller = {.poll = 20ms, .helpers_after_entry_gone = 200ms}};
  const fs::path reg_tool_ = KVX_REG_PATH;
  fs::path programs_ = dir_ / "Programs";

  // The app "Tool"'s program, Programs/Tool/tool.exe (a sleeping program),
  // running from its folder; null when it cannot be started.
  fs::path tool_exe() const { return programs_ / "Tool" / "tool.exe"; }
  std::unique_ptr<RunningProgram> run_tool_program() {
    testing::write_sleeping_program(tool_exe());
    auto running = sys::start_program(path_to_utf8(tool_exe()), {"30"}, false);
    if (!running) return nullptr;
    return std::unique_ptr<RunningProgram>(new RunningProgram{std::move(*running)});
  }

  mutable std::mutex progress_mutex_;
  std::vector<InstallProgress> progress_;
  // Called with each report after it was recorded, on the engine's thread.
  std::function<void(const InstallProgress&)> on_progress_;

  void SetUp() override {
    fs::create_directories(paths_.dir);
    server_.put("stats.php", "counted");
  }
  void TearDown() override {
    statistics_allowed = false;
    set_language(Language::English);
  }

  EngineContext context() {
    return EngineContext{.repo = repo_,
                         .paths = paths_,
                         .state = state_,
                         .cancel = cancel_,
                         .progress =
                             [this](const InstallProgress& p) {
                               {
                                 std::lock_guard<std::mutex> lock(progress_mutex_);
                                 progress_.push_back(p);
                               }
                               if (on_progress_) on_progress_(p);
                             },
                         .timings = timings_,
                         .starter = starter_};
  }

  std::vector<InstallProgress> progress() const {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    return progress_;
  }
  void clear_progress() {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    progress_.clear();
  }

  // Serves `bytes` as the installer `file` of a release and gives its record.
  InstallerFile publish(const std::string& app_id, const std::string& version,
                        const std::string& file, const std::string& bytes,
                        InstallerKind kind = InstallerKind::Exe) {
    server_.put(release_path(app_id, version, file), bytes);
    InstallerFile installer;
    installer.file = file;
    installer.size = bytes.size();
    installer.sha256 = sha256_hex(bytes);
    installer.kind = kind;
    return installer;
  }
  // Serves `bytes` as the Android package `file` of a release and gives its
  // record.
  ApkFile publish_apk(const std::string& app_id, const std::string& version,
                      const std::string& file, const std::string& bytes) {
    server_.put(release_path(app_id, version, file), bytes);
    ApkFile apk;
    apk.file = file;
    apk.size = bytes.size();
    apk.sha256 = sha256_hex(bytes);
    apk.package = "com.tarnwick." + app_id;
    apk.version_code = 7;
    return apk;
  }
  static std::string release_path(const std::string& app_id, const std::string& version,
                                  const std::string& file) {
    return "apps/" + app_id + "/" + version + "/" + file;
  }
  fs::path cached(const std::string& app_id, const std::string& version,
                  const std::string& file) const {
    return installer_cache_dir(paths_) / app_id / version / file;
  }

  std::optional<InstalledApp> record(const std::string& id) {
    auto guard = state_.lock();
    auto it = guard->apps.find(id);
    if (it == guard->apps.end()) return std::nullopt;
    return it->second;
  }
  void set_record(InstalledApp r) {
    auto guard = state_.lock();
    guard->apps[r.id] = std::move(r);
  }
  State saved() const { return load_state(paths_); }

  // The counter posts of one event ("download", "install") so far, once
  // every post has ended.
  size_t counted(const std::string& event) {
    for (int i = 0; i < 500 && in_flight_posts.load() != 0; ++i) std::this_thread::sleep_for(10ms);
    size_t n = 0;
    for (const auto& r : server_.requests("stats.php"))
      if (r.method == "POST" && r.query.find("event=" + event + "&") != std::string::npos) ++n;
    return n;
  }

  // The entry that the fake installers of app "tool" write.
  testing::FakeEntry tool_entry(const std::string& version) const {
    testing::FakeEntry e;
    e.subkey = "Tool_is1";
    e.display_name = "Tool";
    e.display_version = version;
    e.install_location = (programs_ / "Tool").string();
    e.uninstall_string = "\"" + (programs_ / "Tool" / "unins000.exe").string() + "\"";
    return e;
  }
};

inline AppEntry tool_app() {
  AppEntry app;
  app.id = "tool";
  app.name = "Tool";
  app.install.executable = "tool.exe";
  return app;
}

}  // namespace kvx::engine_testing
