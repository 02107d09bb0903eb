#include "sys/src/shared_library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

TEST(SharedLibrary, LoadsOnFirstUseAndHandsOutWorkingFunctions) {
  // zlib is in every build of the program (the HTTP client's compression).
  SharedLibrary zlib("libz.so.1");
  using Crc32 = unsigned long(unsigned long, const unsigned char*, unsigned);
  // Several threads ask at once: one load, the same function for each.
  std::vector<Crc32*> found(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < found.size(); ++i)
    threads.emplace_back([&, i] { found[i] = zlib.function<Crc32>("crc32"); });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(found[0], nullptr) << zlib.error();
  for (Crc32* f : found) EXPECT_EQ(f, found[0]);
  const unsigned char text[] = "123456789";
  EXPECT_EQ(found[0](0, text, 9), 0xCBF43926u);  // the CRC-32 check value
  EXPECT_TRUE(zlib.loaded());
  EXPECT_EQ(zlib.error(), "");

  // A name the library does not export: no function, and the error says so.
  EXPECT_EQ(zlib.symbol("kvx_no_such_function"), nullptr);
  EXPECT_EQ(zlib.error(), "libz.so.1 has no kvx_no_such_function");
}

TEST(SharedLibrary, ALibraryThatCannotBeLoadedHasNoFunctions) {
  testing::TempDir tmp;
  // One that is not there, and one that is there but no library.
  const std::filesystem::path broken = tmp / "libbroken.so.1";
  std::ofstream(broken) << "not a library";
  for (const std::string& name : {std::string("libkvx-missing.so.7"), broken.string()}) {
    SharedLibrary library(name);
    EXPECT_EQ(library.symbol("crc32"), nullptr) << name;
    EXPECT_FALSE(library.loaded()) << name;
    const std::string error = library.error();
    EXPECT_EQ(error.rfind("cannot load " + name + ": ", 0), 0u) << error;
    // The loader's reason follows.
    EXPECT_GT(error.size(), ("cannot load " + name + ": ").size()) << error;
  }
}

}  // namespace
}  // namespace kvx::sys
