// The known folders, the system's folders and the environment on Windows,
// against what the system itself says (its environment of the same user).
#include <algorithm>

#include <windows.h>

#include <gtest/gtest.h>

#include "sys/src/environment.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/shortcut.hpp"
#include "sys/src/system_folders.hpp"
#include "sys/src/win/known_folders.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

fs::path system_variable(const wchar_t* name) {
  std::wstring buf(8192, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, buf.data(), 8192);
  return n > 0 && n < 8192 ? fs::path(buf.substr(0, n)) : fs::path();
}

// Sets a variable in the process's own (UTF-16) environment for one scope.
class WideEnv {
 public:
  WideEnv(const wchar_t* name, const wchar_t* value)
      : name_(name), old_(system_variable(name).wstring()) {
    SetEnvironmentVariableW(name, value);
  }
  ~WideEnv() { SetEnvironmentVariableW(name_, old_.empty() ? nullptr : old_.c_str()); }

 private:
  const wchar_t* name_;
  std::wstring old_;
};

TEST(WindowsKnownFolders, AreTheUsersFoldersAsTheSystemNamesThem) {
  const fs::path local = system_variable(L"LOCALAPPDATA");
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(local_app_data(), local);
  EXPECT_EQ(roaming_app_data(), system_variable(L"APPDATA"));
  EXPECT_EQ(profile(), system_variable(L"USERPROFILE"));
  for (const auto& folder : {desktop(), downloads(), start_menu_programs()}) {
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
  }
  EXPECT_EQ(desktop()->parent_path(), profile());
  // The temporary folder as the system names it, without its trailing
  // separator.
  {
    WideEnv tmp(L"TMP", L"C:\\kvx temp\\");
    EXPECT_EQ(temp_dir(), fs::path(L"C:\\kvx temp"));
  }
  // Windows defines the user's programs folder below the local data (Wine
  // does not name it: the definition stands in).
  EXPECT_EQ(win::user_program_files(), local / "Programs");
}

TEST(WindowsKnownFolders, SystemFoldersHoldTheSystemsAndTheUsers) {
  const auto folders = system_folders();
  auto has = [&](const fs::path& p) {
    return std::find(folders.begin(), folders.end(), p) != folders.end();
  };
  for (const wchar_t* variable : {L"ProgramFiles", L"ProgramData", L"SystemRoot", L"USERPROFILE",
                                  L"LOCALAPPDATA", L"APPDATA", L"PUBLIC"}) {
    const fs::path folder = system_variable(variable);
    EXPECT_TRUE(!folder.empty() && has(folder)) << win::utf8(variable);
  }
  EXPECT_TRUE(has(system_variable(L"LOCALAPPDATA") / "Programs"));
  EXPECT_TRUE(has(*desktop()));
  EXPECT_TRUE(has(*downloads()));
  EXPECT_TRUE(has(fs::path(L"C:\\")));
}

TEST(WindowsEnvironment, ExpandsAndReadsTextBeyondTheCodePage) {
  // "Ünïcødé 日本" cannot pass through the program's narrow code page.
  const wchar_t* value = L"C:\\\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c";
  WideEnv env(L"KVX_T_WIDE", value);
  WideEnv apps(L"ProgramFiles", value);
  const std::string text = win::utf8(value);
  // Names are the system's: any case.
  EXPECT_EQ(expand_environment_strings("%kvx_t_wide%\\a \xc3\xa4.exe"), text + "\\a \xc3\xa4.exe");
  EXPECT_EQ(folder_variable(FolderVariable::ProgramFiles), fs::path(value));
  // A long value is read whole.
  const std::wstring long_value(5000, L'x');
  WideEnv long_env(L"TMP", long_value.c_str());
  EXPECT_EQ(expand_environment_strings("%TMP%"), std::string(5000, 'x'));
  EXPECT_EQ(folder_variable(FolderVariable::Tmp), fs::path(long_value));
  EXPECT_EQ(expand_environment_strings(""), "");
}

}  // namespace
}  // namespace kvx::sys
