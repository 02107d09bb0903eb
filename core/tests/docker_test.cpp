/*
 * Follows env files from template to finished text: keys are classified, lines parsed, variables
 * collected with their help, and values quoted and put back into the template. Shell quoting and
 * random secrets are tested beside it. The secret tests replace the random source through
 * sys::ScopedRandomSource, each in its own block so that only one substitute is active at a time.
 * Of these sources only late_source keeps state, the counter late_calls, which its test resets
 * before use.
 */
#include "core/src/docker.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "sys/src/random.hpp"

namespace kvx {
namespace {

TEST(EnvKind, FromTheWholeWordsOfTheKey) {
  // Keys are split at underscores and compared without regard to case. A secret word wins over a
  // port word, so "PORT_KEY" is a secret. Plurals and words that merely contain a match, such as
  // "PASSPORT", stay Other, while "APIKEY" counts as a word of its own.
  const std::pair<const char*, EnvKind> cases[] = {
      {"DB_PASSWORD", EnvKind::Secret},
      {"api_key", EnvKind::Secret},
      {"JWT_SECRET_KEY", EnvKind::Secret},
      {"PORT_KEY", EnvKind::Secret},
      {"ADMIN_PWD", EnvKind::Secret},
      {"Salt", EnvKind::Secret},
      {"APIKEY", EnvKind::Secret},
      {"GITHUB_TOKEN", EnvKind::Secret},
      {"HTTP_PORT", EnvKind::Port},
      {"port", EnvKind::Port},
      {"PASSWORDS", EnvKind::Other},
      {"KEYS", EnvKind::Other},
      {"PASSPORT", EnvKind::Other},
      {"DB_HOST", EnvKind::Other},
      {"_", EnvKind::Other},
      {"TOKEN_", EnvKind::Secret},
  };
  for (const auto& [key, kind] : cases) EXPECT_EQ(env_kind(key), kind) << key;
}

TEST(EnvLines, ActiveAndCommentedOutForms) {
  struct Case {
    const char* text;
    bool commented;  // parse_commented_env_line instead of parse_env_line
    std::optional<EnvAssignment> expected;
  };
  // The value is what follows the first "=", trimmed, so "export A = x=y " gives "x=y". The
  // commented-out form gets the text after the "#" and accepts upper-case keys only; otherwise
  // prose such as "Set the mode=fast" could turn into a variable.
  const Case cases[] = {
      {"A=1", false, EnvAssignment{"A", "1"}},
      {"export A = x=y ", false, EnvAssignment{"A", "x=y"}},
      {"export\tA=1", false, std::nullopt},  // only "export " with one blank is skipped
      {"exportA=1", false, EnvAssignment{"exportA", "1"}},
      {"db_user=x", false, EnvAssignment{"db_user", "x"}},
      {"_X=", false, EnvAssignment{"_X", ""}},
      {"1KEY=x", false, std::nullopt},
      {"MY-KEY=x", false, std::nullopt},
      {"=x", false, std::nullopt},
      {"NOEQUALS", false, std::nullopt},
      {"K\xC3\xA9Y=x", false, std::nullopt},
      {" DB_USER=x", true, EnvAssignment{"DB_USER", "x"}},
      {"export DB_USER=x", true, EnvAssignment{"DB_USER", "x"}},
      {" db_user=x", true, std::nullopt},
      {" Set the mode=fast", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = c.commented ? parse_commented_env_line(c.text) : parse_env_line(c.text);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(EnvTemplate, HelpIsTheCommentBlockDirectlyAbove) {
  // The blank line after "# third" discards the three comments above it, so the help of APP_PORT
  // begins with the comment directly over it, without the surrounding blanks. LAST shows that a
  // final line without a line feed is read too.
  auto vars = read_env_template(
      "# first\n# second\n# third\n\n#  Port of the web page  \nAPP_PORT=8080\n"
      "# about a broken line\n1KEY=x\nNEXT=1\n# lower_case=x\n#\nLAST=2");
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(vars[0].key, "APP_PORT");
  EXPECT_EQ(vars[0].value, "8080");
  EXPECT_EQ(vars[0].help, "Port of the web page");
  EXPECT_EQ(vars[0].kind, EnvKind::Port);
  EXPECT_FALSE(vars[0].optional);
  EXPECT_EQ(vars[1].key, "NEXT");
  EXPECT_EQ(vars[1].help, "");  // the line that is no variable cleared it
  EXPECT_EQ(vars[2].key, "LAST");
  EXPECT_EQ(vars[2].help,
            "lower_case=x");  // a plain comment; the empty "#" adds nothing at the end
}

TEST(EnvTemplate, ValuesLoseTheirQuoting) {
  // Outside quotes a "#" starts a comment only after a blank: "db # the host" gives "db", but
  // "db#1" stays whole. Double quotes resolve escaped quotes, dollars and backslashes. Text after
  // the closing quote is dropped, so 'it''s' gives "it". A quote that is never closed is kept as
  // an ordinary character.
  const std::pair<const char*, const char*> cases[] = {
      {"export SECRET_KEY='a b'", "a b"},
      {"V=db # the host", "db"},
      {"V=db#1", "db#1"},
      {R"(V="say \"hi\"")", R"(say "hi")"},
      {R"(V="cost \$5 \\ done" # note)", R"(cost $5 \ done)"},
      {R"(V="a\\" tail")", R"(a\)"},  // the escaped backslash does not escape the quote
      {R"(V="open)", R"("open)"},
      {"V='open", "'open"},
      {"V='it''s'", "it"},
      {"V=\"\"", ""},
      {"V='#x' # c", "#x"},
      {"V=\"", "\""},
      {"V=", ""},
  };
  for (const auto& [line, value] : cases) {
    auto vars = read_env_template(line);
    ASSERT_EQ(vars.size(), 1u) << line;
    EXPECT_EQ(vars[0].value, value) << line;
  }
  auto v = read_env_template("export SECRET_KEY='a b'\r\n");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].kind, EnvKind::Secret);
  EXPECT_FALSE(v[0].optional);
}

TEST(EnvTemplate, AnActiveLineReplacesAnEarlierCommentedOutOne) {
  auto active_first = read_env_template("ADMIN_PASSWORD=x\n# ADMIN_PASSWORD=\n");
  ASSERT_EQ(active_first.size(), 1u);
  EXPECT_EQ(active_first[0].value, "x");
  EXPECT_FALSE(active_first[0].optional);

  // The commented-out line gives ADMIN_PASSWORD the second place and its help. The active line
  // later replaces the value and clears the optional mark, but keeps place and help because no
  // comment stands directly above it. Further repeats, active or not, change nothing.
  auto commented_first = read_env_template(
      "A=1\n# The admin's password\n# ADMIN_PASSWORD=changeme\nB=2\n\nADMIN_PASSWORD=x\n"
      "# ADMIN_PASSWORD=again\nADMIN_PASSWORD=ignored\n");
  ASSERT_EQ(commented_first.size(), 3u);
  EXPECT_EQ(commented_first[1].key, "ADMIN_PASSWORD");
  EXPECT_EQ(commented_first[1].value, "x");
  EXPECT_FALSE(commented_first[1].optional);
  EXPECT_EQ(commented_first[1].help, "The admin's password");
  EXPECT_EQ(commented_first[2].key, "B");

  // Here the active line has a comment of its own, which replaces the help taken from the
  // commented-out one.
  auto own_help = read_env_template("# old\n# K=1\n# new\nK=2\n");
  ASSERT_EQ(own_help.size(), 1u);
  EXPECT_EQ(own_help[0].help, "new");

  auto two_optional = read_env_template("# K=1\n# K=2\n");
  ASSERT_EQ(two_optional.size(), 1u);
  EXPECT_EQ(two_optional[0].value, "1");
  EXPECT_TRUE(two_optional[0].optional);
}

TEST(EnvTemplate, ManyRepeatedKeysKeepTheirFirstPlaceAndTheFirstActiveValue) {
  // Every key shown commented out first; then even keys set, then all keys
  // set again and shown commented out again.
  constexpr int kKeys = 3000;
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += "# K" + std::to_string(i) + "=c\n";
  for (int i = 0; i < kKeys; i += 2) text += "K" + std::to_string(i) + "=a\n";
  for (int i = 0; i < kKeys; ++i)
    text += "K" + std::to_string(i) + "=b\n# K" + std::to_string(i) + "=d\n";
  text += "# ONLY_SHOWN=x\n";
  const auto vars = read_env_template(text);
  // Each key yields one entry however often it occurs, and ONLY_SHOWN adds the last one.
  ASSERT_EQ(vars.size(), size_t{kKeys} + 1);
  for (int i = 0; i < kKeys; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(vars[i].key, "K" + std::to_string(i));
    // Even keys meet "a" first and ignore the later "b"; odd keys have no active line before "b".
    // K0 therefore ends as "a" and K1 as "b".
    EXPECT_EQ(vars[i].value, i % 2 == 0 ? "a" : "b");
    EXPECT_FALSE(vars[i].optional);
  }
  EXPECT_EQ(vars.back().key, "ONLY_SHOWN");
  EXPECT_TRUE(vars.back().optional);
}

TEST(EnvValues, FormattedForTheRightOfTheEqualsSign) {
  // Values made of harmless characters stay bare. Others get single quotes, where nothing is
  // interpreted and even a line break is kept as it is. A value that itself holds a single quote
  // goes into double quotes instead, with quotes, dollars and backslashes escaped.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"abc-1.2", "abc-1.2"},
      {"user@host:5432/db,x+y=z_", "user@host:5432/db,x+y=z_"},
      {"a b", "'a b'"},
      {"$HOME`id`\"", "'$HOME`id`\"'"},
      {"line\nbreak", "'line\nbreak'"},
      {"it's", "\"it's\""},
      {"it's \"$x\" \\", "\"it's \\\"\\$x\\\" \\\\\""},
  };
  for (const auto& [value, written] : cases) EXPECT_EQ(format_env_value(value), written) << value;

  // What is written reads back as the value.
  for (const char* value : {"a b", "it's \"$x\" \\ end", "p@ss w0rd$", "x #y"}) {
    // "x #y" shows why the quotes matter: written bare, it would be read back as "x", the rest
    // taken for a comment.
    auto vars = read_env_template(std::string("K=") + format_env_value(value));
    ASSERT_EQ(vars.size(), 1u);
    EXPECT_EQ(vars[0].value, value);
  }
}

TEST(EnvRender, PutsTheValuesIntoTheTemplate) {
  // Only the first commented-out B is switched on; the second stays a comment. An empty value is
  // written to an active line, and the last line gains a line feed.
  EXPECT_EQ(render_env_file("A=1\n# B=2\n# B=3", {{"A", ""}, {"B", "x y"}}),
            "A=\nB='x y'\n# B=3\n");
  // An active line of the same key anywhere keeps the commented-out line.
  EXPECT_EQ(render_env_file("# B=2\nB=1\n", {{"B", "9"}}), "# B=2\nB=9\n");
  // A blank value does not switch a commented-out line on.
  EXPECT_EQ(render_env_file("# B=2\n", {{"B", "  "}}), "# B=2\n");
  // Indentation, "export " and trailing comments of a set line go; other
  // lines are copied, with line feeds only.
  EXPECT_EQ(render_env_file("# Database\r\n  export DB_PASSWORD=\"x\" # set me\r\n\r\n"
                            "OTHER=keep # as is\r\nnot a variable\r\nlower=1",
                            {{"DB_PASSWORD", "it's"}, {"lower", "2"}, {"MISSING", "v"}}),
            "# Database\nDB_PASSWORD=\"it's\"\n\nOTHER=keep # as is\nnot a variable\nlower=2\n");
  // Values whose key the template lacks are not appended, so an empty template stays empty.
  EXPECT_EQ(render_env_file("", {{"A", "1"}}), "");
  // Keys are looked up exactly.
  EXPECT_EQ(render_env_file("a=1\n", {{"A", "2"}}), "a=1\n");
}

TEST(ShellQuote, Table) {
  // A leading "~" stands outside the quotes only when it is alone or followed by a slash, since
  // the shell does not expand a quoted one. An inner single quote closes the quoting, adds an
  // escaped quote and opens it again. The empty word becomes '' so that it remains an argument.
  const std::pair<const char*, const char*> cases[] = {
      {"~", "~"},
      {"~/", "~/"},
      {"~/apps/my app", "~/'apps/my app'"},
      {"~/it's", "~/'it'\\''s'"},
      {"~user/x", "'~user/x'"},
      {"/a/~/b", "'/a/~/b'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"$(id)`id`\"\\", "'$(id)`id`\"\\'"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(shell_quote(word), quoted) << word;
}

// The alphabet has 57 characters and a byte is reduced modulo 57. 228 is 4 times 57, so accepting
// only the bytes below it gives every character exactly four byte values and none is favoured.
Status fixed_source(std::span<std::uint8_t> out) {
  // 0 -> 'A', 56 -> '9', 57 -> 'A' again, 227 -> '9'; 228 and above skipped.
  static const std::uint8_t pattern[] = {0, 228, 56, 255, 57, 227, 1};
  for (size_t i = 0; i < out.size(); ++i) out[i] = pattern[i % sizeof pattern];
  return {};
}
Status high_source(std::span<std::uint8_t> out) {
  std::memset(out.data(), 0xFF, out.size());
  return {};
}
// Three rounds of unusable bytes, then the fixed pattern; a round never
// gives more than one usable byte, so a secret takes many rounds.
int late_calls = 0;
Status late_source(std::span<std::uint8_t> out) {
  static const std::uint8_t pattern[] = {0, 56, 57, 227, 1};
  const int call = late_calls++;
  std::memset(out.data(), 0xFF, out.size());
  // Calls count from 0, so call 3 is the first to place a usable byte, pattern[0], at the end of
  // the buffer, and call 4 places pattern[1]. An empty buffer has to be excluded because size() -
  // 1 would wrap around.
  if (call >= 3 && !out.empty()) out[out.size() - 1] = pattern[(call - 3) % sizeof pattern];
  return {};
}
Status failing_source(std::span<std::uint8_t>) {
  return fail("the source is gone");
}

TEST(RandomSecret, CharactersComeFromTheRandomBytes) {
  {
    sys::ScopedRandomSource s(fixed_source);
    // Seven bytes give five characters: 0, 56, 57, 227 and 1 are used, 228 and 255 skipped. The
    // pattern restarts with each call, so this text also requires the first request to cover at
    // least seven bytes; a shorter one would change it.
    EXPECT_EQ(random_secret(5).value(), "A9A9B");
    EXPECT_EQ(random_secret(0).value(), "");
  }
  {
    // Rounds of unusable bytes are skipped: the source is asked again until
    // every character comes from it.
    sys::ScopedRandomSource s(late_source);
    // The counter outlives the test, so a repeated run in the same process would otherwise skip
    // the three unusable rounds.
    late_calls = 0;
    // Nine characters need nine usable rounds; the five-byte pattern gives "A9A9B" and then starts
    // over with "A9A9".
    EXPECT_EQ(random_secret(9).value(), "A9A9BA9A9");
    EXPECT_GT(late_calls, 3);
  }
  {
    // Only unusable bytes, round after round: a broken source, not a text.
    sys::ScopedRandomSource s(high_source);
    auto r = random_secret(4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain_text(), "the random source gives no usable bytes");
  }
  {
    sys::ScopedRandomSource s(failing_source);
    auto r = random_secret(24);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain_text(), "no secure random source: the source is gone");
  }
  // I, O, l, 0 and 1 are absent, which leaves 24 capitals, 25 small letters and 8 digits. From
  // here on no substitute source is active, so only the length, the character set and the
  // difference between two secrets can be checked.
  const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  auto a = random_secret(24);
  auto b = random_secret(24);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 24u);
  EXPECT_EQ(a->find_first_not_of(alphabet), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace kvx
