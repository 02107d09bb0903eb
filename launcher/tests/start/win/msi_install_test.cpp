// The demo's Windows Installer package goes in and out through the engine of
// the real program: kvx-launcher.exe downloads it from a signed repository on
// 127.0.0.1 and runs the system's own msiexec.exe, which puts the package's
// file into the user's Programs folder and writes the product's "Installed
// apps" entry; --list shows the app, and --uninstall takes both away again.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/src/path_text.hpp"
#include "core/src/crypto.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/registry.hpp"
#include "sys/src/spawn.hpp"
#include "testing/repo_server.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kProductCode = "{6F1C8E42-5B0D-4C57-9E2A-3D7B1A9C4E10}";
constexpr const char* kEntryPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{6F1C8E42-5B0D-4C57-9E2A-3D7B1A9C4E10}";
constexpr const char* kPackagePath = "apps/demo-tasks/1.0.0/demo-tasks.msi";

// The demo's record of a file ("$file": its path in the repository) becomes
// its size and digest, as the demo's repository tool fills them in.
void fill_files(Json& value, const std::map<std::string, std::string>& files) {
  if (value.is_array()) {
    for (Json& item : value) fill_files(item, files);
    return;
  }
  if (!value.is_object()) return;
  if (value.contains("$file")) {
    const std::string& bytes = files.at(value["$file"].get<std::string>());
    value.erase("$file");
    value["size"] = bytes.size();
    value["sha256"] = sha256_hex(bytes);
  }
  for (auto& [key, member] : value.items()) fill_files(member, files);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class MsiInstall : public ::testing::Test {
 protected:
  // How long one run of the program may take: msiexec under Wine takes
  // several seconds, more on a busy machine; a run ends as soon as the
  // program does.
  std::chrono::milliseconds run_limit_ = std::chrono::minutes(5);

  testing::TempDir tmp_;
  testing::RepoServer server_;
  std::map<std::string, std::string> env_ = testing::current_environment();

  void SetUp() override {
    remove_product();
    ASSERT_FALSE(entry_value("DisplayName")) << "the product is installed and cannot be removed";

    // The demo's app and its release list, the package built from the
    // demo's source by wixl.
    const fs::path demo = KVX_DEMO_SOURCE_DIR;
    const std::map<std::string, std::string> files = {
        {kPackagePath, testing::read_file(KVX_DEMO_TASKS_MSI)}};
    ASSERT_FALSE(files.at(kPackagePath).empty()) << KVX_DEMO_TASKS_MSI;
    Json catalog = Json::parse(testing::read_file(demo / "catalog.json"));
    for (const char* list : {"apps", "packages", "android", "play", "upcoming"}) {
      if (!catalog.contains(list)) continue;
      Json kept = Json::array();
      for (const Json& entry : catalog[list])
        if (entry.value("id", "") == "demo-tasks") kept.push_back(entry);
      catalog[list] = std::move(kept);
    }
    ASSERT_EQ(catalog["apps"].size(), 1u);
    Json releases = Json::parse(testing::read_file(demo / "apps/demo-tasks/releases.json"));
    fill_files(catalog, files);
    fill_files(releases, files);
    server_.put(kPackagePath, files.at(kPackagePath));
    server_.put_signed("catalog.json", catalog.dump(2));
    server_.put_signed("apps/demo-tasks/releases.json", releases.dump(2));

    env_["KVX_LAUNCHER_HOME"] = path_to_utf8(tmp_ / "base");
    env_["KVX_LAUNCHER_CONFIG"] = path_to_utf8(server_.write_config(tmp_.path()));
  }

  void TearDown() override { remove_product(); }

  testing::Outcome launcher(const std::vector<std::string>& args) {
    return testing::run_program(KVX_LAUNCHER_PATH, args, env_, run_limit_);
  }

  // A value of the product's entry. A per-user package's entry is the
  // user's on Windows; Wine writes it among the machine's.
  static std::optional<std::string> entry_value(const char* name) {
    for (auto root : {sys::RegRoot::CurrentUser, sys::RegRoot::LocalMachine}) {
      auto value = sys::query_value(root, kEntryPath, name);
      EXPECT_TRUE(value.has_value()) << value.error().chain_text();
      if (!value || !*value) continue;
      auto data = sys::decode_reg_value(**value);
      if (data && std::holds_alternative<std::string>(*data)) return std::get<std::string>(*data);
    }
    return std::nullopt;
  }

  static fs::path install_folder() {
    auto local = sys::local_app_data();
    return local ? *local / "Programs" / "KVX Demo Tasks" : fs::path();
  }

  // A product left by a run that stopped half-way is taken away first, so
  // that the test starts and ends without it.
  void remove_product() {
    if (!entry_value("DisplayName")) return;
    auto run = sys::run_captured("msiexec.exe", {"/x", kProductCode, "/qn", "/norestart"});
    EXPECT_TRUE(run.has_value()) << run.error().chain_text();
  }
};

TEST_F(MsiInstall, TheDemoPackageInstallsListsAndUninstallsThroughTheSystemsMsiexec) {
  auto installed = launcher({"--install", "demo-tasks"});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;

  // The system's own entry, as msiexec wrote it from the package.
  EXPECT_EQ(entry_value("DisplayName"), "KVX Demo Tasks");
  EXPECT_EQ(entry_value("DisplayVersion"), "1.0.0");
  EXPECT_EQ(entry_value("Publisher"), "Tarnwick");
  const std::optional<std::string> uninstall = entry_value("UninstallString");
  ASSERT_TRUE(uninstall);
  EXPECT_NE(uninstall->find(kProductCode), std::string::npos) << *uninstall;
  // And the package's file where it puts it.
  ASSERT_FALSE(install_folder().empty());
  EXPECT_EQ(testing::read_file(install_folder() / "tasks.txt"),
            testing::read_file(fs::path(KVX_DEMO_SOURCE_DIR) / "apps/demo-tasks/1.0.0/tasks.txt"));

  auto listed = launcher({"--list"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  bool shown = false;
  for (const std::string& line : lines_of(listed.out))
    shown = shown || (line.starts_with("demo-tasks ") && line.find(" 1.0.0 ") != std::string::npos);
  EXPECT_TRUE(shown) << listed.out;

  auto removed = launcher({"--uninstall", "demo-tasks", "--quiet"});
  ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
  EXPECT_FALSE(entry_value("DisplayName"));
  EXPECT_FALSE(fs::exists(install_folder() / "tasks.txt"));
  EXPECT_FALSE(fs::exists(install_folder()));

  auto after = launcher({"--list"});
  ASSERT_EQ(after.code, 0) << after.err;
  for (const std::string& line : lines_of(after.out))
    EXPECT_FALSE(line.starts_with("demo-tasks")) << after.out;
}

}  // namespace
}  // namespace kvx
