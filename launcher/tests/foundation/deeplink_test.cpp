/*
 * Checks the kvx: links and how one launcher process can leave a link for another to pick up.
 * parse_deep_link turns a link into a news, install or app target, or into nothing. hand_over_link
 * stores a link in pending-url.txt in the given folder, and take_pending_link reads that file and
 * removes it.
 */
#include "launcher/src/foundation/deeplink.hpp"

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using testing::TempDir;

TEST(DeepLinks, Grammar) {
  struct Case {
    const char* link;
    std::optional<DeepLink> expected;
  } cases[] = {
      {"kvx://news", DeepLinkNews{}},
      {"kvx:news", DeepLinkNews{}},
      {"kvx:///news/", DeepLinkNews{}},
      {"kvx://News?x=1", DeepLinkNews{}},
      {"  kvx://news/anything  ", DeepLinkNews{}},
      {"kvx://install/MyApp", DeepLinkInstall{"myapp"}},
      {"kvx:install/my-app/", DeepLinkInstall{"my-app"}},
      {"kvx://docker/abc/extra", DeepLinkApp{"abc"}},
      {"kvx://python/abc#top", DeepLinkApp{"abc"}},
      {"kvx://app//abc?x", DeepLinkApp{"abc"}},
      {"kvx://app/a", std::nullopt},
      {"kvx://app/-ab", std::nullopt},
      {"kvx://app/a--b", std::nullopt},
      {"kvx://app/my_app", std::nullopt},
      {"KVX://news", std::nullopt},
      {"kvx//news", std::nullopt},
      {"https://news", std::nullopt},
      {"kvx://install", std::nullopt},
      {"kvx://settings/x", std::nullopt},
      {"kvx://", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_deep_link(c.link), c.expected) << c.link;
}

TEST(HandOver, OnlyTheLatestLinkArrivesOnce) {
  TempDir dir;
  EXPECT_EQ(take_pending_link(dir.path()), std::nullopt);  // nothing handed over
  hand_over_link(dir.path(), "  kvx://app/first ");
  // The second link overwrites the first, so there is no queue.
  hand_over_link(dir.path(), " kvx://install/second\n");
  EXPECT_EQ(testing::read_file(dir / "pending-url.txt"), "kvx://install/second");
  EXPECT_EQ(take_pending_link(dir.path()), "kvx://install/second");
  EXPECT_FALSE(std::filesystem::exists(dir / "pending-url.txt"));
  EXPECT_EQ(take_pending_link(dir.path()), std::nullopt);
}

TEST(HandOver, UnusableFiles) {
  TempDir dir;
  const auto file = dir / "pending-url.txt";
  // Blank or too long: none, and the file is gone.
  for (const std::string& content :
       {std::string(" \n\t "), std::string(300, 'x'), " " + std::string(300, 'x') + " "}) {
    testing::write_file(file, content);
    EXPECT_EQ(take_pending_link(dir.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  // The longest text that is accepted: 299 characters pass and 300 do not.
  testing::write_file(file, std::string(299, 'x'));
  EXPECT_EQ(take_pending_link(dir.path()), std::string(299, 'x'));
  // Not UTF-8: ignored and left in place.
  testing::write_file(file, "kvx://news\xff");
  EXPECT_EQ(take_pending_link(dir.path()), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(file));
}

// hand_over_link has no result to check, so the log is where a failure shows. What follows the
// prefix is the system's own wording and is not compared.
TEST(HandOver, AFailedWriteIsLogged) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  testing::LogCapture log;
  hand_over_link(dir / "file", "kvx://news");  // the folder is a file
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("WARN [kvx_launcher::deeplink] cannot hand over kvx://news: ", 0), 0u)
      << lines[0];
}

}  // namespace
}  // namespace kvx
