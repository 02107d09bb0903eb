/*
 * Checks the rules for file names, relative paths and http addresses with tables of inputs and
 * expected messages. A path is judged as a whole and then piece by piece with the file name rules,
 * so a row can also fix which rule is reported first. Success is compared as the text "ok", which
 * lets accepted and refused inputs share a table. The tests work on text alone and need no files.
 */
#include "core/src/paths_check.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLength = "name is empty or too long";
constexpr const char* kDots = "'.' and '..' are not file names";
constexpr const char* kCharacters = "name contains characters that are not allowed on Windows";
constexpr const char* kEnding = "names must not end with a space or a dot";
constexpr const char* kPathLength = "path is empty or too long";
constexpr const char* kSlashes = "path must be relative and use forward slashes";
constexpr const char* kAddress = "the address must start with http:// or https://";

// One comparison covers both outcomes, and a successful Status is never asked for its error.
std::string message_of(const Status& s) {
  return s ? std::string("ok") : s.error().message();
}

TEST(FileName, RefusedNamesGiveTheFirstFailingRule) {
  const std::string umlaut = "\xc3\xa4";    // ä, two bytes
  const std::string euro = "\xe2\x82\xac";  // €, three bytes
  std::string euros;
  // 67 characters of 3 bytes are one byte over the limit of 200, so the limit counts bytes and not
  // characters.
  for (int i = 0; i < 67; ++i) euros += euro;  // 201 bytes
  // The ending is checked before the reserved names, so "nul." gets the message for the ending. A
  // reserved name is found without regard to case in the part before the first dot: "aux.tar.gz"
  // is refused for its "aux", and the message quotes the full name as given.
  struct Case {
    std::string name, message;
  } cases[] = {
      {"", kLength},
      {std::string(201, 'a'), kLength},
      {euros, kLength},
      {".", kDots},
      {"..", kDots},
      {"...", kEnding},
      {"a|b", kCharacters},
      {"a\tb", kCharacters},
      {"what?", kCharacters},
      {"a<b", kCharacters},
      {"a>b", kCharacters},
      {"C:", kCharacters},
      {"say\"hi\"", kCharacters},
      {"a/b", kCharacters},
      {"a\\b", kCharacters},
      {"star*", kCharacters},
      {std::string("nul\0byte", 8), kCharacters},
      {"del\x7f", kCharacters},
      {"c1\xc2\x85", kCharacters},        // U+0085, a C1 control character
      {"bad\xff" + umlaut, kCharacters},  // not UTF-8
      {"ends with space ", kEnding},
      {"ends.with.dot.", kEnding},
      {"..a.", kEnding},
      {"AUX", "'AUX' is a reserved name on Windows"},
      {"aux.tar.gz", "'aux.tar.gz' is a reserved name on Windows"},
      {"con.txt", "'con.txt' is a reserved name on Windows"},
      {"Prn", "'Prn' is a reserved name on Windows"},
      {"nul.", kEnding},
      {"com1", "'com1' is a reserved name on Windows"},
      {"LPT9.log", "'LPT9.log' is a reserved name on Windows"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(validate_file_name(c.name)), c.message) << c.name;
}

TEST(FileName, AcceptedNames) {
  std::string threes;
  // With "ab" behind them these make exactly 200 bytes, the longest name allowed.
  for (int i = 0; i < 66; ++i) threes += "\xe2\x82\xac";  // 198 bytes
  // Several names sit just beside the reserved ones: the ports count from 1 to 9, so COM0 and
  // COM10 pass. ".nul" has nothing before its first dot, and "con x.txt" has "con x" there.
  for (const std::string& name : {
           std::string(200, 'a'),
           threes + "ab",
           std::string("setup-1.2.3.exe"),
           std::string(".env"),
           std::string(".nul"),
           std::string("auxiliary.txt"),
           std::string("COM10"),
           std::string("COM0"),
           std::string("LPT0.txt"),
           std::string("CON2"),
           std::string("con x.txt"),
           std::string("Gr\xc3\xb6\xc3\x9f"
                       "e \xc3\xa4nderung.md"),
           std::string("a b.c d"),
           std::string("x..y"),
       })
    EXPECT_EQ(message_of(validate_file_name(name)), "ok") << name;
}

TEST(RelativePath, Table) {
  // The whole path is checked first: 1 to 400 bytes, no slash at the start and no backslash. 199 +
  // 1 + 200 bytes are 400 and pass; "../" with 398 letters has 401 and is too long. Then each
  // piece must be a valid file name, so a slash at the end fails for the empty piece after it, and
  // "C:/Windows/x" fails for its colon.
  struct Case {
    std::string path, message;
  } cases[] = {
      {"docker/compose.yml", "ok"},
      {"a/b/c.txt", "ok"},
      {".env", "ok"},
      {"config/.env.example", "ok"},
      {"", kPathLength},
      {std::string(401, 'a'), kPathLength},
      // Too long is found before the bad pieces.
      {"../" + std::string(398, 'a'), kPathLength},
      {std::string(199, 'a') + "/" + std::string(200, 'b'), "ok"},
      {"/etc/passwd", kSlashes},
      {"a\\b", kSlashes},
      {"..\\..\\x", kSlashes},
      {"\\\\server\\share", kSlashes},
      {"..", kDots},
      {"../x", kDots},
      {"a/../../b", kDots},
      {"a/./b", kDots},
      {"a/", kLength},
      {"a//b", kLength},
      {"C:/Windows/x", kCharacters},
      {"C:x", kCharacters},
      {"a/b:stream", kCharacters},
      {"a/NUL", "'NUL' is a reserved name on Windows"},
      {"lpt1.txt/a", "'lpt1.txt' is a reserved name on Windows"},
      {"a./b", kEnding},
      {"a/b ", kEnding},
      {"a\x01/b", kCharacters},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(validate_relative_path(c.path)), c.message) << c.path;
}

TEST(RelativePath, JoinAppendsEachPieceAsOneComponent) {
  const fs::path base = "/data/docker/app";
  EXPECT_EQ(join_relative_path(base, "compose.yml"), fs::path("/data/docker/app/compose.yml"));
  EXPECT_EQ(join_relative_path(base, "config/a b/.env"),
            fs::path("/data/docker/app/config/a b/.env"));
  const fs::path joined = join_relative_path("rel", "x/y/z.txt");
  std::vector<std::string> parts;
  for (const auto& p : joined) parts.push_back(p.string());
  EXPECT_EQ(parts, (std::vector<std::string>{"rel", "x", "y", "z.txt"}));
  // The pieces are the record's UTF-8 text on every system.
  EXPECT_EQ(join_relative_path(base, "Gr\u00fc\u00dfe/\u00e9t\u00e9 \u65e5.txt"),
            base / fs::path(u8"Gr\u00fc\u00dfe") / fs::path(u8"\u00e9t\u00e9 \u65e5.txt"));
}

TEST(HttpAddress, Table) {
  struct Case {
    std::string address;
    bool ok;
  } cases[] = {
      {"https://nas.local:9443", true},
      {"  https://nas.local:9443  ", true},
      {"\t\xe3\x80\x80http://192.168.1.5:2375/\n", true},  // ideographic space trimmed
      {"http://h", true},
      {"https://" + std::string(292, 'a'), true},   // 300 bytes
      {"https://" + std::string(293, 'a'), false},  // 301 bytes
      {"https://", false},
      {"  http://  ", false},
      {"", false},
      {"ftp://server", false},
      {"HTTPS://server", false},
      {"Http://server", false},
      {"https:/server", false},
      {"server:9443", false},
      {"https://nas local:9443", false},
      {"https://nas\tlocal", false},
      {"https://nas\xc2\xa0local", false},  // no-break space
      {"https://nas\xe3\x80\x80local", false},
      {"https://nas\x0blocal", false},
      {"https://nas\x7f", false},
      {"https://nas\xc2\x9f", false},
      {"https://nas\xff", false},
  };
  // The refusals share one message, so a row needs only yes or no.
  for (const auto& c : cases)
    EXPECT_EQ(message_of(check_http_address(c.address)), c.ok ? "ok" : kAddress) << c.address;
}

}  // namespace
}  // namespace kvx
