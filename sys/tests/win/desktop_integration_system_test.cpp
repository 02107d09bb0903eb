// Start at login and link schemes on Windows: the values the system reads,
// written in the user's real registry and read back with the system's own
// functions, split as the system splits a command line.
#include "sys/src/desktop_integration.hpp"

#include <windows.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sys/src/registry.hpp"
#include "sys/tests/win/command_line_split.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

const fs::path kProgram =
    fs::u8path("C:\\Users\\Ann Lee\\AppData\\Local\\T\xc3\xa4rnwick\\kvx.exe");

// A REG_SZ as the system hands it out; none when it is not there.
std::optional<std::wstring> system_value(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring out(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, out.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  out.resize(wcslen(out.c_str()));
  return out;
}

TEST(WindowsAutostart, RunValueStartsTheProgramWithItsArgumentsWhole) {
  const std::string name = fmt::format("KVX Tests {}", GetCurrentProcessId());
  const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(write_autostart_entry({name, kProgram, {"--tray", "a b"}, "comment", "icon"}));
  auto value = system_value(run, win::wide(name).c_str());
  ASSERT_TRUE(value);
  EXPECT_EQ(win::split_command_line(*value),
            (std::vector<std::string>{win::utf8(kProgram.wstring()), "--tray", "a b"}));
  // No file stands for it.
  EXPECT_EQ(autostart_entry_path(name), std::nullopt);

  ASSERT_TRUE(remove_autostart_entry(name));
  EXPECT_EQ(system_value(run, win::wide(name).c_str()), std::nullopt);
  EXPECT_TRUE(remove_autostart_entry(name));  // absent counts as removed
}

TEST(WindowsLinkScheme, ClassesKeyHandsTheLinkOverAsOneArgument) {
  const std::string scheme = fmt::format("kvx-test-{}", GetCurrentProcessId());
  const std::wstring key = L"Software\\Classes\\" + win::wide(scheme);
  SchemeHandler handler;
  handler.scheme = scheme;
  handler.desktop_id = "kvx-links.desktop";
  handler.name = "KVX Launcher";
  handler.program = kProgram;
  handler.args = {"--url"};
  ASSERT_TRUE(register_scheme_handler(handler));
  EXPECT_EQ(system_value(key, nullptr), L"URL:KVX Launcher");
  EXPECT_EQ(system_value(key, L"URL Protocol"), L"");
  EXPECT_EQ(system_value(key + L"\\DefaultIcon", nullptr), L"\"" + kProgram.wstring() + L"\",0");
  auto command = system_value(key + L"\\shell\\open\\command", nullptr);
  ASSERT_TRUE(command);
  // The system puts the link in place of %1.
  std::wstring started = *command;
  const std::wstring link = L"kvx://install/app name?v=1&x=%20";
  started.replace(started.find(L"%1"), 2, link);
  EXPECT_EQ(win::split_command_line(started),
            (std::vector<std::string>{win::utf8(kProgram.wstring()), "--url", win::utf8(link)}));

  unregister_scheme_handler(scheme, handler.desktop_id);
  EXPECT_EQ(system_value(key, nullptr), std::nullopt);

  // A scheme is one key's name, never a path to another key.
  handler.scheme = "kvx\\..\\Other";
  auto refused = register_scheme_handler(handler);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().chain_text().find("invalid link scheme"), std::string::npos);
}

}  // namespace
}  // namespace kvx::sys
