// The Linux registry's own file: its JSON form, its locking between
// processes, and a damaged file.
#include "sys/src/registry.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The tests pass these roots straight to the registry calls; each root has its own JSON file under
// registry, named HKCU.json or HKLM.json.
constexpr auto HKCU = RegRoot::CurrentUser;
constexpr auto HKLM = RegRoot::LocalMachine;

class RegistryFile : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay below dir, because its initializer reads dir.path() and members are built in the
  // order they are declared.
  ScopedEnv root{"KVX_PLATFORM_ROOT", dir.path().string()};

  // A failed read and an absent value both come back as nullopt; only the failed read also fails
  // the test, through the EXPECT.
  std::optional<RegValue> get(RegRoot r, std::string_view key, std::string_view name) {
    auto v = query_value(r, key, name);
    EXPECT_TRUE(v.has_value()) << v.error().chain_text();
    return v ? *v : std::nullopt;
  }
  // An ASSERT here leaves only this helper, so after a failed write the calling test still runs
  // on.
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

TEST_F(RegistryFile, IsReadableJsonThatKeepsEachType) {
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool";
  set(HKCU, key, "Path", RegValue::expand_sz("%ProgramFiles%\\Tool"));
  set(HKCU, key, "Number", RegValue::dword(4294967295u));
  set(HKCU, key, "Swapped", RegValue::dword_big_endian(1));
  EXPECT_EQ(get(HKCU, key, "Swapped"), RegValue::dword_big_endian(1));

  // The checks on the text need the exact spacing of the writer, with one space after each colon.
  std::string file = testing::read_file(dir / "registry/HKCU.json");
  EXPECT_THAT(file, ::testing::HasSubstr(R"("type": "REG_DWORD_BIG_ENDIAN")"));
  // 4294967295 is the largest 32-bit value; going through a signed int would have put -1 in the
  // file.
  EXPECT_THAT(file, ::testing::HasSubstr(R"("data": 4294967295)"));
  // The raw string has two backslashes, which is how JSON escapes the single one in the stored
  // value.
  EXPECT_THAT(file, ::testing::HasSubstr(R"("%ProgramFiles%\\Tool")"));
  // The other root is a file of its own.
  EXPECT_FALSE(fs::exists(dir / "registry/HKLM.json"));
}

TEST_F(RegistryFile, ReadingAnEmptyRegistryFindsNothingAndWritesNothing) {
  auto key = open_key(HKCU, "Software");
  ASSERT_TRUE(key.has_value());
  // The outer result says that the read worked, the inner optional that the key exists. A missing
  // key is therefore no error.
  EXPECT_FALSE(key->has_value());
  // The empty path names the root itself, which opens even while it has no file.
  auto root = open_key(HKCU, "");
  ASSERT_TRUE(root.has_value() && root->has_value());
  EXPECT_TRUE((*root)->subkey_names().empty());
  EXPECT_FALSE(fs::exists(dir / "registry"));
}

TEST_F(RegistryFile, ADamagedFileIsAnErrorAndIsNeverOverwritten) {
  // Each of the 600 rounds opens two objects and closes two, so the text is well-formed JSON, 1202
  // objects deep. Only its depth can be the reason to refuse it.
  const std::string deep_nesting = [] {
    std::string s = R"({"format": 1, "root": )";
    for (int i = 0; i < 600; ++i) s += R"({"keys": {"k": )";
    s += "{}";
    for (int i = 0; i < 600; ++i) s += "}}";
    return s + "}";
  }();
  // Some texts are no complete JSON; the others parse but break a rule of the format. Names that
  // differ only in case collide, a name holds no backslash, and the data must suit its type: -1
  // and 4294967296 lie just outside the range of a REG_DWORD.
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
    // A failed write reports the value and key it was for as its outermost message, unlike the
    // read above, which names the file.
    EXPECT_EQ(write.error().message(), "cannot set the value 'v' of HKLM\\Software");
    EXPECT_FALSE(delete_tree(HKLM, "Software").has_value());
    // Compared after the read, the write and the delete, so none of the three may have replaced
    // the damaged text.
    EXPECT_EQ(testing::read_file(file), text);
  }
  // The other root is unaffected.
  set(HKCU, "Software", "v", RegValue::sz("x"));
  EXPECT_EQ(get(HKCU, "Software", "v"), RegValue::sz("x"));
}

// All processes write to the one HKCU.json, so an update made from a stale copy would drop another
// process's values and the counts at the end would fall short.
TEST_F(RegistryFile, WritersInSeveralProcessesLoseNoWrite) {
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
        // Each round writes to a key of the process's own and to one that all share, so both new
        // subkeys and new values in a common key are at stake.
        if (!set_value(HKCU, key, fmt::format("v{}", i), RegValue::dword(i))) ++failures;
        if (!set_value(HKCU, "Software\\Shared", fmt::format("p{}v{}", p, i), RegValue::sz("x")))
          ++failures;
        if (!open_key(HKCU, "Software\\Shared")) ++failures;
      }
      // The child leaves by _exit so that it never returns into gtest or destroys its copy of the
      // fixture. Its failures reach the parent only through the exit status.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first; a child
    // killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto shared = open_key(HKCU, "Software\\Shared");
  ASSERT_TRUE(shared.has_value() && shared->has_value());
  EXPECT_EQ((*shared)->subkey_names().size(), size_t{kProcesses});
  // 4 processes with 15 writes each leave 60 values, since the p{}v{} names never coincide.
  EXPECT_EQ((*shared)->value_names().size(), size_t{kProcesses * kWrites});
  for (int p = 0; p < kProcesses; ++p) {
    auto key = (*shared)->subkey(fmt::format("P{}", p));
    ASSERT_TRUE(key.has_value());
    // The values were written as v0 to v14 and are looked up as V0 to V14, so this also needs
    // names to match without regard to case.
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(key->value(fmt::format("V{}", i)), RegValue::dword(i));
  }
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(dir / "registry"))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
}  // namespace kvx::sys
