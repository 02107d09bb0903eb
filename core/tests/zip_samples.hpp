// Archives for the ZIP writer's tests and the readers of their fields.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/zip_writer.hpp"

namespace kvx::testing {

// Reads two bytes, low byte first: 50 4B gives 0x4B50. The casts to uint8_t keep bytes from 0x80
// up from being sign-extended. The caller makes sure that at + 1 is inside b.
inline std::uint16_t get16(const std::string& b, size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    static_cast<std::uint8_t>(b[at + 1]) << 8);
}
inline std::uint32_t get32(const std::string& b, size_t at) {
  return static_cast<std::uint32_t>(get16(b, at)) | static_cast<std::uint32_t>(get16(b, at + 2))
                                                        << 16;
}

// Bytes that do not compress, like a gzip bundle.
inline std::string random_bytes(size_t n) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

struct File {
  std::string name;
  std::string contents;
};

// The order matters: the field test expects the first file to be deflated and the others stored.
inline std::vector<File> sample_files() {
  std::string compose;
  for (int i = 0; i < 100; ++i)
    compose += "services:\n  web:\n    image: example/web:1." + std::to_string(i) + "\n";
  return {
      {"docker-compose.yml", compose},
      {"bundle/app.tar.gz", random_bytes(5000)},
      {"empty.env", ""},
      {"conf/Gr\u00fc\u00dfe/\u00e9t\u00e9 \u65e5\u672c.txt", "Stra\u00dfe\n"},
  };
}

inline std::string build(const std::vector<File>& files) {
  ZipWriter writer;
  for (const File& f : files) {
    // A refused file fails the test, but the archive is still finished with the rest.
    auto added = zip_add_entry(writer, f.name, f.contents);
    EXPECT_TRUE(added) << f.name << ": " << added.error().chain_text();
  }
  return zip_finish(std::move(writer));
}

}  // namespace kvx::testing
