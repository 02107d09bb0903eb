// The package dialog's ZIP archive as other readers on Linux see it: unzip
// and Python's zipfile, and its file mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/src/dialogs/package/package_server.hpp"
#include "launcher/tests/dialogs/package/package_sections_support.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace package_testing;
using ::testing::HasSubstr;

// The archive holds every downloaded file under the app id, the env file
// with the entered values, and opens in unzip and in Python's zipfile.
TEST(ServerSectionZip, ArchiveOpensInUnzipAndPythonWithTheEnteredValues) {
  testing::TempDir dir;
  const PackageDialogState state = demo_state();
  const auto rendered = rendered_env_files(state.env_files);
  ASSERT_THAT(rendered[0].second, HasSubstr("WEB_PORT=9090\n"));
  ASSERT_THAT(rendered[0].second, HasSubstr("ADMIN_PASSWORD='s3cret pw'\n"));
  const fs::path archive = dir / "demo-1.2.0.zip";
  ASSERT_TRUE(save_variant_zip(archive, "demo", demo_files(), rendered));
  EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const testing::Outcome tested =
      testing::run_program("/usr/bin/unzip", {"-t", archive.string()}, {{"LANG", "C.UTF-8"}});
  EXPECT_EQ(tested.code, 0) << tested.out << tested.err;
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(z.namelist())\n"
      "sys.stdout.write(repr(z.read('demo/compose.yaml')) + '\\n')\n"
      "sys.stdout.write(z.read('demo/.env').decode())\n";
  const testing::Outcome read =
      testing::run_program("/usr/bin/python3", {"-c", script, archive.string()}, {});
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out,
            "['demo/compose.yaml', 'demo/.env']\n"
            "b'services:\\r\\n  web:\\r\\n    image: nginx:1.27\\r\\n    env_file: "
            ".env\\r\\n    ports:\\r\\n      - \"${WEB_PORT}:80\"\\r\\n'\n" +
                rendered[0].second);
}

}  // namespace
}  // namespace kvx
