// The bodies of the window's one-shot jobs, run through Pending as the
// screens run them.
#include "launcher/src/repo/pending_jobs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "launcher/tests/engine/engine_fixture.hpp"
#include "testing/fake_tool.hpp"
#include "testing/http_server.hpp"
#include "ui/src/pending.hpp"

namespace kvx {
namespace {

using namespace engine_testing;
using ::testing::HasSubstr;

// Polls as a screen does, once per "frame", until the result is there.
template <class T>
T wait_for(Pending<T>& pending) {
  // The loop is bounded: 2000 rounds of 5 ms are about ten seconds. A job that never delivers ends
  // in an exception, which the test framework reports as a failure.
  for (int frame = 0; frame < 2000; ++frame) {
    if (auto result = pending.take()) return std::move(*result);
    std::this_thread::sleep_for(5ms);
  }
  throw std::runtime_error("the job did not finish");
}

class PendingJobs : public EngineFixture {
 protected:
  // Both the fixture and the callback own the counter, so a repaint request that comes late still
  // finds it alive. It is atomic because job and test may run on different threads.
  std::shared_ptr<std::atomic<int>> repaints_ = std::make_shared<std::atomic<int>>(0);
  RepaintRequest repaint_ = [r = repaints_] { ++*r; };
};

TEST_F(PendingJobs, ServerVersionChecks) {
  // "v2.4.1\n" has to become 2.4.1, so the prefix and the line end are removed before the version
  // is parsed.
  server_.put("api/version", "v2.4.1\n");
  VersionCheck check{"/api/version", VersionSource{VersionSource::Text{}}};
  auto found = spawn(repaint_, [check, server = server_.base_url()] {
    return server_version_job(check, server, true);
  });
  auto version = wait_for(found);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->to_string(), "2.4.1");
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
  // Only the record of the bundle exists. Nothing is stored on the server under its path, which
  // the error has to name in full.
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
  // The scripted program answers --version with exit code 0 and everything else with 1, so only a
  // check that asks for the version finds it available.
  bin_.add("docker", testing::fake_answering_program({{"--version", {"", 0}}}, 1));
  auto available = spawn(repaint_, [] { return check_docker(); });
  EXPECT_TRUE(wait_for(available));
  // Replacing the program under the same name shows that each check runs it anew and keeps no
  // earlier answer.
  bin_.add("docker", testing::fake_answering_program({}, 1));
  auto missing = spawn(repaint_, [] { return check_docker(); });
  EXPECT_FALSE(wait_for(missing));
}

TEST_F(PendingJobs, PythonPackagesOnThisPc) {
  // The fakes' folder is the whole PATH: no Python of this machine is asked.
  testing::ToolFolder python{dir_ / "python", testing::ToolFolder::OnPath::Only};
  // The py launcher fails with exit code 9 and pipx below with 1, so the only usable answers come
  // from python. That is why the method found is "pip".
  python.add("py", {.answers = {{.code = 9}}});
  // The package is spelled my_tool in one answer and My_Tool in the other, while the job asks for
  // my-tool. All three must count as one name, and the scan must use the spelling with the hyphen
  // as its key.
  python.add("python",
             {.answers = {{.any_argument = "show", .out = "Name: my_tool\nVersion: 1.2\n"},
                          {.any_argument = "list",
                           .out = "[{\"name\": \"My_Tool\", \"version\": \"1.2\"}]\n"}}});
  python.add("pipx", {.answers = {{.code = 1}}});

  auto check = spawn(repaint_, [] { return python_package_job("my-tool"); });
  auto found = wait_for(check);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  // The tool reports 1.2, and the missing third number is filled in as zero.
  EXPECT_EQ((*found)->version.to_string(), "1.2.0");
  EXPECT_EQ((*found)->method, "pip");

  auto scan = spawn(repaint_, [] { return detect_python_apps(); });
  auto apps = wait_for(scan);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps.at("my-tool").to_string(), "1.2.0");
}

TEST_F(PendingJobs, PortainerJobsGiveTheirListsOrTheReasonAsText) {
  // This is set before protect_secret is called, so code that follows the variable looks in the
  // test's folder and not in the user's own configuration.
  testing::ScopedEnv config("XDG_CONFIG_HOME", (dir_ / "config").string());
  testing::HttpServer portainer;
  portainer.handle("GET", "/api/endpoints",
                   [](const httplib::Request& req, httplib::Response& res) {
                     if (req.get_header_value("X-API-Key") != "secret-token") {
                       res.status = 401;
                       return;
                     }
                     res.set_content(R"([{"Id": 1, "Name": "local"}, {"Id": 4, "Name": "edge"}])",
                                     "application/json");
                   });
  // This handler refuses a wrong key with 403 where the one above uses 401. The refused job at the
  // end of the test comes through here, so 403 has to be understood as a bad token.
  portainer.handle("GET", "/api/stacks", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-API-Key") != "secret-token") {
      res.status = 403;
      return;
    }
    // The handler returns the stacks of both environments whatever was asked, so the job itself
    // must keep those with EndpointId 4. Stack 8 also has no Status, which must not spoil the
    // whole list.
    res.set_content(R"([{"Id": 7, "Name": "notes", "EndpointId": 4, "Status": 1},
                        {"Id": 8, "Name": "other", "EndpointId": 1}])",
                    "application/json");
  });
  // The settings carry the key in the form protect_secret returns. The handlers compare with the
  // plain text, so the jobs have to turn it back before sending it.
  PortainerSettings settings{portainer.base_url(), protect_secret("secret-token").value(), false};

  auto environments = spawn(repaint_, [settings] { return portainer_environments_job(settings); });
  auto endpoints = wait_for(environments);
  ASSERT_TRUE(endpoints) << endpoints.error();
  ASSERT_EQ(endpoints->size(), 2u);
  EXPECT_EQ((*endpoints)[1].name, "edge");

  auto stacks_job = spawn(repaint_, [settings] { return portainer_stacks_job(settings, 4); });
  auto stacks = wait_for(stacks_job);
  ASSERT_TRUE(stacks) << stacks.error();
  // Of stacks 7 and 8 only 7 belongs to environment 4.
  ASSERT_EQ(stacks->size(), 1u);
  EXPECT_EQ((*stacks)[0].id, 7u);

  auto test = spawn(repaint_, [settings] { return portainer_connection_test(settings); });
  auto connected = wait_for(test);
  ASSERT_TRUE(connected) << connected.error();
  // The message lists the environment names in the order the server gave them.
  EXPECT_EQ(*connected, "Connected – environments: local, edge");

  PortainerSettings wrong = settings;
  wrong.api_key = protect_secret("another-token").value();
  auto refused = spawn(repaint_, [wrong] { return portainer_stacks_job(wrong, 4); });
  auto reason = wait_for(refused);
  ASSERT_FALSE(reason);
  EXPECT_EQ(reason.error(), "Portainer refused the access token. Check it in the settings.");
  // An empty key has a message of its own, which asks for a token instead of calling the present
  // one refused.
  PortainerSettings no_token = settings;
  no_token.api_key.clear();
  auto missing = spawn(repaint_, [no_token] { return portainer_environments_job(no_token); });
  EXPECT_EQ(wait_for(missing).error(), "Enter the access token of your Portainer in the settings.");
}

TEST_F(PendingJobs, AComposeRunGivesItsTagBack) {
  testing::ToolFolder tools{dir_ / "tools"};
  // Only calls with "pull" among their arguments are scripted to fail. The first run below does
  // not pull and therefore succeeds with the same fake.
  tools.add("docker", {.answers = {{.any_argument = "pull", .err = "no such image\n", .code = 1}}});
  ComposeRunRequest request;
  request.project_folder = dir_ / "docker" / "notes";
  request.files = {{"compose.yaml", "services: {}\n"}};
  request.project_name = "notes";
  request.compose_file = "compose.yaml";

  auto start = spawn(repaint_, [request] { return compose_run_job(request, std::string("web")); });
  // The tag comes back beside the result, on success and on failure alike, so the receiver can
  // tell which run has ended.
  auto [tag, started] = wait_for(start);
  EXPECT_EQ(tag, "web");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "Started in " + path_to_utf8(request.project_folder));

  request.pull = true;
  auto update =
      spawn(repaint_, [request] { return compose_run_job(request, std::string("lite")); });
  auto [second_tag, failed] = wait_for(update);
  EXPECT_EQ(second_tag, "lite");
  ASSERT_FALSE(failed);
  // The text is the command line that failed, followed by what it wrote to stderr without the
  // final newline.
  EXPECT_EQ(failed.error(), "docker compose -p notes -f compose.yaml pull: no such image");
}

TEST_F(PendingJobs, SavingAnApk) {
  const std::string bytes = "the package";
  ApkFile apk = publish_apk("notes", "2.0.0", "notes.apk", bytes);
  auto repo = std::make_shared<Repo>(repo_);
  // The test and the job share these two atomics, so the count of received bytes can be read here
  // while the job owns its share.
  auto received = std::make_shared<std::atomic<uint64_t>>(0);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const fs::path target = dir_ / "notes.apk";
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

  // The record keeps its correct size and gets the digest of other bytes, so the download is
  // complete and fails on the digest alone.
  apk.sha256 = sha256_hex(std::string_view("another package"));
  auto damaged = start(apk);
  auto reason = wait_for(damaged);
  ASSERT_FALSE(reason);
  EXPECT_THAT(reason.error(), HasSubstr("has a wrong SHA-256"));
  // The good file of the first run was at the same path, so its absence shows that a failed
  // download leaves neither the old nor the new bytes behind.
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace kvx
