/*
 * Checks how a service's command line is reduced to the path of its program, and how the list of
 * services is put together. The names come from a text file under KVX_PLATFORM_ROOT, the settings
 * from registry keys below kServicesKey, and the running state from the process list passed in.
 */
#include "sys/src/services.hpp"

#include <csignal>

#include <gtest/gtest.h>

#include "sys/src/registry.hpp"
#include "sys/src/spawn.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(ServiceProgram, TakesTheProgramOfTheCommandLine) {
  ScopedEnv pf("ProgramFiles", "/opt/Program Files");
  ScopedEnv unset("KVX_UNSET_VARIABLE", std::nullopt);
  struct Case {
    std::string image_path;
    // nullopt means that no absolute program path can be had: a variable is unset, the path is
    // relative, the text is empty or a quote is left open.
    std::optional<fs::path> program;
  } cases[] = {
      {"/opt/app/svc", "/opt/app/svc"},
      {"  /opt/app/svc --run -x ", "/opt/app/svc"},
      {R"("/opt/My App/svc" --run)", "/opt/My App/svc"},
      {R"("%ProgramFiles%/App/svc.exe" -k)", "/opt/Program Files/App/svc.exe"},
      {"%ProgramFiles%/App/Svc.EXE -k", "/opt/Program Files/App/Svc.EXE"},
      {R"(\??\/opt/app/svc)", "/opt/app/svc"},
      {"/opt/app/../app/svc", "/opt/app/svc"},
      {"%KVX_UNSET_VARIABLE%/svc", std::nullopt},
      {"svc --run", std::nullopt},
      {"", std::nullopt},
      {R"("unclosed /opt/x)", std::nullopt},
  };
  // Unquoted, '/opt/app/svc --run' ends at its first space, but '%ProgramFiles%/App/Svc.EXE -k'
  // must not be cut inside 'Program Files'.
  for (const auto& c : cases) EXPECT_EQ(service_program(c.image_path), c.program) << c.image_path;
}

TEST(Services, ListedInTheFileWithTheirSettingsFromTheRegistry) {
  TempDir dir;
  ScopedEnv root("KVX_PLATFORM_ROOT", (dir / "platform").string());
  auto none = list_services({});
  ASSERT_TRUE(none.has_value()) << none.error().chain_text();
  EXPECT_TRUE(none->empty());

  fs::path program = dir / "app" / "agent";
  fs::create_directories(program.parent_path());
  // A private copy gives the process an executable path that no other process has.
  fs::copy_file("/bin/sleep", program);
  auto file = services_file();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, dir / "platform" / "services.txt");
  // Seven lines make three services: the comment, the blank line, the second AppAgent and the name
  // with a backslash drop out.
  write_file(*file, "# services of this machine\nAppAgent\n\n  Stopped  \nAppAgent\nNoKey\nA\\B\n");
  std::string key = std::string(kServicesKey) + "\\AppAgent";
  ASSERT_TRUE(set_value(RegRoot::LocalMachine, key, "ImagePath",
                        RegValue::expand_sz("\"" + program.string() + "\" --service"))
                  .has_value());
  ASSERT_TRUE(
      set_value(RegRoot::LocalMachine, key, "DisplayName", RegValue::sz("App Agent")).has_value());
  ASSERT_TRUE(set_value(RegRoot::LocalMachine, std::string(kServicesKey) + "\\Stopped", "ImagePath",
                        RegValue::sz("/opt/stopped/svc"))
                  .has_value());

  // Runs with 30, not the --service of its ImagePath, so the match can't rest on the arguments.
  auto child = start_program(program.string(), {"30"}, false);
  ASSERT_TRUE(child.has_value());
  auto services = list_services(list_processes());
  ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
  // Collects the killed program before the checks, so the second listing no longer finds it.
  ASSERT_TRUE(child->wait().has_value());

  ASSERT_TRUE(services.has_value()) << services.error().chain_text();
  ASSERT_EQ(services->size(), 3u);
  EXPECT_EQ((*services)[0].name, "AppAgent");
  EXPECT_EQ((*services)[0].display_name, "App Agent");
  EXPECT_TRUE((*services)[0].running);
  EXPECT_EQ((*services)[0].pid, child->pid());
  EXPECT_EQ((*services)[1].name, "Stopped");
  // Without a DisplayName the service's own name is shown.
  EXPECT_EQ((*services)[1].display_name, "Stopped");
  EXPECT_FALSE((*services)[1].running);
  EXPECT_EQ((*services)[1].pid, 0u);
  EXPECT_EQ((*services)[2].name, "NoKey");
  EXPECT_FALSE((*services)[2].running);

  auto after = list_services(list_processes());
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE((*after)[0].running);
}

}  // namespace
}  // namespace kvx::sys
