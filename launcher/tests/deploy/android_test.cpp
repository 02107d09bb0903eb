/*
 * Checks the package download against a fake HTTP server, and the rounding of its percentage on
 * its own. The fixture's publish_apk makes a record that describes one content while the server
 * may serve another, and save passes that record to download_apk with a shared target path, byte
 * counter and cancel flag. The tests then read the saved file, the counter, the log and the
 * server's request counts. Replies and mirrors must be set before save runs, as it returns when
 * the download has ended.
 */
#include "launcher/src/deploy/android.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/i18n.hpp"
#include "launcher/tests/engine/engine_fixture.hpp"
#include "testing/log_capture.hpp"

namespace kvx {
namespace {

using namespace engine_testing;
using testing::LogCapture;
using testing::Reply;

class ApkDownload : public EngineFixture {
 protected:
  const std::string good_ = "the real package";
  fs::path saved_ = dir_ / "Downloads" / "notes.apk";
  // Starts at a value no download here produces: the content has 16 bytes, so a counter that were
  // added to would end at 12361 instead of 16.
  std::atomic<uint64_t> received_{12345};

  // The record describes good_; the server may serve something else.
  ApkFile publish_apk(const std::string& served) {
    ApkFile apk = EngineFixture::publish_apk("notes", "2.0.0", "notes.apk", good_);
    // Replaces what the base class published at the primary address, so the record's checks still
    // belong to good_ when other bytes arrive.
    server_.put(release_path("notes", "2.0.0", "notes.apk"), served);
    return apk;
  }
  Status save(const ApkFile& apk) {
    fs::create_directories(saved_.parent_path());
    return download_apk(repo_, "notes", v("2.0.0"), apk, saved_, received_, cancel_);
  }
  std::string primary() const { return release_path("notes", "2.0.0", "notes.apk"); }
};

TEST_F(ApkDownload, SavesTheCheckedFileAndCountsIt) {
  statistics_allowed = true;
  ApkFile apk = publish_apk(good_);
  ASSERT_TRUE(save(apk));
  EXPECT_EQ(testing::read_file(saved_), good_);
  EXPECT_FALSE(fs::exists(partial_path(saved_)));
  EXPECT_EQ(received_.load(), good_.size());
  EXPECT_EQ(counted("download"), 1u);
}

TEST_F(ApkDownload, AFailedAddressIsLoggedAndTheNextMirrorServes) {
  ApkFile apk = publish_apk(good_);
  server_.remove(primary());
  // Enough failures are queued that repeated attempts at this mirror fail too. The log must still
  // hold one warning for the address, not one per attempt.
  server_.script("mirror-a/notes.apk", {Reply{.status = 500}, Reply{.status = 500},
                                        Reply{.status = 500}, Reply{.status = 500}});
  server_.put("mirror-b/notes.apk", good_);
  apk.mirrors = {server_.url("mirror-a/notes.apk"), server_.url("mirror-b/notes.apk")};

  LogCapture log;
  ASSERT_TRUE(save(apk));
  EXPECT_EQ(testing::read_file(saved_), good_);
  EXPECT_EQ(received_.load(), good_.size());
  std::vector<std::string> failed;
  for (const auto& line : log.lines())
    if (line.starts_with("WARN [kvx_launcher::android] download of ")) failed.push_back(line);
  // The removed primary and mirror-a give one line each, in the order they were tried; mirror-b
  // serves the file and adds none.
  ASSERT_EQ(failed.size(), 2u) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(failed[0].starts_with("WARN [kvx_launcher::android] download of " +
                                    server_.url(primary()) + " failed: "))
      << failed[0];
  EXPECT_TRUE(failed[1].starts_with("WARN [kvx_launcher::android] download of " + apk.mirrors[0] +
                                    " failed: "))
      << failed[1];
}

TEST_F(ApkDownload, AWrongFileIsDeletedAndNoMirrorIsTried) {
  // Both contents are 16 bytes long, so the size cannot tell them apart and the content check has
  // to. The mirror holds the right bytes, yet its count must stay 0: a wrong file ends the
  // download.
  ApkFile apk = publish_apk("the fake package");
  server_.put("mirror/notes.apk", good_);
  apk.mirrors = {server_.url("mirror/notes.apk")};
  auto result = save(apk);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().has<IntegrityError>()) << result.error().chain_text();
  EXPECT_FALSE(fs::exists(saved_));
  EXPECT_EQ(server_.count("mirror/notes.apk"), 0u);
}

TEST_F(ApkDownload, ACancelEndsAtOnceAndEveryAddressFailingGivesTheLastError) {
  ApkFile apk = publish_apk(good_);
  server_.put("mirror/notes.apk", good_);
  apk.mirrors = {server_.url("mirror/notes.apk")};
  // The flag is set before the call, so the mirror must stay unasked; it is cleared again below
  // because save passes the same flag each time.
  cancel_ = true;
  auto cancelled = save(apk);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is_cancelled(cancelled.error()));
  EXPECT_EQ(server_.count("mirror/notes.apk"), 0u);

  cancel_ = false;
  server_.remove(primary());
  server_.remove("mirror/notes.apk");
  auto failed = save(apk);
  ASSERT_FALSE(failed);
  // The mirror is the last address tried, so its error is the one that remains.
  EXPECT_NE(failed.error().chain_text().find("mirror/notes.apk"), std::string::npos)
      << failed.error().chain_text();
  EXPECT_FALSE(fs::exists(saved_));

  ApkFile bad = apk;
  bad.file = "../notes.apk";
  EXPECT_FALSE(save(bad));
}

TEST_F(ApkDownload, ASecondDownloadToTheSameFileIsRefusedWhileTheFirstRuns) {
  ApkFile apk = publish_apk(good_);
  // The first answer comes late, so the first download is still running
  // when the second one starts.
  server_.script(primary(), {Reply{.delay = std::chrono::milliseconds(1500)}});
  fs::create_directories(saved_.parent_path());
  Status first;
  std::thread running([&] { first = save(apk); });
  // Waits up to 1000 times 5 ms for the first request to arrive, which proves that the first
  // download holds the target.
  for (int i = 0; i < 1000 && server_.count(primary()) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_.count(primary()), 1u);

  // Another spelling of the same file is the same target.
  const fs::path same = dir_ / "Downloads" / "." / ".." / "Downloads" / "notes.apk";
  // A counter of its own, because the running download is still writing to received_.
  std::atomic<uint64_t> received{0};
  auto second = download_apk(repo_, "notes", v("2.0.0"), apk, same, received, cancel_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().chain_text(),
            same.string() + " is already being downloaded; wait until that download ends");
  set_language(Language::German);
  auto second_german = download_apk(repo_, "notes", v("2.0.0"), apk, same, received, cancel_);
  set_language(Language::English);
  ASSERT_FALSE(second_german);
  EXPECT_EQ(second_german.error().chain_text(),
            same.string() + " wird bereits heruntergeladen; warte, bis dieser Download endet");
  EXPECT_EQ(server_.count(primary()), 1u) << "the refused download fetched nothing";

  // The thread writes `first`, so it may be read after the join and not before.
  running.join();
  ASSERT_TRUE(first) << first.error().chain_text();
  EXPECT_EQ(testing::read_file(saved_), good_);
  // Once the first has ended, the target is free again.
  EXPECT_TRUE(download_apk(repo_, "notes", v("2.0.0"), apk, same, received, cancel_));
  EXPECT_EQ(testing::read_file(saved_), good_);
}

// The percentage is rounded down: 199 of 200 is 99.5 and gives 99. A total of 0 gives 0 or 100
// depending on whether anything arrived, and the last pair would overflow 64 bits if it were
// simply multiplied by 100.
TEST(DownloadPercent, StaysWithinZeroAndAHundred) {
  struct Case {
    uint64_t received, total;
    uint32_t percent;
  } cases[] = {
      {0, 200, 0},     {1, 200, 0}, {199, 200, 99}, {200, 200, 100},
      {250, 200, 100}, {0, 0, 0},   {5, 0, 100},    {UINT64_MAX - 1, UINT64_MAX, 99},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

}  // namespace
}  // namespace kvx
