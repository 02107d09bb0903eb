/*
 * Tables of accepted and refused input for the checks on ids, texts, links, format numbers,
 * package names and file names. Limits are tested on both sides, with the longest accepted value
 * next to one that is a character longer. Many refusals are compared with the full error message,
 * so a change of wording in the checks has to be made here too.
 */
#include "core/src/validate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kvx {
namespace {

TEST(IdentifierRule, Table) {
  // The last good id has 48 characters and the last bad one 49; with "ab" accepted and "a"
  // refused, the range is 2 to 48.
  for (const char* good :
       {"ab", "my-app", "a1", "app-2-x", "0123456789abcdefghij0123456789abcdefghij01234567"})
    EXPECT_TRUE(is_valid_id(good)) << good;
  for (const char* bad : {"", "a", "-ab", "ab-", "a--b", "MyApp", "my_app", "my app", "ä-b",
                          "0123456789abcdefghij0123456789abcdefghij012345678"})
    EXPECT_FALSE(is_valid_id(bad)) << bad;
}

TEST(BoundedText, LengthsInCharactersAndControlCharacters) {
  // Passes a maximum of 5 only because outer spaces are not counted and length is in characters:
  // "Größe" has 5 characters but 7 bytes.
  EXPECT_TRUE(check_text("  Größe  ", "name", 1, 5));
  EXPECT_TRUE(check_text("", "summary", 0, 10));
  // CR and LF are accepted inside a text, and with them this one has exactly 10 characters.
  EXPECT_TRUE(check_text("line\r\nline", "summary", 0, 10));
  EXPECT_EQ(check_text("   ", "name", 1, 40).error().message(),
            "the name must have 1 to 40 characters");
  EXPECT_EQ(check_text("abcdef", "name", 1, 5).error().message(),
            "the name must have 1 to 5 characters");
  // Three characters are well within the limit; it is the tab that is refused, with the same
  // message as a wrong length. A minimum of 0 gives the "at most" wording.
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
  // These have the right prefix and fail on what follows it. The last is 14 + 487 = 501 characters
  // long; with 486 it has 500 and passes.
  for (const std::string& bad :
       {std::string("https://"), std::string("https:///path"), std::string("https://exa mple.org"),
        std::string("https://a.org/\x01"), std::string("https://a.org/\xC2\xA0"),
        "https://a.org/" + std::string(487, 'x')})
    EXPECT_EQ(validate_https_link(bad).error().message(), "'" + bad + "' is not a valid link")
        << bad;
  EXPECT_TRUE(validate_https_link("https://a.org/" + std::string(486, 'x')));
}

TEST(FormatRule, OnlyFormatOne) {
  EXPECT_TRUE(check_format_version("catalog", 1));
  EXPECT_EQ(check_format_version("news", 2).error().chain_text(),
            "news uses format 2, but this program only understands format 1 – please update");
  EXPECT_EQ(check_format_version("releases", 0).error().chain_text(),
            "releases uses format 0, but this program only understands format 1 – please update");
}

TEST(PackageNames, PypiAndAndroid) {
  for (const std::string& good : std::vector<std::string>{
           "a", "requests", "Flask-Login", "zope.interface", "py_2", "9x", std::string(100, 'p')})
    EXPECT_TRUE(is_valid_pypi_name(good)) << good;
  for (const std::string& bad : std::vector<std::string>{
           "", "-req", "req-", ".req", "req_", "my pkg", "pkg!", "päckchen", std::string(101, 'p')})
    EXPECT_FALSE(is_valid_pypi_name(bad)) << bad;
  EXPECT_EQ(validate_pypi_settings({"my pkg"}).error().chain_text(),
            "'my pkg' is not a valid PyPI package name");

  // 2 + 253 = 255 characters, the longest accepted name; the bad list adds one more.
  std::string long_ok = "a." + std::string(253, 'b');
  for (const std::string& good :
       std::vector<std::string>{"a.b", "org.example.app", "Org.Ex_1.A9", long_ok})
    EXPECT_TRUE(is_valid_android_package(good)) << good;
  for (const std::string& bad :
       std::vector<std::string>{"", "app", "org.", ".org", "org..app", "org.1app", "org._app",
                                "org.ex-ample", "org.exämple", long_ok + "c"})
    EXPECT_FALSE(is_valid_android_package(bad)) << bad;
  EXPECT_EQ(validate_android_settings({"org.1app"}).error().chain_text(),
            "invalid Android package name 'org.1app'");
}

TEST(FileKinds, InstallersAndScreenshotsBySuffix) {
  EXPECT_EQ(installer_kind_of("setup.exe"), InstallerKind::Exe);
  EXPECT_EQ(installer_kind_of("SETUP.EXE"), InstallerKind::Exe);
  // A bare suffix counts as an installer, unlike with std::filesystem, where the path ".exe" has
  // no extension.
  EXPECT_EQ(installer_kind_of(".exe"), InstallerKind::Exe);
  EXPECT_EQ(installer_kind_of("Setup.Msi"), InstallerKind::Msi);
  for (const char* none : {"", "exe", "msi", "setup.exe.zip", "setup.ex", "setup.msix"})
    EXPECT_EQ(installer_kind_of(none), std::nullopt) << none;

  for (const char* shot : {"a.png", "A.PNG", "a.jpg", "a.JPEG", ".jpeg"})
    EXPECT_TRUE(is_screenshot_name(shot)) << shot;
  for (const char* other : {"", "png", "a.gif", "a.png.txt", "a.jpe", "a.webp"})
    EXPECT_FALSE(is_screenshot_name(other)) << other;
}

}  // namespace
}  // namespace kvx
