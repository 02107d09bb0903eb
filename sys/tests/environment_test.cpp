/*
 * Checks the expansion of %NAME% references and the lookup of folder variables against values that
 * the tests put into the environment with ScopedEnv.
 */
#include "sys/src/environment.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

TEST(EnvironmentStrings, ReferencesAreExpandedOnlyWhenSet) {
  testing::ScopedEnv a("KVX_T_APPS", "/opt/apps"), b("KVX_T_UNSET", std::nullopt);
  // An unset name, an empty pair and a lone percent sign stay as typed. A set value is inserted
  // unchanged, so /opt/apps keeps its slashes beside the backslash.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%KVX_T_APPS%\\tool.exe", "/opt/apps\\tool.exe"},
      {"%KVX_T_UNSET%\\x", "%KVX_T_UNSET%\\x"},
      {"%%", "%%"},
      {"no references", "no references"},
      {"trailing %", "trailing %"},
  };
  for (const auto& t : cases) EXPECT_EQ(expand_environment_strings(t.in), t.out) << t.in;
}

TEST(FolderVariables, EachReadsItsWindowsNameAndEmptyIsUnset) {
  using V = FolderVariable;
  const std::pair<V, const char*> variables[] = {
      {V::ProgramFiles, "ProgramFiles"},
      {V::ProgramFilesX86, "ProgramFiles(x86)"},
      {V::ProgramW6432, "ProgramW6432"},
      {V::CommonProgramFiles, "CommonProgramFiles"},
      {V::CommonProgramFilesX86, "CommonProgramFiles(x86)"},
      {V::CommonProgramW6432, "CommonProgramW6432"},
      {V::ProgramData, "ProgramData"},
      {V::AllUsersProfile, "ALLUSERSPROFILE"},
      {V::Public, "PUBLIC"},
      {V::UserProfile, "USERPROFILE"},
      {V::AppData, "APPDATA"},
      {V::LocalAppData, "LOCALAPPDATA"},
      {V::Temp, "TEMP"},
      {V::Tmp, "TMP"},
      {V::SystemRoot, "SystemRoot"},
  };
  for (const auto& [variable, name] : variables) {
    {
      // The value is built from the name, C:\TEMP for Temp and C:\TMP for Tmp, so a lookup that
      // read the wrong variable would give another path.
      testing::ScopedEnv set(name, std::string("C:\\") + name);
      EXPECT_EQ(folder_variable(variable), std::filesystem::path(std::string("C:\\") + name))
          << name;
    }
    // A variable that is set but empty gives nullopt and not an empty path.
    testing::ScopedEnv empty(name, "");
    EXPECT_EQ(folder_variable(variable), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace kvx::sys
