/*
 * Checks the German text table, then tr and tr_fmt, which look texts up in it, and last that the
 * program's own sources use only keys of that table. The last part is a small scanner:
 * find_translated_literals looks for calls, uses skip_space and read_literal to decode their first
 * argument, and the test asks german_text for each result. The active language is shared by the
 * whole process, so tests that switch it use the TextsTest fixture; the table and scanner tests do
 * not depend on it.
 */
#include "core/src/texts.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "base/src/utf8.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

// The flag is process-wide: every test leaves English active.
class TextsTest : public ::testing::Test {
 protected:
  // TearDown also runs when a test body stops at a failed ASSERT, so a failure in German does not
  // carry over into later tests.
  void TearDown() override { set_language(Language::English); }
};

size_t count_places(std::string_view text) {
  // The search goes on two characters after each hit, so "{}{}" counts as 2. A place with a format
  // spec, such as "{:>3}", is not counted.
  size_t n = 0;
  for (size_t pos = text.find("{}"); pos != std::string_view::npos; pos = text.find("{}", pos + 2))
    ++n;
  return n;
}

TEST(GermanTable, KeysAreUniqueAndTextsWellFormed) {
  // The set holds views into the table; insert gives false for a key that is already there.
  std::set<std::string_view> keys;
  for (const TextPair& pair : german_table()) {
    SCOPED_TRACE(pair.english);
    EXPECT_TRUE(keys.insert(pair.english).second) << "duplicate key";
    EXPECT_TRUE(is_valid_utf8(pair.english));
    EXPECT_TRUE(is_valid_utf8(pair.german));
    // Both limits are in bytes, not characters: "…" alone takes three. A new key outside 3 to 195
    // bytes needs these limits changed with it.
    EXPECT_GE(pair.english.size(), 3u);
    EXPECT_LE(pair.english.size(), 195u);
    EXPECT_FALSE(pair.german.empty());
    // Arguments are filled in the key's order, so a lost or added place would
    // drop a value or leave "{}" on screen.
    EXPECT_EQ(count_places(pair.german), count_places(pair.english));
    // German quotation marks, not straight ones.
    EXPECT_EQ(pair.german.find('"'), std::string_view::npos);
  }
  // An exact count, so adding or removing a pair means changing this number and, in the next test,
  // the number of distinct German texts.
  EXPECT_EQ(keys.size(), 343u);
}

TEST(GermanTable, OnlyTheKnownGroupsShareAGermanText) {
  // Turns the table round, from German text to its English keys, and keeps the groups with more
  // than one key. Sets of sets make the comparison independent of the table's order.
  std::map<std::string_view, std::set<std::string_view>> by_german;
  for (const TextPair& pair : german_table()) by_german[pair.german].insert(pair.english);
  std::set<std::set<std::string_view>> shared;
  for (const auto& [german, keys] : by_german)
    if (keys.size() > 1) shared.insert(keys);
  const std::set<std::set<std::string_view>> expected{
      {"Check", "Verifying"},
      {"Install", "Installing"},
      {"Uninstall", "Uninstalling"},
      {"Download", "Downloading"},
      {"Version", "Release"},
      {"Get a message when it comes out.", "You get a message when it comes out."},
  };
  EXPECT_EQ(shared, expected);
  // Six groups of two keys each save one text apiece: 343 keys - 6 = 337 German texts.
  EXPECT_EQ(by_german.size(), 337u);

  // The groups above show which keys share a text, not what that text is; these lines pin it down
  // for five of the six.
  EXPECT_EQ(german_text("Check"), "Prüfen");
  EXPECT_EQ(german_text("Installing"), "Installieren");
  EXPECT_EQ(german_text("Uninstalling"), "Deinstallieren");
  EXPECT_EQ(german_text("Downloading"), "Download");
  EXPECT_EQ(german_text("Release"), "Version");
}

TEST(GermanTable, TypographicCharactersAndCaseArePartOfTheKey) {
  struct Case {
    std::string_view english;
    // nullopt means "not a key", which differs from a key whose German text equals the English
    // one, as with "LINK".
    std::optional<std::string_view> german;
  };
  // Most refused entries differ from a key by one detail: a trailing or missing space, the case, a
  // hyphen for the en dash, three dots for the ellipsis.
  const Case cases[] = {
      {"Cancel", "Abbrechen"},
      {"Cancel ", std::nullopt},
      {"cancel", std::nullopt},
      {"Name (A–Z)", "Name (A–Z)"},
      {"Name (A-Z)", std::nullopt},
      {"Loading apps…", "Apps werden geladen…"},
      {"Loading apps...", std::nullopt},
      {"Last checked: {} · via {}", "Zuletzt geprüft: {} · über {}"},
      {"LINK", "LINK"},
      {"Link", "Link"},
      {"Running", "Läuft"},
      {"running", "läuft"},
      {"There is no app \"{}\".", "Es gibt keine App „{}“."},
      {" Restart Windows to finish the installation.",
       " Starte Windows neu, um die Installation abzuschließen."},
      {"Restart Windows to finish the installation.", std::nullopt},
      {"Portainer", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(german_text(c.english), c.german) << c.english;
}

TEST_F(TextsTest, TrFollowsTheActiveLanguageAndReturnsTheGivenTextOtherwise) {
  // Each std::string has its own buffer, so an equal data() pointer proves that the given text
  // itself came back and not an equal copy from the table.
  const std::string not_a_key = "Portainer";
  const std::string key = "Settings";

  set_language(Language::English);
  EXPECT_EQ(tr(key), "Settings");
  EXPECT_EQ(tr(key).data(), key.data()) << "English gives the very text it was given";
  EXPECT_EQ(tr(not_a_key).data(), not_a_key.data());

  set_language(Language::German);
  EXPECT_EQ(tr(key), "Einstellungen");
  EXPECT_EQ(tr(key).data(), german_text(key)->data()) << "German views the table";
  EXPECT_EQ(tr(not_a_key), "Portainer");
  EXPECT_EQ(tr(not_a_key).data(), not_a_key.data());
  EXPECT_EQ(tr("Downloads"), "Downloads");
}

TEST_F(TextsTest, TrFmtFillsThePlacesOfTheChosenText) {
  set_language(Language::English);
  EXPECT_EQ(tr_fmt("Cannot reach {}", "example.org"), "Cannot reach example.org");
  EXPECT_EQ(tr_fmt("{} of {} installed", 2, 5), "2 of 5 installed");

  set_language(Language::German);
  // The German sentence begins with the place that ends the English one; the argument goes where
  // the chosen text has its "{}".
  EXPECT_EQ(tr_fmt("Cannot reach {}", "example.org"), "example.org ist nicht erreichbar");
  EXPECT_EQ(tr_fmt("{} of {} installed", 2, 5), "2 von 5 installiert");
  // A vector fills the places with one element each, giving the same text as separate arguments.
  EXPECT_EQ(tr_fmt("{} of {} installed", std::vector<std::string>{"2", "5"}),
            "2 von 5 installiert");
  EXPECT_EQ(tr_fmt("the installer of {} failed (exit code {})", "Tool", std::uint32_t{1603}),
            "Das Setup von Tool ist fehlgeschlagen (Exit-Code 1603)");
  // A text that is no key is still filled.
  EXPECT_EQ(tr_fmt("{} MB", 12), "12 MB");
}

// --- Every literal given to tr or tr_fmt must be a key ---------------------
//
// A literal that is not in the table silently stays English, so the sources
// are scanned for calls whose first argument is a string literal.

struct FoundLiteral {
  // The decoded value, with escapes resolved and adjacent literals joined, as it has to appear in
  // the table.
  std::string text;
  // Counted from 1, and taken where the name tr stands, which can be above the literal in a
  // wrapped call.
  size_t line = 0;
};

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The -1 for any other character is what ends the digit loop of a \x escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Newlines count as space, so wrapped calls are followed. Gives s.size() when nothing else comes,
// so callers check the bound before they read s[i].
size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// Reads one ordinary string literal starting at the quote s[i], appending its
// value to `out`; gives the index after the closing quote, or npos when the
// literal does not end.
size_t read_literal(std::string_view s, size_t i, std::string& out) {
  // Steps over the opening quote, which the caller has already checked.
  ++i;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\n') return std::string_view::npos;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // Moves from the backslash to the character after it; a backslash at the very end of the text
    // leaves the literal open.
    if (++i >= s.size()) return std::string_view::npos;
    char e = s[i++];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x': {
        // As in C++, \x takes as many hex digits as follow: \xC3 gives 12 * 16 + 3 = 195, stored
        // as one byte.
        unsigned value = 0;
        for (int digit; i < s.size() && (digit = hex_digit(s[i])) >= 0; ++i)
          value = value * 16 + static_cast<unsigned>(digit);
        out += static_cast<char>(value);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // An octal escape has at most three digits, this one and up to two more: \101 goes 1, 8,
          // 65 and gives 'A'.
          unsigned value = static_cast<unsigned>(e - '0');
          for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
            value = value * 8 + static_cast<unsigned>(s[i++] - '0');
          out += static_cast<char>(value);
        } else {
          out += e;  // \" \\ \' \?
        }
    }
  }
  return std::string_view::npos;
}

// Finds tr("...") and tr_fmt("...", ...) whose first argument is one literal
// or several adjacent ones. Names that merely end in "tr" (str, ptr, my_tr)
// are not calls of tr.
std::vector<FoundLiteral> find_translated_literals(std::string_view s) {
  std::vector<FoundLiteral> found;
  // Goes on right after this "tr" rather than after the call, so a tr among the arguments of a
  // tr_fmt is found too.
  for (size_t at = s.find("tr"); at != std::string_view::npos; at = s.find("tr", at + 2)) {
    if (at > 0 && is_identifier_char(s[at - 1])) continue;
    size_t i = at + 2;
    // i is at most s.size() here, so substr cannot throw, even when "tr" ends the text.
    if (s.substr(i, 4) == "_fmt") i += 4;
    i = skip_space(s, i);
    // This drops words that go on after "tr", such as "try", and also tr_fmtx, where an 'x' stands
    // in place of the parenthesis.
    if (i >= s.size() || s[i] != '(') continue;
    i = skip_space(s, i + 1);
    if (i >= s.size() || s[i] != '"') continue;
    std::string text;
    // Every round appends to the same text, as the compiler joins adjacent literals: "Check for "
    // and "updates" become one key.
    while (i < s.size() && s[i] == '"') {
      i = read_literal(s, i, text);
      if (i == std::string_view::npos) break;
      i = skip_space(s, i);
    }
    // Only a literal that is the whole first argument is a key; anything else
    // (a broken literal, an expression) is not checked.
    if (i == std::string_view::npos || i >= s.size() || (s[i] != ')' && s[i] != ',')) continue;
    size_t line = 1 + static_cast<size_t>(std::count(s.begin(), s.begin() + at, '\n'));
    found.push_back({std::move(text), line});
  }
  return found;
}

TEST(TranslatedLiterals, ScannerFindsCallsAndSkipsLookAlikes) {
  const std::string_view sample = R"src(
    auto a = tr("Cancel");
    auto b = kvx::tr_fmt("Cannot reach {}", host);
    auto c = tr( "Check for "
                 "updates" );
    auto d = tr("Say \"hi\" \\ now\t");
    auto e = str("not a call of tr");
    auto f = ptr("nor this");
    auto g = my_tr("nor this");
    auto h = tr_fmtx("nor this");
    auto i = tr(variable);
    auto j = tr_fmt(
        "{} of {} installed", 2, 5);
  )src";
  std::vector<std::pair<std::string, size_t>> got;
  for (const FoundLiteral& f : find_translated_literals(sample)) got.emplace_back(f.text, f.line);
  const std::vector<std::pair<std::string, size_t>> expected{
      {"Cancel", 2},
      {"Cannot reach {}", 3},
      {"Check for updates", 4},
      {"Say \"hi\" \\ now\t", 6},
      {"{} of {} installed", 12},
  };
  EXPECT_EQ(got, expected);
}

TEST(TranslatedLiterals, EveryLiteralInTheSourcesIsAKey) {
  namespace fs = std::filesystem;
  const fs::path root = KVX_SOURCE_DIR;
  // Stops at a wrong root folder, where the loops below would find nothing to complain about.
  ASSERT_TRUE(fs::is_directory(root / "core" / "src")) << root;
  size_t files = 0;
  for (const char* library : {"core", "sys", "ui", "launcher"}) {
    const fs::path src = root / library / "src";
    if (!fs::is_directory(src)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp"))
        continue;
      ++files;
      const std::string source = kvx::testing::read_file(path);
      // EXPECT lets the scan go on, so one run lists every missing key with its place.
      for (const FoundLiteral& found : find_translated_literals(source))
        EXPECT_TRUE(german_text(found.text).has_value())
            << path.string() << ":" << found.line << ": \"" << found.text
            << "\" is not a key of the German table";
    }
  }
  // Without this, a scan that matched no source file would pass.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace kvx
