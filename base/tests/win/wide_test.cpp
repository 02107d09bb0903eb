#include "base/src/win/wide.hpp"

#include <gtest/gtest.h>

#include "base/src/path_text.hpp"

namespace kvx::win {
namespace {

TEST(WideText, ConvertsBothWaysAndReplacesWhatIsMalformed) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       L"Gr\u00fc\u00dfe"},
      {"\xf0\x9f\x98\x80 \xe2\x82\xac", L"\U0001F600 \u20ac"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(utf8(c.wide), c.utf8) << c.utf8;
  }
  // A byte that begins no sequence, a cut sequence, an unpaired surrogate.
  EXPECT_EQ(wide("a\xff"
                 "b"),
            L"a\ufffd"
            L"b");
  EXPECT_EQ(wide("a\xc3"), L"a\ufffd");
  EXPECT_EQ(utf8(std::wstring{L'a', wchar_t(0xD800), L'b'}),
            "a\xef\xbf\xbd"
            "b");
}

TEST(WideText, ErrorsCarryTheSystemsWordsAndCode) {
  const std::string text = windows_error(ERROR_FILE_NOT_FOUND).message();
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.substr(0, text.size() - 13).back(), '.') << text;

  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(last_error().message().ends_with(" (os error 5)"));
  EXPECT_EQ(windows_error(0xDEAD0000).message(), "Unknown error (os error 3735879680)");
}

// The standard library's own conversions throw on these; a name on the disk
// or a text from another program can hold them.
TEST(WideText, PathsReplaceWhatIsMalformedInsteadOfThrowing) {
  const std::filesystem::path unpaired(std::wstring{L'a', wchar_t(0xDC00), L'b'});
  EXPECT_EQ(path_to_utf8(unpaired),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(path_from_utf8("a\xff"
                           "b")
                .native(),
            L"a\ufffd"
            L"b");
}

}  // namespace
}  // namespace kvx::win
