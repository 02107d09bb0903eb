/*
 * Exercises the JSON reader, and the date, version and channel parsers beside it, against exact
 * values and exact error texts. Item and Doc are sample records; their json::Record
 * specialisations tie each key to a member and say whether it is required, and json::read works
 * from those tables. The doc() helper puts the required fields in front of whatever a test adds,
 * so the columns in many expected messages depend on the length of that fixed head. The later
 * tests call parse_date_time, parse_version and parse_channel directly.
 */
#include "core/src/json.hpp"

#include <gtest/gtest.h>

#include "core/src/channel.hpp"

namespace kvx {
namespace {

struct Item {
  std::string name;
  // A default other than zero lets the tests tell a kept default from a field that was merely
  // cleared.
  uint32_t count = 7;
  std::optional<std::string> note;
};

struct Doc {
  uint32_t format = 0;
  uint64_t revision = 0;
  DateTime updated_at;
  std::vector<Item> items;
  std::map<Channel, Item> channels;
  Channel channel = Channel::Stable;
  bool flag = false;
  std::optional<Version> version;
  std::optional<Item> extra;
  int64_t delta = 0;
  double ratio = 1.5;
  // Not empty, so that a missing key and an explicit empty text give different results.
  std::string accent = "#2F7DF6";
};

}  // namespace

// Stands outside the anonymous namespace, because a specialisation must be declared in a namespace
// that encloses its template. It also has to come before the first json::read<Item>.
template <>
struct json::Record<Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto fields =
      std::make_tuple(required("name", &Item::name), optional("count", &Item::count),
                      optional("note", &Item::note));
};

template <>
struct json::Record<Doc> {
  static constexpr std::string_view name = "Doc";
  // When several required keys are missing, the error names the first in this order:
  // {"revision":2} lacks both format and updated_at and reports format.
  static constexpr auto fields =
      std::make_tuple(required("format", &Doc::format), required("revision", &Doc::revision),
                      required("updated_at", &Doc::updated_at), optional("items", &Doc::items),
                      optional("channels", &Doc::channels), optional("channel", &Doc::channel),
                      optional("flag", &Doc::flag), optional("version", &Doc::version),
                      optional("extra", &Doc::extra), optional("delta", &Doc::delta),
                      optional("ratio", &Doc::ratio), optional("accent", &Doc::accent));
};

namespace {

constexpr std::string_view kHead = R"("format":1,"revision":2,"updated_at":"2025-03-01T14:05:09Z")";

// The comma is added only for a non-empty rest, since a trailing comma is itself an error. The
// brace, the 59 characters of kHead and the comma fill columns 1 to 61, so added text begins at
// column 62 and the null in "flag":null stands at 69. Changing kHead shifts the expected columns
// of the error table.
std::string doc(std::string_view rest) {
  return "{" + std::string(kHead) + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

TEST(JsonRecords, ReadsFieldsAndDefaults) {
  auto r = json::read<Doc>(
      doc(R"("items":[{"name":"a"},{"name":"b","count":3,"note":null},{"name":"c","note":"x"}],)"
          R"("channels":{"beta":{"name":"B"},"stable":{"name":"S"}},"channel":"beta","flag":true,)"
          R"("version":"1.2.3-beta.1+build.5","delta":-5,"ratio":2.25,"accent":"")"));
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->format, 1u);
  EXPECT_EQ(r->revision, 2u);
  EXPECT_EQ(to_rfc3339(r->updated_at), "2025-03-01T14:05:09Z");
  ASSERT_EQ(r->items.size(), 3u);
  EXPECT_EQ(r->items[0].count, 7u);  // default kept
  // An optional member takes null as no value; the error table below shows null refused for a
  // boolean, a text, a sequence and a record.
  EXPECT_FALSE(r->items[1].note.has_value());
  EXPECT_EQ(r->items[2].note, "x");
  // Maps keyed by channel are ordered by channel, whatever the file's order.
  ASSERT_EQ(r->channels.size(), 2u);
  EXPECT_EQ(r->channels.begin()->first, Channel::Stable);
  EXPECT_EQ(r->channels.begin()->second.name, "S");
  EXPECT_EQ(r->channel, Channel::Beta);
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->version->to_string(), "1.2.3-beta.1+build.5");
  EXPECT_EQ(r->delta, -5);
  EXPECT_EQ(r->ratio, 2.25);
  EXPECT_EQ(r->accent, "");  // an empty text stays empty, the default is only for a missing key

  auto d = json::read<Doc>(doc(""));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->accent, "#2F7DF6");
  EXPECT_EQ(d->ratio, 1.5);
  EXPECT_TRUE(d->items.empty());
}

TEST(JsonRecords, UnknownKeysAreSkippedAtEveryDepth) {
  // Skipped values are still parsed: the nested containers, the exponent number and the surrogate
  // pair must be well formed, and the error table refuses "x":tru although x is unknown. Unknown
  // keys may also repeat, as new and future do here.
  auto r = json::read<Doc>(
      doc(R"("new":{"a":[1,2,{"b":null}]},"new":[true,false],"n":-1.5e3,"z":null,)"
          R"("items":[{"name":"a","future":{"x":"\u00e9\ud83d\ude00"},"future":1}])"));
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->items[0].name, "a");
}

TEST(JsonRecords, MapKeyGivenTwiceKeepsTheLastValue) {
  // A repeated map key replaces the earlier entry, unlike a repeated record field, which is
  // refused as a duplicate.
  auto r = json::read<Doc>(
      doc(R"("channels":{"stable":{"name":"one","count":3,"note":"x"},"stable":{"name":"two"}})"));
  ASSERT_TRUE(r);
  // Nothing of the first value is left in the second.
  const Item& stable = r->channels.at(Channel::Stable);
  EXPECT_EQ(stable.name, "two");
  // The first value set count to 3, so 7 shows that the second was read into a fresh Item.
  EXPECT_EQ(stable.count, 7u);
  EXPECT_FALSE(stable.note.has_value());
}

TEST(JsonRecords, WhatEndsAPlainRunIsFoundAtEveryPlace) {
  // Plain text is scanned several bytes at a time; an escape, a multi-byte
  // character, a control character, a broken sequence or the end of the
  // input must be noticed wherever it stands.
  for (size_t k = 0; k < 20; ++k) {
    // Lengths 0 to 19 put the interrupting byte at every offset of a block of up to 16 bytes, and
    // also beyond the first such block.
    const std::string run(k, 'a');
    const std::string head = R"({"name":")" + run;
    auto escaped = json::read<Item>(head + R"(\"b"})");
    ASSERT_TRUE(escaped) << k;
    EXPECT_EQ(escaped->name, run + "\"b") << k;
    // The run is repeated after the two-byte character, so the scan must also resume correctly
    // from an arbitrary offset.
    auto wide = json::read<Item>(head + "\xC3\xBC" + run + R"("})");
    ASSERT_TRUE(wide) << k;
    EXPECT_EQ(wide->name, run + "\xC3\xBC" + run) << k;

    // The opening {"name":" takes nine columns and the run takes k, so the offending byte stands
    // at column 10 + k.
    const std::string column = " at line 1 column " + std::to_string(10 + k);
    auto control = json::read<Item>(head + "\t" + R"("})");
    ASSERT_FALSE(control) << k;
    EXPECT_EQ(control.error().chain_text(),
              "control character (\\u0000-\\u001F) found while parsing a string" + column);
    // The byte 0xFF cannot occur anywhere in valid UTF-8.
    auto broken = json::read<Item>(head + "\xFF" + R"("})");
    ASSERT_FALSE(broken) << k;
    EXPECT_EQ(broken.error().chain_text(), "invalid unicode code point" + column);
    auto open = json::read<Item>(head);
    ASSERT_FALSE(open) << k;
    EXPECT_TRUE(open.error().chain_text().starts_with("EOF while parsing a string")) << k;
  }
}

TEST(JsonRecords, TextsWithEscapesAndUnicode) {
  auto r = json::read<Item>(R"({"name":"a\"b\\c\/d\b\f\n\r\t\u0041\u00fc\ud83d\ude00 ü"})");
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->name, "a\"b\\c/d\b\f\n\r\tA\xC3\xBC\xF0\x9F\x98\x80 \xC3\xBC");
}

// Owns both texts, because many inputs are temporaries returned by doc().
struct FailCase {
  std::string input;
  std::string message;
};

TEST(JsonRecords, RefusesWithMessageAndPlace) {
  const std::string h(kHead);
  // Lines and columns count from 1. A wrong type or range is reported at the first character of
  // the value, a missing field just past the closing brace: {"revision":2} has 14 characters and
  // reports column 15. For the unclosed "x":"a the brace that doc() appends becomes part of the
  // text, so the input ends at column 69. The number errors quote the source spelling, which is
  // why 1e2 is refused for an integer even though its value is whole.
  const FailCase cases[] = {
      {"{" + h + R"(,"format":1})", "duplicate field `format` at line 1 column 71"},
      {R"({"format":1,"revision":2})", "missing field `updated_at` at line 1 column 26"},
      {R"({"revision":2})", "missing field `format` at line 1 column 15"},
      {"[]", "invalid type: sequence, expected struct Doc at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "unexpected byte order mark at line 1 column 1"},
      {doc("") + " x", "trailing characters at line 1 column 63"},
      {doc("") + "{}", "trailing characters at line 1 column 62"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\n\"format\":1,\n\"revision\":\"2\"}",
       "invalid type: string \"2\", expected u64 at line 3 column 12"},
      {doc(R"("items":[{"name":"a","count":1.0}])"),
       "invalid type: floating point `1.0`, expected u32 at line 1 column 91"},
      {doc(R"("items":[{"name":"a","count":-1}])"),
       "invalid value: integer `-1`, expected u32 at line 1 column 91"},
      {doc(R"("items":[{"name":"a","count":4294967296}])"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 91"},
      {doc(R"("items":[{"name":"a","count":1e2}])"),
       "invalid type: floating point `1e2`, expected u32 at line 1 column 91"},
      {R"({"format":1,"revision":18446744073709551616,"updated_at":"2025-01-01T00:00:00Z"})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 24"},
      {doc(R"("flag":null)"), "invalid type: null, expected a boolean at line 1 column 69"},
      {doc(R"("items":null)"), "invalid type: null, expected a sequence at line 1 column 70"},
      {doc(R"("items":[{"name":null}])"),
       "invalid type: null, expected a string at line 1 column 79"},
      {doc(R"("channel":"Beta")"),
       "unknown variant `Beta`, expected `stable` or `beta` at line 1 column 72"},
      {doc(R"("channels":{"nightly":{"name":"n"}})"),
       "unknown variant `nightly`, expected `stable` or `beta` at line 1 column 74"},
      {doc(R"("channels":{"beta":null})"),
       "invalid type: null, expected struct Item at line 1 column 81"},
      {doc(R"("version":"1.2")"),
       "invalid version text \"1.2\": expected a semantic version major.minor.patch at line 1 "
       "column 72"},
      {doc(R"("version":"v1.2.3")"),
       "invalid version text \"v1.2.3\": expected a semantic version major.minor.patch at line 1 "
       "column 72"},
      {R"({"format":1,"revision":2,"updated_at":"2025-03-01"})",
       "invalid date-time text \"2025-03-01\": expected an RFC 3339 date and time with an "
       "offset at line 1 column 39"},
      {R"({"format":1,"revision":2,"updated_at":"2025-03-01T10:00:00"})",
       "invalid date-time text \"2025-03-01T10:00:00\": expected an RFC 3339 date and time "
       "with an offset at line 1 column 39"},
      {R"({"format":01})", "invalid number at line 1 column 12"},
      {R"({"format":1,})", "trailing comma at line 1 column 13"},
      {R"({"format":1 "revision":2})", "expected `,` or `}` at line 1 column 13"},
      {R"({"format" 1})", "expected `:` at line 1 column 11"},
      {R"({format:1})", "key must be a string at line 1 column 2"},
      {R"({"format":1)", "EOF while parsing an object at line 1 column 12"},
      {doc(R"("x":"a)"), "EOF while parsing a string at line 1 column 69"},
      {doc("\"x\":\"a\x01\""),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 68"},
      {doc("\"x\":\"\xC3\x28\""), "invalid unicode code point at line 1 column 67"},
      {doc("\"x\":\"\xED\xA0\x80\""), "invalid unicode code point at line 1 column 67"},
      {doc(R"("x":"\ud800")"), "lone leading surrogate in hex escape at line 1 column 73"},
      {doc(R"("x":"\q")"), "invalid escape at line 1 column 68"},
      {doc(R"("x":tru)"), "expected value at line 1 column 69"},
      {doc(R"("x":[1,]")"), "trailing comma at line 1 column 69"},
      {doc(R"("ratio":1e999)"), "number out of range at line 1 column 70"},
      {"{\"format\":1,\n  \"x\": @}", "expected value at line 2 column 8"},
  };
  for (const auto& c : cases) {
    auto r = json::read<Doc>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message(), c.message) << c.input;
  }
}

TEST(JsonRecords, IntegerWidths) {
  struct Widths {
    uint8_t u8 = 0;
    uint64_t u64 = 0;
    int32_t i32 = 0;
  };
  EXPECT_EQ(json::read<uint64_t>("18446744073709551615").value(), UINT64_MAX);
  // One past a limit has to fail and not wrap: 256 would turn into 0 in eight bits.
  EXPECT_FALSE(json::read<uint8_t>("256"));
  EXPECT_EQ(json::read<uint8_t>("255").value(), 255);
  EXPECT_EQ(json::read<int32_t>("-2147483648").value(), INT32_MIN);
  EXPECT_FALSE(json::read<int32_t>("2147483648"));
  EXPECT_FALSE(json::read<int64_t>("-9223372036854775809"));
  // Blanks around a top-level value are accepted.
  EXPECT_EQ(json::read<uint32_t>(" 0 ").value(), 0u);
}

TEST(JsonRecords, DeepNestingFailsInsteadOfOverflowing) {
  // A reader that recursed without a limit could exhaust the stack on this input. The error falls
  // on the 129th bracket, while 100 properly closed levels pass.
  std::string deep(100000, '[');
  auto r = json::validate(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 129");
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(json::validate(ok));
}

TEST(DateTimeText, OffsetsAndForms) {
  auto base = parse_date_time("2025-03-01T12:00:00Z");
  ASSERT_TRUE(base);
  // Only the instant is compared, not the offset: 14:00 at +02:00 and 09:30 at -02:30 are both
  // 12:00 UTC.
  EXPECT_EQ(parse_date_time("2025-03-01T14:00:00+02:00"), base);
  EXPECT_EQ(parse_date_time("2025-03-01T09:30:00-02:30"), base);
  EXPECT_EQ(parse_date_time("2025-03-01 12:00:00z"), base);
  EXPECT_EQ(parse_date_time("2025-03-01t12:00:00Z"), base);
  auto frac = parse_date_time("2025-03-01T12:00:00.1234567891Z");
  ASSERT_TRUE(frac);
  // A tenth fraction digit is accepted, but nanos has room for nine.
  EXPECT_EQ(frac->nanos, 123456789u);
  EXPECT_EQ(to_rfc3339(*frac), "2025-03-01T12:00:00.123456789Z");
  // The fraction is padded when written: .5 gives three digits, 123456789 ns gives nine, and a
  // zero fraction is left out.
  EXPECT_EQ(to_rfc3339(*parse_date_time("2024-02-29T23:59:59.5+00:00")),
            "2024-02-29T23:59:59.500Z");
  EXPECT_EQ(to_rfc3339(DateTime{0, 0}), "1970-01-01T00:00:00Z");
  // An hour before midnight at -01:00 is midnight UTC, so the year changes and the result is
  // second 0.
  EXPECT_EQ(to_rfc3339(*parse_date_time("1969-12-31T23:00:00-01:00")), "1970-01-01T00:00:00Z");
  // Near misses, each wrong in one respect: no time, no offset, 29 February outside a leap year,
  // month 13, hour 24, no seconds, an empty fraction, an offset without its colon, and a space at
  // either end.
  for (const char* bad :
       {"2025-03-01", "2025-03-01T12:00:00", "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z",
        "2025-03-01T24:00:00Z", "2025-03-01T12:00Z", "2025-03-01T12:00:00.Z",
        "2025-03-01T12:00:00+0200", " 2025-03-01T12:00:00Z", "2025-03-01T12:00:00Z "}) {
    EXPECT_FALSE(parse_date_time(bad)) << bad;
  }
}

TEST(VersionText, StrictFormAndPrecedence) {
  // Covers leading zeros, also in a numeric pre-release part, empty identifiers, characters
  // outside the allowed set, and a major number of 2^64, one more than uint64_t holds.
  for (const char* bad :
       {"1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", " 1.2.3", "1.2.3 ",
        "1.2.3.4", "18446744073709551616.0.0", "1.2.x", "1.2.3-a_b"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
  EXPECT_EQ(parse_version("18446744073709551615.0.0")->major, UINT64_MAX);
  // Ascending by precedence, as semantic versioning lists them.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.2.3-beta.1", "1.2.3",         "1.10.0",           "2.0.0"};
  // Neighbours are compared in both directions. A plain text comparison would fail on beta.2
  // before beta.11 and on 1.2.3 before 1.10.0, since numeric parts compare as numbers; a
  // pre-release sorts below its own release.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare_precedence(*b, *a), std::strong_ordering::greater);
  }
  // Build metadata does not change precedence.
  EXPECT_EQ(compare_precedence(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")),
            std::strong_ordering::equal);
  EXPECT_EQ(*parse_version("1.0.0+a"), *parse_version("1.0.0+a"));
}

TEST(Channels, ParseChannelIsLenientOnCaseAndSpace) {
  EXPECT_EQ(parse_channel("  BETA \t").value(), Channel::Beta);
  EXPECT_EQ(parse_channel("Stable").value(), Channel::Stable);
  // An em space before and a no-break space after show that trimming covers Unicode blanks. The
  // literal is split because a \x escape takes every hex digit that follows, and the b and e of
  // beta are hex digits.
  EXPECT_EQ(parse_channel("\xE2\x80\x83"
                          "beta\xC2\xA0")
                .value(),
            Channel::Beta);
  // The message shows the text after trimming and lowercasing, not as it was given.
  EXPECT_EQ(parse_channel(" Nightly ").error().message(),
            "unknown channel 'nightly' (expected 'stable' or 'beta')");
  EXPECT_EQ(parse_channel("").error().message(),
            "unknown channel '' (expected 'stable' or 'beta')");
  EXPECT_EQ(channel_name(Channel::Stable), "stable");
  EXPECT_EQ(channel_name(Channel::Beta), "beta");
  // The map in Doc relies on this order to list stable first.
  EXPECT_LT(Channel::Stable, Channel::Beta);
}

}  // namespace
}  // namespace kvx
