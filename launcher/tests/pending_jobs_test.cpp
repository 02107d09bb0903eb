// The bodies of the window's one-shot jobs, run through Pending as the
// screens run them.
#include "launcher/src/pending_jobs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "launcher/tests/engine_fixture.hpp"
#include "ui/src/pending.hpp"

namespace kvx {
namespace {

using namespace engine_testing;
using ::testing::HasSubstr;

// Polls as a screen does, once per "frame", until the result is there.
template <class T>
T wait_for(Pending<T>& pending) {
  // 2000 polls with a 5 ms sleep between them give a job about ten seconds. After that the helper
  // throws, so a job that never delivers fails its test instead of looping forever.
  for (int frame = 0; frame < 2000; ++frame) {
    if (auto result = pending.take()) return std::move(*result);
    std::this_thread::sleep_for(5ms);
  }
  throw std::runtime_error("the job did not finish");
}

class PendingJobs : public EngineTest {
 protected:
  // The callback copies the shared_ptr, so the counter outlives the fixture if a job still holds
  // the callback. It is atomic because the increment need not come from the thread that reads it.
  std::shared_ptr<std::atomic<int>> repaints_ = std::make_shared<std::atomic<int>>(0);
  RepaintRequest repaint_ = [r = repaints_] { ++*r; };
};

TEST_F(PendingJobs, ServerVersionChecks) {
  // The served text has a leading "v" and a newline at its end. The comparison with "2.4.1" below
  // needs both to be dropped.
  server_.put("api/version", "v2.4.1\n");
  VersionCheck check{"/api/version", VersionSource{VersionSource::Text{}}};
  auto found = spawn(repaint_, [check, server = server_.base_url()] {
    return server_version_job(check, server, true);
  });
  auto version = wait_for(found);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->to_string(), "2.4.1");
  // One finished job asks for one repaint, however many polls it took to collect the result.
  EXPECT_EQ(repaints_->load(), 1);
  EXPECT_FALSE(found.take()) << "a result is taken once";

  // Unreachable: the window's check gives none, the dialog's the reason.
  auto window = spawn(
      repaint_, [check] { return window_server_version_job(check, "http://127.0.0.1:1", false); });
  EXPECT_EQ(wait_for(window), std::nullopt);
  auto dialog =
      spawn(repaint_, [check] { return server_version_job(check, "http://127.0.0.1:1", false); });
  auto reason = wait_for(dialog);
  ASSERT_FALSE(reason);
  EXPECT_THAT(reason.error(), HasSubstr("http://127.0.0.1:1/api/version"));
}

TEST_F(PendingJobs, PackageFilesOrTheReasonAsText) {
  DockerVariant variant;
  variant.id = "web";
  variant.name = "Web";
  variant.compose = "compose.yml";
  variant.files = {{"compose.yml", 10, sha256_hex(std::string_view("services:"))}};
  // The bundle is described here but never put on the server, so the job has to end with the
  // reason as text.
  variant.bundle = {"web.tar.gz", 4, sha256_hex(std::string_view("gzip"))};
  auto repo = std::make_shared<Repo>(repo_);
  auto job = spawn(repaint_, [repo, paths = paths_, variant] {
    return package_files_job(repo, paths, "tool", v("1.0.0"), variant);
  });
  auto files = wait_for(job);
  ASSERT_FALSE(files);
  EXPECT_THAT(files.error(), HasSubstr("not found on server: "));
  EXPECT_THAT(files.error(), HasSubstr("apps/tool/1.0.0/docker/web.tar.gz"));
}

TEST_F(PendingJobs, TheDockerCheck) {
  // The fake succeeds only when its first argument is --version, so a positive answer depends on
  // that call.
  bin_.add("docker", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nexit 1\n");
  auto available = spawn(repaint_, [] { return check_docker(); });
  EXPECT_TRUE(wait_for(available));
  // The same name now fails for any argument. The second check must run the program again, because
  // an answer kept from the first would still be true.
  bin_.add("docker", "#!/bin/sh\nexit 1\n");
  auto missing = spawn(repaint_, [] { return check_docker(); });
  EXPECT_FALSE(wait_for(missing));
}

TEST_F(PendingJobs, SavingAnApk) {
  const std::string bytes = "the package";
  server_.put(release_path("notes", "2.0.0", "notes.apk"), bytes);
  ApkFile apk;
  apk.file = "notes.apk";
  apk.size = bytes.size();
  apk.sha256 = sha256_hex(bytes);
  apk.package = "com.tarnwick.notes";
  apk.version_code = 7;
  auto repo = std::make_shared<Repo>(repo_);
  auto received = std::make_shared<std::atomic<uint64_t>>(0);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const fs::path target = dir_ / "notes.apk";
  // The inner lambda captures by value, so the job owns its path, its record and its shares of the
  // two atomics. Progress can be read here through the same counter.
  auto start = [&](ApkFile file) {
    return spawn(repaint_, [=] {
      return apk_download_job(repo, "notes", v("2.0.0"), file, target, received, cancel);
    });
  };

  auto saved = start(apk);
  auto path = wait_for(saved);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, target);
  EXPECT_EQ(testing::read_file(target), bytes);
  EXPECT_EQ(received->load(), bytes.size());

  // The size still fits the served bytes and only the digest is wrong, so the failure comes from
  // the SHA-256 comparison.
  apk.sha256 = sha256_hex(std::string_view("another package"));
  auto damaged = start(apk);
  auto reason = wait_for(damaged);
  ASSERT_FALSE(reason);
  EXPECT_THAT(reason.error(), HasSubstr("has a wrong SHA-256"));
  // The first run left a good file at this path. After the failed run not even that one may
  // remain.
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace kvx
