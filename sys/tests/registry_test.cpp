/*
 * Exercises the registry calls from value bytes up to whole key trees. A RegValue is built by a
 * factory, written with set_value, and read back through query_value or through the copy open_key
 * returns. The fixture's helpers turn an error result into a test failure with its text, so test
 * bodies compare plain values. Tests that need no stored key use plain TEST and run without a
 * sandbox.
 */
#include "sys/src/registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sys/tests/registry_sandbox.hpp"

namespace kvx::sys {
namespace {

using ::testing::ElementsAre;

constexpr auto HKCU = RegRoot::CurrentUser;
constexpr auto HKLM = RegRoot::LocalMachine;

// Every test writes below a key of its own (registry_sandbox.hpp).
class Registry : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no test sees keys left by another.
  RegistrySandbox sandbox;
  std::string k(std::string_view sub = {}) const { return sandbox.key(sub); }

  // Separates two outcomes: an error fails the test, while a value that does not exist is a
  // success holding nullopt.
  std::optional<RegValue> get(RegRoot r, std::string_view key, std::string_view name) {
    auto v = query_value(r, key, name);
    EXPECT_TRUE(v.has_value()) << v.error().chain_text();
    return v ? *v : std::nullopt;
  }
  // ASSERT_TRUE leaves only this helper, so the calling test goes on after a failed write.
  void set(RegRoot r, std::string_view key, std::string_view name, const RegValue& value) {
    auto ok = set_value(r, key, name, value);
    ASSERT_TRUE(ok.has_value()) << ok.error().chain_text();
  }
  // A missing key gives an empty list without a failure of its own; the caller's ElementsAre has
  // to notice it.
  std::vector<std::string> subkeys(RegRoot r, std::string_view key) {
    auto k = open_key(r, key);
    EXPECT_TRUE(k.has_value()) << k.error().chain_text();
    if (!k || !*k) return {};
    return (*k)->subkey_names();
  }
};

TEST(RegValueData, IsKeptInTheSystemsByteForm) {
  // Two little-endian UTF-16 units and a two-byte NUL make six bytes. The explicit length keeps
  // the string from ending at its first zero byte.
  EXPECT_EQ(RegValue::sz("Aé").data, std::string("A\0\xE9\0\0\0", 6));
  // Each item ends with a NUL unit and one more ends the list: 4 + 4 + 2 = 10 bytes.
  EXPECT_EQ(RegValue::multi_sz({"a", "b"}).data, std::string("a\0\0\0b\0\0\0\0\0", 10));
  EXPECT_EQ(RegValue::multi_sz({}).data, std::string("\0\0", 2));
  EXPECT_EQ(RegValue::dword(0x01020304).data, "\x04\x03\x02\x01");
  EXPECT_EQ(RegValue::dword_big_endian(0x01020304).data, "\x01\x02\x03\x04");
  // A character outside the basic plane is a surrogate pair; a malformed
  // UTF-8 byte becomes U+FFFD.
  EXPECT_EQ(RegValue::sz("\xF0\x9F\x8E\x89").data, std::string("\x3C\xD8\x89\xDF\0\0", 6));
  EXPECT_EQ(RegValue::sz("\xFF").data, std::string("\xFD\xFF\0\0", 4));
}

TEST(RegValueData, DecodingRefusesWhatTheSystemWouldNotWrite) {
  struct Case {
    RegValue value;
    const char* error;
  };
  // Each entry breaks one rule. "a" is one byte, half a UTF-16 unit; "a\0\0\0" as a multi-text
  // closes its item but not the list; \0\xD8 is the high surrogate D800 with no partner. The last
  // entry shows that sz() itself accepts an inner NUL and that decoding refuses it.
  const Case cases[] = {
      {{RegType::Dword, std::string("\1\0\0", 3)}, "invalid REG_DWORD data: not four bytes"},
      {{RegType::DwordBigEndian, std::string(5, '\0')},
       "invalid REG_DWORD_BIG_ENDIAN data: not four bytes"},
      {{RegType::Sz, "a"}, "invalid REG_SZ data: not a UTF-16 text"},
      {{RegType::Sz, std::string("a\0", 2)}, "invalid REG_SZ data: no terminating NUL"},
      {{RegType::ExpandSz, std::string("a\0\0\0b\0\0\0", 8)},
       "invalid REG_EXPAND_SZ data: a NUL inside the text"},
      {{RegType::Sz, std::string("\0\xD8\0\0", 4)}, "invalid REG_SZ data: an unpaired surrogate"},
      {{RegType::MultiSz, std::string("a\0", 2)}, "invalid REG_MULTI_SZ data: no terminating NUL"},
      {{RegType::MultiSz, std::string("a\0\0\0", 4)},
       "invalid REG_MULTI_SZ data: no terminating NUL"},
      {RegValue::sz(std::string("a\0b", 3)), "invalid REG_SZ data: a NUL inside the text"},
  };
  for (const auto& c : cases) {
    auto d = decode_reg_value(c.value);
    ASSERT_FALSE(d.has_value()) << c.error;
    EXPECT_EQ(d.error().message(), c.error);
  }
  // A multi-text keeps its empty items.
  auto d = decode_reg_value(RegValue::multi_sz({"a", "", "b"}));
  ASSERT_TRUE(d.has_value());
  EXPECT_THAT(std::get<std::vector<std::string>>(*d), ElementsAre("a", "", "b"));
}

TEST_F(Registry, EveryTypeRoundTrips) {
  // The empty name is the key's default value. Keep "Text" second, since values[1] is compared
  // below.
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"", RegValue::sz("the default value")},
      {"Text", RegValue::sz("Grüße \"quoted\" \\ back\\slash \xF0\x9F\x8E\x89")},
      {"Empty", RegValue::sz("")},
      {"Path", RegValue::expand_sz("%ProgramFiles%\\Tool")},
      {"List", RegValue::multi_sz({"one", "", "three"})},
      {"NoItems", RegValue::multi_sz({})},
      {"Number", RegValue::dword(4294967295u)},
      {"Zero", RegValue::dword(0)},
      {"Swapped", RegValue::dword_big_endian(1)},
  };
  const std::string key = k("Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool");
  // No key was created beforehand, so the first write must also make every missing key along the
  // path.
  for (const auto& [name, value] : values) set(HKCU, key, name, value);
  for (const auto& [name, value] : values) EXPECT_EQ(get(HKCU, key, name), value) << name;
  EXPECT_EQ(get(HKCU, key, "Missing"), std::nullopt);
  EXPECT_EQ(get(HKCU, key + "\\Nope", "Text"), std::nullopt);
  // The other root holds none of it.
  EXPECT_EQ(get(HKLM, key, "Text"), std::nullopt);

  // A copy of the key holds the same values, ordered by name.
  auto copy = open_key(HKCU, key);
  ASSERT_TRUE(copy.has_value() && copy->has_value());
  // The names were written in another order, so this checks the sorting; the empty name comes
  // first.
  EXPECT_THAT((*copy)->value_names(), ElementsAre("", "Empty", "List", "NoItems", "Number", "Path",
                                                  "Swapped", "Text", "Zero"));
  for (const auto& [name, value] : values) EXPECT_EQ((*copy)->value(name), value) << name;
  // It stays as it was taken.
  set(HKCU, key, "Text", RegValue::sz("changed"));
  EXPECT_EQ((*copy)->value("Text"), values[1].second);

  // A key that does not exist is no error: the outer result succeeds and the inner optional is
  // empty.
  auto missing = open_key(HKCU, k("Nothing"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(Registry, NamesIgnoreLetterCaseAndKeepTheirFirstCase) {
  set(HKCU, k("Software\\WOW6432Node\\Vendor\\MyApp"), "DisplayName", RegValue::sz("first"));
  set(HKCU, k("SOFTWARE\\wow6432node\\VENDOR\\myapp"), "DISPLAYNAME", RegValue::sz("second"));
  // The third spelling of the path must reach the existing keys; otherwise the lists below would
  // show a second branch.
  ASSERT_TRUE(create_key(HKCU, k("software\\Wow6432Node\\vendor\\Other")).has_value());

  EXPECT_THAT(subkeys(HKCU, k()), ElementsAre("Software"));
  EXPECT_THAT(subkeys(HKCU, k("SOFTWARE")), ElementsAre("WOW6432Node"));
  // Enumeration orders by name with the case ignored.
  EXPECT_THAT(subkeys(HKCU, k("software\\wow6432node\\vendor")), ElementsAre("MyApp", "Other"));

  auto key = open_key(HKCU, k("software\\WOW6432NODE\\Vendor\\MYAPP"));
  ASSERT_TRUE(key.has_value() && key->has_value());
  EXPECT_EQ((*key)->name(), "MyApp");
  // The second write replaced the data but not the spelling of the name, so one value remains.
  EXPECT_THAT((*key)->value_names(), ElementsAre("DisplayName"));
  EXPECT_EQ((*key)->value("displayname"), RegValue::sz("second"));

  // A copy's own look-ups ignore case too.
  auto vendor = open_key(HKCU, k("Software"));
  ASSERT_TRUE(vendor.has_value() && vendor->has_value());
  auto app = (*vendor)->subkey("wow6432node\\vendor\\myapp");
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->name(), "MyApp");
  // A doubled backslash leaves an empty part in the path, which matches no subkey.
  EXPECT_FALSE((*vendor)->subkey("wow6432node\\\\vendor").has_value());
}

TEST_F(Registry, DeletesValuesAndWholeTrees) {
  set(HKCU, k("Classes\\kvx"), "URL Protocol", RegValue::sz(""));
  set(HKCU, k("Classes\\kvx\\shell\\open\\command"), "", RegValue::sz("x"));
  set(HKCU, k("Classes\\other"), "", RegValue::sz("y"));

  // True means something was removed. A missing value and a missing key both give false, not an
  // error.
  EXPECT_EQ(delete_value(HKCU, k("classes\\KVX"), "url protocol"), true);
  EXPECT_EQ(delete_value(HKCU, k("Classes\\kvx"), "URL Protocol"), false);
  EXPECT_EQ(delete_value(HKCU, k("Missing"), "x"), false);

  // The key still holds shell\open\command, so this must remove the subkeys with it and leave its
  // sibling "other" alone.
  EXPECT_EQ(delete_tree(HKCU, k("CLASSES\\KVX")), true);
  EXPECT_EQ(delete_tree(HKCU, k("Classes\\kvx")), false);
  EXPECT_THAT(subkeys(HKCU, k("Classes")), ElementsAre("other"));
  EXPECT_EQ(get(HKCU, k("Classes\\other"), ""), RegValue::sz("y"));

  // An empty path means the root itself, which must be refused before anything is deleted.
  auto root = delete_tree(HKCU, "");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().message(), "cannot delete the root key HKCU");
}

TEST_F(Registry, RefusesInvalidPathsNamesAndData) {
  // Backslashes at either end or right after the sandbox key, and a byte that is not UTF-8.
  // Opening such a path is an error, unlike opening a well-formed path that does not exist.
  for (const std::string& path : {"\\" + k(), k() + "\\", k("\\Classes"), k("Bad\xFFName")}) {
    EXPECT_FALSE(set_value(HKCU, path, "v", RegValue::sz("x")).has_value()) << path;
    EXPECT_FALSE(open_key(HKCU, path).has_value()) << path;
  }
  // The longest key name allowed has 255 characters; both sides of the limit are tried.
  EXPECT_FALSE(create_key(HKCU, k(std::string(256, 'k'))).has_value());
  EXPECT_TRUE(create_key(HKCU, k(std::string(255, 'k'))).has_value());
  std::string deep = "k";
  // The first "k" and 512 more make 513 levels below the sandbox key.
  for (int i = 0; i < 512; ++i) deep += "\\k";
  EXPECT_FALSE(create_key(HKCU, k(deep)).has_value());
  // Only the 255-character key exists, so the refused deep path did not leave its upper levels
  // behind.
  EXPECT_THAT(subkeys(HKCU, k()), ElementsAre(std::string(255, 'k')));

  // set_value checks the data before storing it, with the same message decoding gives, and the
  // value stays absent.
  auto bad = set_value(HKCU, k(), "v", RegValue{RegType::Dword, "\1\2"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid REG_DWORD data: not four bytes");
  EXPECT_EQ(get(HKCU, k(), "v"), std::nullopt);
}

TEST(RegistryNames, RootsAndTypes) {
  EXPECT_EQ(parse_reg_root("hkcu"), RegRoot::CurrentUser);
  EXPECT_EQ(parse_reg_root("HKEY_LOCAL_MACHINE"), RegRoot::LocalMachine);
  // Only some root names are known; others give nullopt.
  EXPECT_EQ(parse_reg_root("HKCR"), std::nullopt);
  EXPECT_EQ(reg_root_label(RegRoot::LocalMachine), "HKLM");
  for (RegType t :
       {RegType::Sz, RegType::ExpandSz, RegType::MultiSz, RegType::Dword, RegType::DwordBigEndian})
    EXPECT_EQ(parse_reg_type(reg_type_name(t)), t);
  // Type names must match in case, unlike root names.
  EXPECT_EQ(parse_reg_type("reg_sz"), std::nullopt);
}

}  // namespace
}  // namespace kvx::sys
