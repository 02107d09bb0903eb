/*
 * Checks the exact text the JSON writer gives and that the reader takes it back. Some tests drive
 * json::Writer by hand, with key() before each value in an object and matching begin and end
 * calls, and take the result from finish() on a moved writer. Others call write_document, which
 * for records follows the Record and Enum tables specialised here. A value JSON cannot hold does
 * not interrupt the calls; the error comes out in place of the text at the end.
 */
#include "core/src/json_write.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "core/src/json.hpp"

namespace kvx {
namespace {

struct Inner {
  std::string text{};
  std::optional<uint64_t> id{};
  std::optional<std::string> tag{};
};

enum class Colour { Red, Green };

struct Outer {
  int32_t count = 0;
  float scale = 1.0f;
  Colour colour = Colour::Red;
  std::vector<std::string> list{};
  std::map<std::string, Inner> items{};
  std::optional<DateTime> when{};
  Version version{};
};

}  // namespace
}  // namespace kvx

namespace kvx::json {
template <>
struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(
      optional("text", &Inner::text), optional("id", &Inner::id), optional("tag", &Inner::tag));
  // Of the two optional members only tag disappears when it has no value; id is written as null.
  static constexpr std::array<std::string_view, 1> omit_when_none = {"tag"};
};
template <>
struct Enum<Colour> {
  // The second text of Red is read but never written.
  static constexpr std::array<std::pair<std::string_view, Colour>, 3> values = {
      {{"Red", Colour::Red}, {"Green", Colour::Green}, {"Crimson", Colour::Red}}};
};
template <>
struct Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields =
      std::make_tuple(optional("count", &Outer::count), optional("scale", &Outer::scale),
                      optional("colour", &Outer::colour), optional("list", &Outer::list),
                      optional("items", &Outer::items), optional("when", &Outer::when),
                      optional("version", &Outer::version));
};
}  // namespace kvx::json

namespace kvx {
namespace {

TEST(JsonWriter, LayoutOfNestedAndEmptyContainers) {
  json::Writer w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.integer(-1);
  // Containers closed without content must come out as {} and [] on one line, with no break
  // between the brackets.
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.begin_array();
  w.boolean(true);
  w.null();
  w.end_array();
  w.end_array();
  w.key("b");
  w.begin_object();
  w.key("c");
  // This is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly.
  w.unsigned_integer(18446744073709551615u);
  w.end_object();
  w.key("d");
  w.begin_object();
  w.end_object();
  w.end_object();
  // None of the calls above ask for commas, line breaks or indentation; the writer derives them
  // from the nesting.
  auto text = std::move(w).finish();
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "{\n"
            "  \"a\": [\n"
            "    -1,\n"
            "    {},\n"
            "    [],\n"
            "    [\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"c\": 18446744073709551615\n"
            "  },\n"
            "  \"d\": {}\n"
            "}");

  json::Writer top;
  // A single value without a container is a complete document, and no line break follows it.
  top.string("alone");
  EXPECT_EQ(*std::move(top).finish(), "\"alone\"");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  std::string all_controls;
  // Characters are added one by one because the first is NUL, which would end a C string. 0x7f
  // lies outside the control range that JSON requires to be escaped, so it is expected as it is.
  for (char c = 0; c < 0x20; ++c) all_controls += c;
  all_controls += '\x7f';
  std::string out;
  json::append_quoted(out, all_controls);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\x7f\"");

  out.clear();
  // The slash and the multi-byte characters must pass through unescaped.
  json::append_quoted(out, "a \"q\" \\ / é – 😀 C:\\Apps");
  EXPECT_EQ(out, "\"a \\\"q\\\" \\\\ / é – 😀 C:\\\\Apps\"");

  // Every text reads back as itself.
  for (std::string_view s :
       {std::string_view(all_controls), std::string_view("\"\\/\xc3\xa9"), std::string_view("")}) {
    std::string quoted;
    json::append_quoted(quoted, s);
    auto back = json::read<std::string>(quoted);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
}

TEST(JsonWriter, FloatsAreShortestDecimalsThatReadBackExactly) {
  struct Case {
    float value;
    const char* text;
  };
  // Whole numbers keep a ".0". The value 1.7500001 is the float next above 1.75, where the step is
  // about 0.00000012, so fewer digits would read back as 1.75.
  for (Case c :
       {Case{1.0f, "1.0"}, Case{1.25f, "1.25"}, Case{0.9f, "0.9"}, Case{1.1f, "1.1"},
        Case{2.0f, "2.0"}, Case{0.0f, "0.0"}, Case{-0.5f, "-0.5"},
        Case{100000000.0f, "100000000.0"}, Case{0.3f, "0.3"}, Case{1.7500001f, "1.7500001"}})
    EXPECT_EQ(json::f32_text(c.value), c.text) << c.value;

  // Extremes stay plain decimals and read back as the same float.
  for (float f : {std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                  std::numeric_limits<float>::denorm_min(), 0.1f, 3.4e37f, 1.0e-20f}) {
    std::string text = json::f32_text(f);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    auto back = json::read<float>(text);
    ASSERT_TRUE(back) << text;
    // Equal bit patterns mean the very same float. The hardest case is denorm_min, about 1.4e-45,
    // which needs more than forty zeros after the point without an exponent.
    EXPECT_EQ(std::bit_cast<uint32_t>(*back), std::bit_cast<uint32_t>(f)) << text;
  }
}

TEST(JsonWriter, ValuesJsonCannotHoldAreErrorsNotOutput) {
  for (float f : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    json::Writer w;
    w.begin_object();
    w.key("ui_scale");
    w.f32(f);
    w.end_object();
    auto text = std::move(w).finish();
    ASSERT_FALSE(text);
    // The message names the key the number was written under, so a bad setting can be found in a
    // large document.
    EXPECT_NE(text.error().message().find("`ui_scale`"), std::string::npos)
        << text.error().message();
    EXPECT_NE(text.error().message().find("not a finite number"), std::string::npos);
  }

  json::Writer bad_text;
  bad_text.begin_array();
  bad_text.string("ok");
  bad_text.string("\xff\xfe");
  bad_text.end_array();
  auto text = std::move(bad_text).finish();
  ASSERT_FALSE(text);
  // Inside an array there is no key to name, so the message speaks of "a value".
  EXPECT_EQ(text.error().message(), "cannot write a value: the text is not valid UTF-8");

  // A two-byte lead without its second byte; map keys must pass the UTF-8 check just as values do.
  std::map<std::string, int> bad_key{{"\xc3", 1}};
  EXPECT_FALSE(json::write_document(bad_key));
}

TEST(JsonWriter, RecordsFollowTheirFieldTable) {
  Outer o;
  o.count = -3;
  o.scale = 1.5f;
  // Red has two texts in the Enum table, and the expected output holds the first.
  o.colour = Colour::Red;
  o.list = {"x", "y"};
  // Inserted as b, B, a but written as B, a, b: std::map sorts its keys by byte value, and
  // capitals come before small letters.
  o.items["b"] = Inner{"second", std::nullopt, "t"};
  o.items["B"] = Inner{"upper", 7, std::nullopt};
  // An empty text and an id of 0 are real values, so both are written; only an absent value
  // becomes null or is left out.
  o.items["a"] = Inner{"", 0, std::nullopt};
  o.when = DateTime::from_unix(1741356000, 500000000);
  o.version = *parse_version("1.2.3-beta.1+b5");
  auto text = json::write_document(o);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "{\n"
            "  \"count\": -3,\n"
            "  \"scale\": 1.5,\n"
            "  \"colour\": \"Red\",\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    \"y\"\n"
            "  ],\n"
            "  \"items\": {\n"
            "    \"B\": {\n"
            "      \"text\": \"upper\",\n"
            "      \"id\": 7\n"
            "    },\n"
            "    \"a\": {\n"
            "      \"text\": \"\",\n"
            "      \"id\": 0\n"
            "    },\n"
            "    \"b\": {\n"
            "      \"text\": \"second\",\n"
            "      \"id\": null,\n"
            "      \"tag\": \"t\"\n"
            "    }\n"
            "  },\n"
            "  \"when\": \"2025-03-07T14:00:00.500Z\",\n"
            "  \"version\": \"1.2.3-beta.1+b5\"\n"
            "}");

  // What the writer gives, the reader takes back unchanged.
  auto back = json::read<Outer>(*text);
  ASSERT_TRUE(back) << back.error().message();
  // Outer has no equality operator, so the record read back is compared by writing it again.
  EXPECT_EQ(json::write_document(*back).value(), *text);
}

}  // namespace
}  // namespace kvx
