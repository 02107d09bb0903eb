#include "launcher/src/start/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "base/src/path_text.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "sys/src/process_list.hpp"
#include "sys/src/program_start.hpp"
#include "sys/src/registry.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_program.hpp"

namespace kvx {
namespace {

TEST(StartUp, ArgumentsAfterTheProgramName) {
  char a0[] = "kvx-launcher", a1[] = "--list", a2[] = "--url", a3[] = "kvx://news";
  char* argv[] = {a0, a1, a2, a3};
  EXPECT_EQ(collect_args_after(4, argv, 1),
            (std::vector<std::string>{"--list", "--url", "kvx://news"}));
  EXPECT_TRUE(collect_args_after(1, argv, 1).empty());
}

TEST(StartUp, WaitForPostsEndsWhenTheCounterIsZeroOrAtTheLimit) {
  std::atomic<size_t> none{0};
  auto t0 = std::chrono::steady_clock::now();
  wait_for_posts(none, std::chrono::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

  // A post that ends: the wait ends with it.
  std::atomic<size_t> one{1};
  std::thread post([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    one.store(0);
  });
  t0 = std::chrono::steady_clock::now();
  wait_for_posts(one, std::chrono::seconds(5), std::chrono::milliseconds(5));
  post.join();
  EXPECT_EQ(one.load(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));

  // A post that never ends: the wait stops at the limit.
  std::atomic<size_t> stuck{1};
  t0 = std::chrono::steady_clock::now();
  wait_for_posts(stuck, std::chrono::milliseconds(100), std::chrono::milliseconds(10));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

namespace fs = std::filesystem;

// The real program, started with a user of its own.
class StartUpProcess : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  std::map<std::string, std::string> env_{
      {"HOME", (tmp_ / "home").string()},
      {"XDG_DATA_HOME", (tmp_ / "data").string()},
      {"XDG_CONFIG_HOME", (tmp_ / "config").string()},
      {"XDG_STATE_HOME", (tmp_ / "state").string()},
      {"KVX_PLATFORM_ROOT", (tmp_ / "platform").string()},
      {"KVX_LAUNCHER_HOME", (tmp_ / "base").string()},
      {"KVX_LAUNCHER_CONFIG", (tmp_ / "launcher.toml").string()},
      {"PATH", "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
  };
  fs::path data() const { return tmp_ / "base" / "KVX Launcher"; }
  // The start line names the system the program runs on.
  const std::string start_line =
      fmt::format("[kvx_launcher] KVX Launcher 1.7.0 started ({})", sys::os_name());

  StartUpProcess() {
    fs::create_directories(tmp_ / "home");
    // A repository nobody serves: the commands used here do not reach it.
    testing::write_file(tmp_ / "launcher.toml", "repository_url = \"https://127.0.0.1:9/r\"\n");
  }
  testing::Outcome run(const std::vector<std::string>& args) {
    return testing::run_program(KVX_LAUNCHER_PATH, args, env_);
  }
  std::string log(const char* name) const { return testing::read_file(data() / "logs" / name); }
};

TEST_F(StartUpProcess, ArgumentErrorsEndWithCodeOneAndNoStartLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--hint"}, {"--install"}, {"--List"}}) {
    auto r = run(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
  }
  EXPECT_EQ(run({"--hint"}).err, "unknown argument '--hint' (see --help)\n");
  EXPECT_EQ(log("launcher.log").find("started"), std::string::npos);
}

TEST_F(StartUpProcess, ACommandLogsTheStartLine) {
  auto r = run({"--list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(log("launcher.log").find(start_line), std::string::npos) << log("launcher.log");
}

TEST_F(StartUpProcess, AnyTrayArgumentMakesAHelperRun) {
  // Any "--tray" makes a helper run, other arguments ignored; without
  // "Start with Windows" it has nothing to do and ends at once.
  auto tray = run({"--bogus", "--tray", "--hint"});
  EXPECT_EQ(tray.code, 0) << tray.err;
  EXPECT_EQ(tray.err, "");
  EXPECT_TRUE(fs::exists(data() / "logs" / "tray.log"));
  EXPECT_FALSE(fs::exists(data() / "logs" / "launcher.log"));
}

TEST_F(StartUpProcess, AWindowWithoutDisplayEndsWithTheShellsOwnError) {
  // No DISPLAY in the environment: the window system refuses, the program
  // says why and ends with code 1, without crashing.
  auto window = run({"--portable"});
  EXPECT_EQ(window.code, 1) << window.err;
  const std::string expected = "cannot open the launcher window: X11: The DISPLAY environment";
  EXPECT_NE(window.err.find(expected), std::string::npos) << window.err;
  EXPECT_NE(log("launcher.log").find("ERROR [kvx_launcher] " + expected), std::string::npos)
      << log("launcher.log");
}

TEST_F(StartUpProcess, AWindowWhoseLibraryCannotBeLoadedEndsWithTheLoadError) {
  // The window system is loaded when the window opens; a broken copy of it
  // first on the library path fails the window as a missing display does.
  testing::write_file(tmp_ / "lib" / "libglfw.so.3", "not a library");
  env_["LD_LIBRARY_PATH"] = (tmp_ / "lib").string();
  env_["DISPLAY"] = ":99";
  auto window = run({"--portable"});
  EXPECT_EQ(window.code, 1) << window.err;
  const std::string expected = "cannot open the launcher window: cannot load libglfw.so.3: ";
  EXPECT_NE(window.err.find(expected), std::string::npos) << window.err;
  EXPECT_NE(log("launcher.log").find("ERROR [kvx_launcher] " + expected), std::string::npos)
      << log("launcher.log");
}

TEST_F(StartUpProcess, TheProgramStartsWithFewSharedLibraries) {
  // What the system's loader maps when the program starts (it lists them
  // and ends): the command line needs none of the window's libraries nor
  // the session bus's, which the window and the helper load when they
  // start, and the C++ runtime and libraries are linked into the program.
  env_["LD_TRACE_LOADED_OBJECTS"] = "1";
  auto r = run({"--help"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(r.out.find("libcurl"), std::string::npos) << r.out;
  for (const char* library : {"libglfw", "libGL", "libOpenGL", "libX11", "libxcb", "libsystemd",
                              "libstdc++", "libfmt", "libtomlplusplus", "libre2"})
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
}

TEST_F(StartUpProcess, AnOldFolderMovesAtStartUnlessTheLauncherIsRemoved) {
  const fs::path old = tmp_ / "base" / "Launcher";
  testing::write_file(old / "settings.json", "{}");
  EXPECT_EQ(run({"--uninstall-self", "--bogus"}).code, 1);
  EXPECT_TRUE(fs::exists(old / "settings.json"));  // not moved

  EXPECT_EQ(run({"--list"}).code, 0);
  EXPECT_FALSE(fs::exists(old));
  // Moved, then upgraded to the current layout when the settings were read.
  EXPECT_EQ(testing::read_file(data() / "settings.json").rfind("{\n  \"settings_version\": 2", 0),
            0u);
  EXPECT_NE(log("launcher.log").find("INFO  [kvx_launcher] moved 1 entries from"),
            std::string::npos)
      << log("launcher.log");
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

// What a launcher started by a test leaves in the registry of the system
// (Windows: a started program cannot be given the test's own) that names
// `folder`: its "Installed apps" entry, autostart and kvx:// links. On
// Linux the registry is the platform folder of the test's environment.
void forget_registrations_of(const fs::path& folder) {
  const std::string dir = path_to_utf8(folder);
  const auto text = [](std::string_view key, std::string_view name) -> std::string {
    auto v = sys::query_value(sys::RegRoot::CurrentUser, key, name);
    if (!v || !*v) return "";
    return registry_text(**v).value_or("");
  };
  const std::string entry = std::string(kUninstallPath) + "\\" + std::string(kOwnUninstallKey);
  if (text(entry, "InstallLocation") == dir)
    (void)sys::delete_tree(sys::RegRoot::CurrentUser, entry);
  if (text(kRunPath, kAutostartValue).find(dir) != std::string::npos)
    (void)sys::delete_value(sys::RegRoot::CurrentUser, kRunPath, kAutostartValue);
  if (text(std::string(kLinkSchemePath) + "\\shell\\open\\command", "").find(dir) !=
      std::string::npos)
    (void)sys::delete_tree(sys::RegRoot::CurrentUser, kLinkSchemePath);
}

TEST_F(StartUpProcess, ARunFromTheOldFolderHandsOverToTheInstalledCopy) {
  const fs::path old = tmp_ / "base" / "Launcher";
  const fs::path installed = data() / kLauncherExeName;
  testing::write_file(old / "settings.json", "{}");
  fs::copy_file(KVX_LAUNCHER_PATH, old / kLauncherExeName);
  fs::permissions(old / kLauncherExeName, fs::perms::owner_all, fs::perm_options::add);
  auto starts = [&] {
    std::string text = log("launcher.log");
    size_t n = 0;
    for (size_t at = text.find(start_line); at != std::string::npos;
         at = text.find(start_line, at + 1))
      ++n;
    return n;
  };
  // The installed copy's window opens where there is a display (Windows
  // always has one) and stays, holding the old copy's output: once it has
  // logged its start it is ended, and what the two wrote into the registry
  // goes with the test.
  testing::ScopedEnv platform("KVX_PLATFORM_ROOT", env_["KVX_PLATFORM_ROOT"]);
  struct ForgetRegistrations {
    fs::path folder;
    ~ForgetRegistrations() { forget_registrations_of(folder); }
  } forget{data()};
  std::thread end_installed_copy([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (starts() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code ec;
    for (const auto& p : sys::list_processes())
      if (p.program && fs::equivalent(*p.program, installed, ec)) testing::end_program_tree(p.pid);
  });

  // The window face from the old folder: the installed copy takes over and
  // starts on its own, logging its own start line.
  auto r = testing::run_program(path_to_utf8(old / kLauncherExeName), {"--portable"}, env_);
  end_installed_copy.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(installed));
  EXPECT_NE(log("launcher.log").find("[kvx_launcher] continuing from " + path_to_utf8(data())),
            std::string::npos)
      << log("launcher.log");
  EXPECT_EQ(starts(), 2u) << log("launcher.log");
}

}  // namespace
}  // namespace kvx
