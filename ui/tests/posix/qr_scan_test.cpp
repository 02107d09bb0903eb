#include "ui/src/qr.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using testing::TempDir;

// Reads the code back the way a phone would: from a picture, with zbar's
// command-line tool, which only the Linux build has.
std::string scan(const ColorImage& image, const std::filesystem::path& png) {
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  EXPECT_NE(stbi_write_png(png.c_str(), w, h, 4, image.pixels.data(), w * 4), 0);
  auto run = testing::run_program("/usr/bin/zbarimg", {"--raw", "-q", png.string()},
                                  {{"LANG", "C.UTF-8"}});
  EXPECT_EQ(run.code, 0) << run.err;
  return run.out;
}

TEST(QrCode, ScansBackToTheEncodedText) {
  TempDir dir;
  const std::vector<std::string> texts = {
      "http://127.0.0.1:8080/apps/notes/2.0.0/notes.apk",
      "https://play.google.com/store/apps/details?id=com.example.notes", "x",
      std::string(2331, 'a'),  // the most that level M holds
  };
  for (const std::string& text : texts) {
    auto modules = encode_qr(text);
    ASSERT_TRUE(modules.has_value()) << modules.error().chain_text();
    EXPECT_EQ(scan(qr_image(*modules), dir / "code.png"), text + "\n") << text.size();
  }
}

}  // namespace
}  // namespace kvx
