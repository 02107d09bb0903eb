// The launcher's link scheme on the Linux desktop: the desktop's handler
// of kvx:// links (as xdg-mime finds it) hands the link to the running
// window.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/tests/shell/window_run_fixture.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell_tests::LauncherWindowRun;

// The words of a desktop entry's Exec value as a desktop runs them: the
// value's escapes undone, then split at blanks outside double quotes, where
// a backslash keeps the next character; %u is the link, %% a percent sign.
std::vector<std::string> exec_words(std::string value, const std::string& link) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    const char c = value[++i];
    text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      word += text[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  for (auto& w : words) {
    if (w == "%u") w = link;
    for (size_t at = w.find("%%"); at != std::string::npos; at = w.find("%%", at + 1))
      w.erase(at, 1);
  }
  return words;
}

// The desktop's way to a kvx:// link: the default handler of the scheme (as
// xdg-mime finds it through mimeapps.list) is the launcher's link entry,
// whose Exec line, given the link, hands it to the running window.
TEST_F(LauncherWindowRun, ALinkThroughTheDesktopsHandlerEntryOpensTheAppsDetails) {
  publish(1, "1.0.0", registering_installer("1.0.0"));
  const std::string window = open_window({}, 15s);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(eventually([&] { return server().count("catalog.json") == 1; }));
  {
    // What the installed copy's window registers at its start, in this
    // test's user.
    testing::ScopedEnv home("HOME", env().at("HOME")),
        data_home("XDG_DATA_HOME", env().at("XDG_DATA_HOME")),
        config("XDG_CONFIG_HOME", env().at("XDG_CONFIG_HOME")),
        platform("KVX_PLATFORM_ROOT", env().at("KVX_PLATFORM_ROOT"));
    ASSERT_TRUE(copy_launcher_exe(testing::launcher_program(), data() / kLauncherExeName));
    ASSERT_TRUE(register_links(data()));
  }
  auto query = testing::run_program("/usr/bin/xdg-mime",
                                    {"query", "default", "x-scheme-handler/kvx"}, env());
  ASSERT_EQ(query.out, "kvx-launcher-links.desktop\n") << query.err;
  const std::string entry = testing::read_file(fs::path(env().at("XDG_DATA_HOME")) /
                                               "applications/kvx-launcher-links.desktop");
  const size_t at = entry.find("\nExec=");
  ASSERT_NE(at, std::string::npos) << entry;
  const std::string exec = entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
  std::vector<std::string> words = exec_words(exec, "kvx://app/tool-one");
  ASSERT_EQ(words.size(), 3u) << exec;
  EXPECT_EQ(words[0], (data() / kLauncherExeName).string());
  const std::string handler = words[0];
  words.erase(words.begin());
  auto opened = testing::run_program(handler, words, env());
  EXPECT_EQ(opened.code, 0) << opened.out << opened.err;

  // The window takes the link and opens the app: its details ask the
  // repository for its releases.
  EXPECT_TRUE(eventually([&] { return server().count("apps/tool-one/releases.json") == 1; }))
      << log();
  EXPECT_EQ(program()->wait(0ms), std::nullopt);
  screenshot("link-through-the-desktop");
  close_window();
}

}  // namespace
}  // namespace kvx
