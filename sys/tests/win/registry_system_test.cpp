// The Windows registry back end against the system's registry itself:
// what it writes is what the system's own functions read, and what other
// programs wrote is read in the registry interface's form.
#include <string>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sys/src/registry.hpp"
#include "sys/src/win/wide.hpp"
#include "sys/tests/registry_sandbox.hpp"

namespace kvx::sys {
namespace {

using ::testing::ElementsAre;
constexpr auto HKCU = RegRoot::CurrentUser;

// Each test gets a fixture object of its own, and with it a fresh sandbox key that goes when the
// test ends.
class SystemRegistry : public ::testing::Test {
 protected:
  // Writes a value with the system's own function, as another program would.
  void raw_set(const std::string& name, DWORD type, const std::string& bytes) {
    HKEY key = nullptr;
    // Creates the key or opens the one already there, so several calls in one test fill the same
    // key. A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win::wide(sandbox.key()).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is exactly that of the given bytes and no NUL is added, which lets a test store
    // texts that are unterminated or cut inside a character.
    EXPECT_EQ(RegSetValueExW(key, win::wide(name).c_str(), 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  RegistrySandbox sandbox;
};

TEST_F(SystemRegistry, WritesWhatTheSystemReadsBack) {
  const std::string key = sandbox.key("Uninstall\\Tool");
  ASSERT_TRUE(set_value(HKCU, key, "DisplayName",
                        RegValue::sz("Gr\xc3\xbc\xc3\x9f"
                                     "e")));
  ASSERT_TRUE(set_value(HKCU, key, "Path", RegValue::expand_sz("%ProgramFiles%\\Tool")));
  ASSERT_TRUE(set_value(HKCU, key, "Size", RegValue::dword(0x01020304)));

  wchar_t text[64];
  DWORD size = sizeof text;
  // The name was written as "DisplayName"; the lookup in lower case still finds it.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, win::wide(key).c_str(), L"displayname", RRF_RT_REG_SZ,
                         nullptr, text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), L"Gr\u00fc\u00dfe");
  // An expandable text is kept as written, not expanded.
  DWORD type = 0;
  // The size is in bytes and goes both ways: each call replaces the room with the length read, so
  // it is set again before the next.
  size = sizeof text;
  // Without RRF_NOEXPAND the system would expand %ProgramFiles% before the test sees it.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, win::wide(key).c_str(), L"Path",
                         RRF_RT_ANY | RRF_NOEXPAND, &type, text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD{REG_EXPAND_SZ});
  EXPECT_EQ(std::wstring(text), L"%ProgramFiles%\\Tool");
  DWORD number = 0;
  size = sizeof number;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, win::wide(key).c_str(), L"Size", RRF_RT_REG_DWORD,
                         nullptr, &number, &size),
            ERROR_SUCCESS);
  // Four different bytes show a wrong byte order, which would read as 0x04030201.
  EXPECT_EQ(number, 0x01020304u);

  // Deletes the parent of the key that holds the values, so the check below shows that subkeys go
  // too.
  ASSERT_EQ(delete_tree(HKCU, sandbox.key("Uninstall")), true);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, win::wide(key).c_str(), 0, KEY_READ, &gone),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(SystemRegistry, ReadsOtherProgramsValuesInTheInterfacesForm) {
  using namespace std::string_literals;
  // Texts without their terminating NULs, which the system accepts.
  raw_set("Unterminated", REG_SZ, "a\0b\0"s);
  // In UTF-16 these six bytes are "a", a NUL and "b": neither the last text nor the list is
  // terminated.
  raw_set("CutList", REG_MULTI_SZ, "a\0\0\0b\0"s);
  // Three bytes are one whole character and half of another; the half is dropped and "x" remains.
  raw_set("Odd", REG_EXPAND_SZ, "x\0y"s);
  // Types the interface does not have, and a number of the wrong size.
  raw_set("Binary", REG_BINARY, "\1\2"s);
  raw_set("Quad", REG_QWORD, std::string(8, '\1'));
  // Two bytes where a REG_DWORD has four.
  raw_set("ShortNumber", REG_DWORD, "\1\2"s);

  EXPECT_EQ(query_value(HKCU, sandbox.key(), "Unterminated").value(), RegValue::sz("ab"));
  EXPECT_EQ(query_value(HKCU, sandbox.key(), "CutList").value(), RegValue::multi_sz({"a", "b"}));
  EXPECT_EQ(query_value(HKCU, sandbox.key(), "Odd").value(), RegValue::expand_sz("x"));
  // The outer value() shows that the read itself succeeded: such a value counts as absent, not as
  // an error.
  for (const char* name : {"Binary", "Quad", "ShortNumber"})
    EXPECT_EQ(query_value(HKCU, sandbox.key(), name).value(), std::nullopt) << name;

  auto copy = open_key(HKCU, sandbox.key());
  ASSERT_TRUE(copy.has_value() && copy->has_value());
  // ElementsAre compares the order too: the names come sorted, not as written, and without the
  // three values that have no form here.
  EXPECT_THAT((*copy)->value_names(), ElementsAre("CutList", "Odd", "Unterminated"));
  for (const auto& name : (*copy)->value_names())
    EXPECT_TRUE(decode_reg_value(*(*copy)->value(name)).has_value()) << name;
}

TEST_F(SystemRegistry, LetterCaseIsIgnoredBeyondAsciiAsTheSystemDoes) {
  // The key is "Ärger" and the value "Öl"; the lookups below use "ä" and "ö", which folding only
  // ASCII letters would not match.
  ASSERT_TRUE(set_value(HKCU, sandbox.key("\xc3\x84rger"), "\xc3\x96l", RegValue::dword(1)));
  auto key = open_key(HKCU, sandbox.key("\xc3\xa4rger"));
  ASSERT_TRUE(key.has_value() && key->has_value());
  // The name comes back as the key was created, not as it was asked for.
  EXPECT_EQ((*key)->name(), "\xc3\x84rger");
  EXPECT_EQ(query_value(HKCU, sandbox.key("\xc3\xa4RGER"), "\xc3\xb6L").value(),
            RegValue::dword(1));
  EXPECT_EQ(delete_value(HKCU, sandbox.key("\xc3\xa4rger"), "\xc3\xb6l"), true);
}

TEST_F(SystemRegistry, ANulInAValueNameIsRefused) {
  using namespace std::string_literals;
  auto r = set_value(HKCU, sandbox.key(), "a\0b"s, RegValue::sz("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "a value name contains a NUL");
  // A name cut at its NUL would have been stored as "a".
  EXPECT_EQ(query_value(HKCU, sandbox.key(), "a").value(), std::nullopt);
}

}  // namespace
}  // namespace kvx::sys
