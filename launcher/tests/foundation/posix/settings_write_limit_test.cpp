// A settings upgrade that cannot be written: the file size limit of Linux
// (RLIMIT_FSIZE) makes every write fail while reads still work.
#include <csignal>

#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/src/foundation/settings.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::TempDir;

class SettingsWriteLimit : public ::testing::Test {
 protected:
  fs::path file() const { return settings_path(paths); }
  void write(std::string_view text) { testing::write_file(file(), std::string(text)); }
  std::string on_disk() const { return testing::read_file(file()); }

  TempDir tmp;
  Paths paths{tmp / "KVX Launcher", tmp / "Launcher"};
  LogCapture log;
};

// Makes every file write of this process fail with EFBIG beyond a few bytes
// (root included), while reads still work.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(SettingsWriteLimit, UpgradeThatCannotBeSavedStaysInMemory) {
  const std::string old_file = R"({"auto_update": true})";
  write(old_file);
  Settings s;
  {
    FileSizeLimit limit(old_file.size());
    ASSERT_FALSE(save_settings(Settings{}, paths)) << "the limit must make writes fail";
    s = load_settings(paths);
  }
  EXPECT_FALSE(s.auto_update);
  EXPECT_EQ(s.settings_version, 2u);
  EXPECT_EQ(on_disk(), old_file);
  EXPECT_THAT(log.lines(), IsEmpty());
  // The upgrade happens again at the next load, and this time sticks.
  EXPECT_FALSE(load_settings(paths).auto_update);
  TempDir fresh;
  const Paths fresh_paths{fresh / "KVX Launcher", fresh / "Launcher"};
  ASSERT_TRUE(save_settings(Settings{}, fresh_paths));
  EXPECT_EQ(on_disk(), testing::read_file(settings_path(fresh_paths)));
}

}  // namespace
}  // namespace kvx
