#include "sys/src/registry.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::ScopedEnv;
using testing::TempDir;

constexpr auto HKCU = RegRoot::CurrentUser;
constexpr auto HKLM = RegRoot::LocalMachine;

class Registry : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv root{"KVX_PLATFORM_ROOT", dir.path().string()};

  std::optional<RegValue> get(RegRoot r, std::string_view key, std::string_view name) {
    auto v = query_value(r, key, name);
    EXPECT_TRUE(v.has_value()) << v.error().chain_text();
    return v ? *v : std::nullopt;
  }
  void set(RegRoot r, std::string_view key, std::string_view name, const RegValue& value) {
    auto ok = set_value(r, key, name, value);
    ASSERT_TRUE(ok.has_value()) << ok.error().chain_text();
  }
  std::vector<std::string> subkeys(RegRoot r, std::string_view key) {
    auto k = open_key(r, key);
    EXPECT_TRUE(k.has_value()) << k.error().chain_text();
    if (!k || !*k) return {};
    return (*k)->subkey_names();
  }
};

TEST(RegValueData, IsKeptInTheSystemsByteForm) {
  EXPECT_EQ(RegValue::sz("Aé").data, std::string("A\0\xE9\0\0\0", 6));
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

TEST_F(Registry, EveryTypeRoundTripsThroughTheFile) {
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
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool";
  for (const auto& [name, value] : values) set(HKCU, key, name, value);
  for (const auto& [name, value] : values) EXPECT_EQ(get(HKCU, key, name), value) << name;
  EXPECT_EQ(get(HKCU, key, "Missing"), std::nullopt);
  EXPECT_EQ(get(HKCU, key + "\\Nope", "Text"), std::nullopt);
  // The other root is a file of its own.
  EXPECT_EQ(get(HKLM, key, "Text"), std::nullopt);

  // The file is readable JSON that keeps each type.
  std::string file = testing::read_file(dir / "registry/HKCU.json");
  EXPECT_THAT(file, ::testing::HasSubstr(R"("type": "REG_DWORD_BIG_ENDIAN")"));
  EXPECT_THAT(file, ::testing::HasSubstr(R"("data": 4294967295)"));
  EXPECT_THAT(file, ::testing::HasSubstr(R"("%ProgramFiles%\\Tool")"));
  EXPECT_FALSE(fs::exists(dir / "registry/HKLM.json"));
}

TEST_F(Registry, NamesIgnoreLetterCaseAndKeepTheirFirstCase) {
  set(HKLM, "Software\\WOW6432Node\\Vendor\\MyApp", "DisplayName", RegValue::sz("first"));
  set(HKLM, "SOFTWARE\\wow6432node\\VENDOR\\myapp", "DISPLAYNAME", RegValue::sz("second"));
  ASSERT_TRUE(create_key(HKLM, "software\\Wow6432Node\\vendor\\Other").has_value());

  EXPECT_THAT(subkeys(HKLM, ""), ElementsAre("Software"));
  EXPECT_THAT(subkeys(HKLM, "SOFTWARE"), ElementsAre("WOW6432Node"));
  // Enumeration orders by name with the case ignored.
  EXPECT_THAT(subkeys(HKLM, "software\\wow6432node\\vendor"), ElementsAre("MyApp", "Other"));

  auto key = open_key(HKLM, "software\\WOW6432NODE\\Vendor\\MYAPP");
  ASSERT_TRUE(key.has_value() && key->has_value());
  EXPECT_EQ((*key)->name(), "MyApp");
  EXPECT_THAT((*key)->value_names(), ElementsAre("DisplayName"));
  EXPECT_EQ((*key)->value("displayname"), RegValue::sz("second"));

  // A snapshot's own look-ups ignore case too.
  auto vendor = open_key(HKLM, "Software");
  ASSERT_TRUE(vendor.has_value() && vendor->has_value());
  auto app = (*vendor)->subkey("wow6432node\\vendor\\myapp");
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->name(), "MyApp");
  EXPECT_FALSE((*vendor)->subkey("wow6432node\\\\vendor").has_value());
}

TEST_F(Registry, DeletesValuesAndWholeTrees) {
  set(HKCU, "Software\\Classes\\kvx", "URL Protocol", RegValue::sz(""));
  set(HKCU, "Software\\Classes\\kvx\\shell\\open\\command", "", RegValue::sz("x"));
  set(HKCU, "Software\\Classes\\other", "", RegValue::sz("y"));

  EXPECT_EQ(delete_value(HKCU, "software\\classes\\KVX", "url protocol"), true);
  EXPECT_EQ(delete_value(HKCU, "Software\\Classes\\kvx", "URL Protocol"), false);
  EXPECT_EQ(delete_value(HKCU, "Software\\Missing", "x"), false);

  EXPECT_EQ(delete_tree(HKCU, "SOFTWARE\\CLASSES\\KVX"), true);
  EXPECT_EQ(delete_tree(HKCU, "Software\\Classes\\kvx"), false);
  EXPECT_THAT(subkeys(HKCU, "Software\\Classes"), ElementsAre("other"));
  EXPECT_EQ(get(HKCU, "Software\\Classes\\other", ""), RegValue::sz("y"));

  auto root = delete_tree(HKCU, "");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().message(), "cannot delete the root key HKCU");
}

TEST_F(Registry, RefusesInvalidPathsNamesAndData) {
  for (std::string_view path : {"\\Software", "Software\\", "Software\\\\Classes", "Bad\xFFName"}) {
    EXPECT_FALSE(set_value(HKCU, path, "v", RegValue::sz("x")).has_value()) << path;
    EXPECT_FALSE(open_key(HKCU, path).has_value()) << path;
  }
  EXPECT_FALSE(create_key(HKCU, std::string(256, 'k')).has_value());
  EXPECT_TRUE(create_key(HKCU, std::string(255, 'k')).has_value());
  std::string deep = "k";
  for (int i = 0; i < 512; ++i) deep += "\\k";
  EXPECT_FALSE(create_key(HKCU, deep).has_value());

  auto bad = set_value(HKCU, "Software", "v", RegValue{RegType::Dword, "\1\2"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid REG_DWORD data: not four bytes");
  EXPECT_EQ(get(HKCU, "Software", "v"), std::nullopt);
}

TEST_F(Registry, ReadingAnEmptyRegistryFindsNothingAndWritesNothing) {
  auto key = open_key(HKCU, "Software");
  ASSERT_TRUE(key.has_value());
  EXPECT_FALSE(key->has_value());
  auto root = open_key(HKCU, "");
  ASSERT_TRUE(root.has_value() && root->has_value());
  EXPECT_TRUE((*root)->subkey_names().empty());
  EXPECT_FALSE(fs::exists(dir / "registry"));
}

TEST_F(Registry, ADamagedFileIsAnErrorAndIsNeverOverwritten) {
  const std::string deep_nesting = [] {
    std::string s = R"({"format": 1, "root": )";
    for (int i = 0; i < 600; ++i) s += R"({"keys": {"k": )";
    s += "{}";
    for (int i = 0; i < 600; ++i) s += "}}";
    return s + "}";
  }();
  const std::string cases[] = {
      "",
      "not json",
      R"({"format": 1, "root": {"keys": {"A": {}})",
      R"({"root": {}})",
      R"({"format": 2, "root": {}})",
      R"([1, 2])",
      R"({"format": 1, "root": {"keys": {"A": {}, "a": {}}}})",
      R"({"format": 1, "root": {"keys": {"A\\B": {}}}})",
      R"({"format": 1, "root": {"values": {"v": {"type": "REG_BINARY", "data": "00"}}}})",
      R"({"format": 1, "root": {"values": {"v": {"type": "REG_DWORD", "data": -1}}}})",
      R"({"format": 1, "root": {"values": {"v": {"type": "REG_DWORD", "data": 4294967296}}}})",
      R"({"format": 1, "root": {"values": {"v": {"type": "REG_SZ", "data": 5}}}})",
      R"({"format": 1, "root": {"values": {"v": {"type": "REG_SZ", "data": "a\u0000b"}}}})",
      R"({"format": 1, "root": {"values": {"v": {"type": "REG_MULTI_SZ", "data": ["a", 1]}}}})",
      R"({"format": 1, "root": {"values": {"v": {"type": "REG_SZ"}}}})",
      R"({"format": 1, "root": {"extra": {}}})",
      deep_nesting,
  };
  fs::path file = dir / "registry/HKLM.json";
  for (const auto& text : cases) {
    testing::write_file(file, text);
    auto key = open_key(HKLM, "Software");
    ASSERT_FALSE(key.has_value()) << text;
    EXPECT_EQ(key.error().message(), "the registry file " + file.string() + " is damaged") << text;
    auto write = set_value(HKLM, "Software", "v", RegValue::sz("x"));
    ASSERT_FALSE(write.has_value()) << text;
    EXPECT_EQ(write.error().message(), "cannot set the value 'v' of HKLM\\Software");
    EXPECT_FALSE(delete_tree(HKLM, "Software").has_value());
    EXPECT_EQ(testing::read_file(file), text);
  }
  // The other root is unaffected.
  set(HKCU, "Software", "v", RegValue::sz("x"));
  EXPECT_EQ(get(HKCU, "Software", "v"), RegValue::sz("x"));
}

TEST_F(Registry, WritersInSeveralProcessesLoseNoWrite) {
  constexpr int kProcesses = 4;
  constexpr int kWrites = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        std::string key = fmt::format("Software\\Shared\\P{}", p);
        if (!set_value(HKCU, key, fmt::format("v{}", i), RegValue::dword(i))) ++failures;
        if (!set_value(HKCU, "Software\\Shared", fmt::format("p{}v{}", p, i), RegValue::sz("x")))
          ++failures;
        if (!open_key(HKCU, "Software\\Shared")) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto shared = open_key(HKCU, "Software\\Shared");
  ASSERT_TRUE(shared.has_value() && shared->has_value());
  EXPECT_EQ((*shared)->subkey_names().size(), size_t{kProcesses});
  EXPECT_EQ((*shared)->value_names().size(), size_t{kProcesses * kWrites});
  for (int p = 0; p < kProcesses; ++p) {
    auto key = (*shared)->subkey(fmt::format("P{}", p));
    ASSERT_TRUE(key.has_value());
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(key->value(fmt::format("V{}", i)), RegValue::dword(i));
  }
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(dir / "registry"))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(RegistryNames, RootsAndTypes) {
  EXPECT_EQ(parse_reg_root("hkcu"), RegRoot::CurrentUser);
  EXPECT_EQ(parse_reg_root("HKEY_LOCAL_MACHINE"), RegRoot::LocalMachine);
  EXPECT_EQ(parse_reg_root("HKCR"), std::nullopt);
  EXPECT_EQ(reg_root_label(RegRoot::LocalMachine), "HKLM");
  for (RegType t :
       {RegType::Sz, RegType::ExpandSz, RegType::MultiSz, RegType::Dword, RegType::DwordBigEndian})
    EXPECT_EQ(parse_reg_type(reg_type_name(t)), t);
  EXPECT_EQ(parse_reg_type("reg_sz"), std::nullopt);
}

}  // namespace
}  // namespace kvx::sys
