/*
 * Checks the exact text of the counter address and the percent encoding of its query values.
 */
#include "core/src/counter_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kvx {
namespace {

TEST(DownloadCounter, AddressAndPercentEncoding) {
  EXPECT_EQ(download_counter_url("https://repo.example/kvx/", CounterEvent::Install,
                                 CounterSource::Launcher, "my-app", "1.0.0+build 7"),
            "https://repo.example/kvx/stats.php?event=install&source=launcher&app=my-app"
            "&version=1.0.0%2Bbuild%207");
  // The leading space stays while all three trailing slashes go, and "&" becomes %26 so that it
  // cannot start a new parameter.
  EXPECT_EQ(download_counter_url(" https://r.example///", CounterEvent::Download,
                                 CounterSource::Web, "a&b", "2.0.0"),
            " https://r.example/stats.php?event=download&source=web&app=a%26b&version=2.0.0");
  EXPECT_EQ(download_counter_url("https://r.example", CounterEvent::Download,
                                 CounterSource::Android, "x", ""),
            "https://r.example/stats.php?event=download&source=android&app=x&version=");

  // Encoding works per byte, so this two-byte UTF-8 character gives two escapes.
  EXPECT_EQ(percent_encode("\xc3\xa4"), "%C3%A4");
  EXPECT_EQ(percent_encode(" "), "%20");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("/?&=+%"), "%2F%3F%26%3D%2B%25");
  // The explicit length keeps the zero byte, where a plain C string would end.
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

}  // namespace
}  // namespace kvx
