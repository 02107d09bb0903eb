// What files get on Windows only: another program's handle that does not
// let the file be replaced.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/src/files.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::TempDir;

// A virus scanner or an indexer opens a file for a moment without sharing
// its deletion; a replace in that moment waits for it rather than failing.
TEST(WriteFileAtomic, AReplaceWaitsForAnotherHandleThatBlocksIt) {
  TempDir dir;
  const fs::path target = dir / "state.json";
  testing::write_file(target, "old");
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The handle blocks a plain replace, or this test shows nothing.
  testing::write_file(dir / "probe", "probe");
  ASSERT_FALSE(MoveFileExW((dir / "probe").c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(DeleteFileW((dir / "probe").c_str()));

  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CloseHandle(held);
  });
  auto written = write_file_atomic(target, "new");
  closer.join();
  ASSERT_TRUE(written) << written.error().chain_text();
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace kvx
