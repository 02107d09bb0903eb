// The package dialog of a Docker app against real parts: the signed test
// repository serves the variant's bundle, the window's worker gives the
// files job its repository client, and a fake `docker` first on PATH
// answers the Docker check.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/files.hpp"
#include "core/src/crypto.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/dialogs/package/package_dialog.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/tests/dialogs/dialog_harness.hpp"
#include "launcher/tests/engine/engine_fixture.hpp"
#include "testing/tar_archive.hpp"

namespace kvx {
namespace {

using testing::tar_gz;

namespace fs = std::filesystem;
using engine_testing::EngineFixture;

PackageFile file_of(const std::string& path, const std::string& bytes) {
  return PackageFile{.path = path, .size = bytes.size(), .sha256 = sha256_hex(bytes)};
}

class PackageFiles : public EngineFixture {
 protected:
  dialog_test::DialogWindow w;
  const std::string compose_ = "services:\n  web:\n    image: nginx\n    env_file: .env\n";
  const std::string env_ =
      "# Password of the first admin\nADMIN_PASSWORD=\nDB_PASSWORD=\nHTTP_PORT=8080\n";
  const std::string bundle_ = tar_gz({{"compose.yml", compose_}, {".env.example", env_}});
  const std::string bundle_path_ = "apps/stack/1.0.0/docker/web.tar.gz";

  void SetUp() override {
    EngineFixture::SetUp();
    bin_.add("docker", testing::fake_answering_program({{"--version", {"Docker 27.0\n", 0}}}, 1));
    DockerVariant variant;
    variant.id = "web";
    variant.name = "Web";
    variant.compose = "compose.yml";
    variant.files = {file_of("compose.yml", compose_), file_of(".env", env_)};
    variant.env_files = {".env"};
    variant.bundle = file_of("web.tar.gz", bundle_);
    AppEntry app;
    app.id = "stack";
    app.name = "Stack";
    app.kind = AppKind::Docker;
    ChannelPointer pointer;
    pointer.version = *parse_version("1.0.0");
    pointer.docker = DockerRelease{{variant}};
    app.channels[Channel::Stable] = pointer;
    w.app().catalog->packages = {app};
    w.app().worker.emplace(
        start_worker([] {}, std::make_shared<Repo>(repo_), w.app().paths, w.app().state));
  }

  PackageDialogState& state() { return *std::get<PackageDialog>(w.app().dialog->kind).state; }
  // Frames as the window draws them while it waits, until `done` or about
  // ten seconds.
  template <class Done>
  bool frames_until(Done done) {
    for (int i = 0; i < 1000; ++i) {
      w.frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(PackageFiles, TheVariantsFilesBuildTheFormAndTryAgainFetchesThemAnew) {
  // The settings of an earlier run on this PC come back; the empty password
  // without one gets a random value.
  const fs::path local = docker_folder(w.app().paths.dir, "stack") / ".env";
  fs::create_directories(local.parent_path());
  ASSERT_TRUE(write_file_atomic(local, "ADMIN_PASSWORD=kept-from-last-run\n"));
  std::string damaged = bundle_;
  damaged[damaged.size() / 2] ^= 0x55;
  server_.put(bundle_path_, damaged);

  open_package_dialog(w.app(), "stack");
  ASSERT_TRUE(w.app().dialog);
  ASSERT_TRUE(frames_until([&] { return state().files.has_value(); }));
  ASSERT_FALSE(*state().files);
  EXPECT_THAT(state().files->error(), ::testing::HasSubstr("the download is damaged"));
  w.frames(6);
  EXPECT_THAT(w.ui().all_text(), ::testing::HasSubstr("the download is damaged"));
  EXPECT_TRUE(state().env_files.empty());

  server_.put(bundle_path_, bundle_);
  ASSERT_TRUE(w.click_text("TRY AGAIN"));
  ASSERT_TRUE(frames_until([&] { return state().files && *state().files; }));
  EXPECT_EQ(server_.count(bundle_path_), 2u);
  ASSERT_EQ(state().env_files.size(), 1u);
  const EnvFileForm& form = state().env_files[0];
  EXPECT_EQ(form.template_text, env_);
  EXPECT_EQ(form.values.at("ADMIN_PASSWORD"), "kept-from-last-run");
  EXPECT_EQ(form.values.at("DB_PASSWORD").size(), 24u);
  EXPECT_EQ(form.values.at("HTTP_PORT"), "8080");
  EXPECT_TRUE(state().passwords_generated);

  // The Docker check found the fake docker; the files are asked for once.
  ASSERT_TRUE(frames_until([&] { return state().docker_available.has_value(); }));
  EXPECT_EQ(state().docker_available, true);
  w.frames(6);
  EXPECT_EQ(server_.count(bundle_path_), 2u);
  for (const char* text :
       {"SETTINGS", "ADMIN_PASSWORD", "DB_PASSWORD", "HTTP_PORT", "Password of the first admin",
        "Empty passwords were filled with random values."})
    EXPECT_TRUE(w.ui().find_text(text)) << text << " in " << w.ui().all_text();
  // What the user sees of a password is masked.
  EXPECT_FALSE(w.ui().find_text("kept-from-last-run"));
}

}  // namespace
}  // namespace kvx
#include "testing/tar_archive.hpp"
