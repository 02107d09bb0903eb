#include "core/src/validate.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(IdentifierRule, Table) {
  for (const char* good :
       {"ab", "my-app", "a1", "app-2-x", "0123456789abcdefghij0123456789abcdefghij01234567"})
    EXPECT_TRUE(is_valid_id(good)) << good;
  for (const char* bad : {"", "a", "-ab", "ab-", "a--b", "MyApp", "my_app", "my app", "ä-b",
                          "0123456789abcdefghij0123456789abcdefghij012345678"})
    EXPECT_FALSE(is_valid_id(bad)) << bad;
}

TEST(BoundedText, LengthsInCharactersAndControlCharacters) {
  EXPECT_TRUE(check_text("  Größe  ", "name", 1, 5));
  EXPECT_TRUE(check_text("", "summary", 0, 10));
  EXPECT_TRUE(check_text("line\r\nline", "summary", 0, 10));
  EXPECT_EQ(check_text("   ", "name", 1, 40).error().message(),
            "the name must have 1 to 40 characters");
  EXPECT_EQ(check_text("abcdef", "name", 1, 5).error().message(),
            "the name must have 1 to 5 characters");
  EXPECT_EQ(check_text("a\tb", "summary", 0, 10).error().message(),
            "the summary can have at most 10 characters");
}

TEST(HttpsLinks, Table) {
  for (const char* good : {"https://example.org", "https://example.org/a?b#c", "https://h:8443/x"})
    EXPECT_TRUE(validate_https_link(good)) << good;
  EXPECT_EQ(validate_https_link("http://example.org").error().message(),
            "links must start with https://");
  EXPECT_EQ(validate_https_link("HTTPS://example.org").error().message(),
            "links must start with https://");
  EXPECT_EQ(validate_https_link("https:/").error().message(), "links must start with https://");
  for (std::string bad :
       {std::string("https://"), std::string("https:///path"), std::string("https://exa mple.org"),
        std::string("https://a.org/\x01"), std::string("https://a.org/\xC2\xA0"),
        "https://a.org/" + std::string(487, 'x')})
    EXPECT_EQ(validate_https_link(bad).error().message(), "'" + bad + "' is not a valid link")
        << bad;
  EXPECT_TRUE(validate_https_link("https://a.org/" + std::string(486, 'x')));
}

}  // namespace
}  // namespace kvx
