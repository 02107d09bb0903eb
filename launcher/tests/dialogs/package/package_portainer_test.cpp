// The package dialog's section "Portainer": the stack name rule, the notes
// and the button as tables, the request the button starts, and the whole
// section against a local fake Portainer: environments, stacks, a create
// with the entered variables, the saved stack afterwards, a refused token.
#include "launcher/src/dialogs/package/package_portainer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/src/crypto.hpp"
#include "launcher/tests/dialogs/package/package_sections_support.hpp"
#include "testing/http_server.hpp"

namespace kvx {
namespace {

using namespace package_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// The accepted and refused rows together give the rule: lower-case ASCII letters, digits, hyphen
// and underscore, with a letter or digit first. "9-lives_app" passes because its hyphen and
// underscore come later, while "-demo" and "_demo" fail on the first character. The length limit
// is pinned from both sides, since "0" plus 62 letters passes and 64 letters fail.
TEST(PortainerSectionDecisions, StackNameRule) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"demo", true},
      {"9-lives_app", true},
      {"0" + std::string(62, 'a'), true},  // 63 bytes
      {std::string(64, 'a'), false},
      {"", false},
      {"Demo", false},
      {"-demo", false},
      {"_demo", false},
      {"de mo", false},
      {"demo.app", false},
      {"dému", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stack_name_valid(c.name), c.valid) << c.name;
}

// Builds a stack list from id and name pairs. The other three fields are filled by position with
// the same values for each stack, so a change to the field order of Stack has to be carried over
// here.
std::vector<Stack> stacks(std::initializer_list<std::pair<uint64_t, const char*>> list) {
  std::vector<Stack> out;
  for (const auto& [id, name] : list) out.push_back(Stack{id, name, 2, std::nullopt, 1});
  return out;
}

// Each row sets the loaded stacks, the typed name, the saved stack id and a running job, then
// compares the whole plan as one string. A saved id that is still listed beats the typed name;
// otherwise a listed stack with the typed name is updated, and failing that a new one is created.
TEST(PortainerSectionDecisions, NotesAndButtonFollowTheStacks) {
  const char* kNew = "A new stack is created with the settings above.";
  const char* kExists = "The stack exists – updating keeps its variables and adds new ones.";
  const char* kRuns =
      "The app runs as this stack. Updating keeps its variables; another variant replaces the "
      "running one.";
  struct Case {
    const char* what;
    // Three states matter: no value while the list loads, an error when loading failed, and a
    // list. An empty list counts as loaded, so a plan for a new stack can be made from it.
    std::optional<StacksResult> stacks;
    std::string typed;
    // The id only counts while the list contains it: 9 selects "demo-live" in one row, but with
    // just stack 4 listed the plan falls back to creating "demo".
    std::optional<uint64_t> saved_stack;
    bool job_running;
    std::string expected;  // "button|enabled|name error|note|existing"
  } cases[] = {
      {"loading", std::nullopt, "demo", std::nullopt, false, "Create in Portainer|off|-|none|none"},
      {"load failed", StacksResult(tl::unexpected(std::string("boom"))), "demo", std::nullopt,
       false, "Create in Portainer|off|-|none|none"},
      {"new", StacksResult(stacks({{4, "other"}})), " demo ", std::nullopt, false,
       std::string("Create in Portainer|on|-|") + kNew + "|none"},
      {"typed name exists", StacksResult(stacks({{4, "other"}, {5, "demo"}})), "demo", std::nullopt,
       false, std::string("Update in Portainer|on|-|") + kExists + "|5"},
      {"saved stack wins over the field", StacksResult(stacks({{4, "other"}, {9, "demo-live"}})),
       "typed", 9, false, std::string("Update in Portainer|on|-|") + kRuns + "|9"},
      {"saved stack no longer listed", StacksResult(stacks({{4, "other"}})), "demo", 9, false,
       std::string("Create in Portainer|on|-|") + kNew + "|none"},
      {"bad name", StacksResult(stacks({})), "Demo", std::nullopt, false,
       std::string("Create in Portainer|off|error|") + kNew + "|none"},
      {"blank name: no error", StacksResult(stacks({})), "  ", std::nullopt, false,
       std::string("Create in Portainer|off|-|") + kNew + "|none"},
      {"a deployment runs", StacksResult(stacks({})), "demo", std::nullopt, true,
       std::string("Create in Portainer|off|-|") + kNew + "|none"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackageDialogState state = demo_state();
    state.stacks = c.stacks;
    state.stack_name = c.typed;
    // The job's work returns at once, so it may already be finished when the plan is made. The row
    // expects the button to stay off as long as the state still holds the job.
    if (c.job_running) state.stack_job = spawn({}, [] { return StackResult(); });
    const StackPlan plan = stack_plan(state, c.saved_stack, demo_variant());
    // Joining the parts lets one comparison show every difference of a row. The row "typed name
    // exists" gives "Update in Portainer|on|-|", then the note, then "|5", the id of the listed
    // stack named "demo".
    const std::string got = plan.button_label + "|" + (plan.enabled ? "on" : "off") + "|" +
                            (plan.name_error ? "error" : "-") + "|" + plan.note.value_or("none") +
                            "|" + (plan.existing ? std::to_string(*plan.existing) : "none");
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(plan.limits);
  }
}

// The stacks are loaded here, so a list that is still loading can't be what turns the button off.
// The `build:` entry in the downloaded compose text is what sets the limit.
TEST(PortainerSectionDecisions, VariantsThatCannotBeAStackDisableTheButton) {
  PackageDialogState state = demo_state();
  state.stacks = StacksResult(stacks({}));
  state.files = FilesResult(std::vector<DownloadedFile>{
      {"compose.yaml", "services:\n  web:\n    build: .\n"}, {".env", kEnvTemplate}});
  const StackPlan plan = stack_plan(state, std::nullopt, demo_variant());
  EXPECT_EQ(plan.limits,
            "This variant builds its image from local files – use the server command or the ZIP.");
  EXPECT_FALSE(plan.enabled);
}

// Follows the values from the form into the request: the name loses its outer blanks, the compose
// text is rewritten and blank optional variables drop out. No request comes back while the
// environment or the compose file is absent.
TEST(PortainerSectionDecisions, TheRequestPointsTheComposeFileAtStackEnv) {
  PackageDialogState state = demo_state();
  state.stacks = StacksResult(stacks({{5, "demo"}}));
  state.stack_name = " demo ";
  state.env_files[0].values["GREETING"] = "  ";  // optional and blank: not sent
  const PortainerSettings connection{"https://p.example", "dpapi:x", true};
  StackPlan plan = stack_plan(state, std::nullopt, demo_variant());
  EXPECT_FALSE(stack_deploy_request(state, plan, demo_variant(), connection))
      << "no environment chosen";
  state.portainer_endpoint = 2;
  auto request = stack_deploy_request(state, plan, demo_variant(), connection);
  ASSERT_TRUE(request);
  // The plan matched " demo " to the listed stack 5, so the request updates that stack instead of
  // creating a second one with the same name.
  EXPECT_EQ(request->existing_stack, 5u);
  EXPECT_EQ(request->connection, connection);
  EXPECT_EQ(request->endpoint_id, 2u);
  EXPECT_EQ(request->stack_name, "demo");
  EXPECT_EQ(request->variant_id, "basic");
  // `env_file: .env` has become `env_file: stack.env`, while `${WEB_PORT}` stays unresolved in the
  // text; its value travels in the variables.
  EXPECT_EQ(request->compose_text,
            "services:\n  web:\n    image: nginx:1.27\n    env_file: stack.env\n"
            "    ports:\n      - \"${WEB_PORT}:80\"\n");
  EXPECT_THAT(request->variables,
              ElementsAre(Pair{"WEB_PORT", "9090"}, Pair{"ADMIN_PASSWORD", "s3cret pw"}));

  // A compose file that uses no env file goes as it is (line ends aside),
  // without variables; one that was not downloaded starts nothing. (".env"
  // itself always counts as used: Compose reads it for the ${} values.)
  DockerVariant named = demo_variant();
  // The env file is renamed in four places that have to agree: the variant's list, its file entry,
  // the form and the downloaded files. The form keeps its values, so the empty variables checked
  // below come from the compose text not using the file.
  named.env_files = {"app.env"};
  named.files[1].path = "app.env";
  state.env_files[0].name = "app.env";
  state.files = FilesResult(std::vector<DownloadedFile>{
      {"compose.yaml", "services:\r\n  web:\r\n    image: x\r\n"}, {"app.env", kEnvTemplate}});
  // The plan is made again because it depends on the downloaded files, which have just been
  // replaced.
  plan = stack_plan(state, std::nullopt, named);
  request = stack_deploy_request(state, plan, named, connection);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->compose_text, "services:\n  web:\n    image: x\n");
  EXPECT_TRUE(request->variables.empty());
  // Now the download holds the env file but no compose.yaml, so there is no text to send, although
  // an environment is still chosen.
  state.files = FilesResult(std::vector<DownloadedFile>{{".env", kEnvTemplate}});
  EXPECT_FALSE(stack_deploy_request(state, plan, demo_variant(), connection));
}

// A chosen environment stays if it is listed. Otherwise the first listed one takes its place, as
// when 7 becomes 1, and an empty list clears the choice.
TEST(PortainerSectionResults, EnvironmentsKeepTheSavedChoiceAndStacksNameTheSavedStack) {
  dialog_testing::TestApp app;
  struct Case {
    std::optional<uint64_t> chosen;
    std::vector<Endpoint> listed;
    std::optional<uint64_t> after;
  } cases[] = {
      {2, {{1, "local"}, {2, "edge"}}, 2},
      {7, {{1, "local"}, {2, "edge"}}, 1},
      {std::nullopt, {{3, "only"}}, 3},
      {2, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    PackageDialogState state = demo_state();
    state.portainer_endpoint = c.chosen;
    apply_environments_result(*app, state, c.listed);
    EXPECT_EQ(state.portainer_endpoint, c.after);
  }
  PackageDialogState state = demo_state();
  state.portainer_endpoint = 2;
  // A failed load stores its error but leaves the choice alone, unlike a successful load with an
  // empty list. A passing connection problem therefore doesn't lose environment 2.
  apply_environments_result(*app, state, tl::unexpected(std::string("refused")));
  EXPECT_EQ(state.portainer_endpoint, 2u);
  EXPECT_EQ(state.environments->error(), "refused");

  // With 9 saved and listed, the name field takes over "demo-live". Once 9 is gone from the list,
  // the typed name has to survive the next load.
  app->settings.packages["demo"].portainer_stack = 9;
  apply_stacks_result(*app, state, stacks({{4, "other"}, {9, "demo-live"}}));
  EXPECT_EQ(state.stack_name, "demo-live");
  state.stack_name = "typed";
  apply_stacks_result(*app, state, stacks({{4, "other"}}));
  EXPECT_EQ(state.stack_name, "typed");
}

// The fake Portainer: environments 1 and 2, the stacks of environment 2,
// and a create that adds a stack with id 7.
class PortainerSection : public ::testing::Test, public SectionFrames {
 protected:
  testing::NoProxyEnvironment no_proxy_;
  testing::HttpServer server_;
  // The server runs its handlers on its own threads. The create handler appends to the list that
  // the stacks handler reads, so both take this lock.
  std::mutex mu_;
  Json created_ = Json::array();
  int endpoints_status_ = 200;

  PortainerSection() {
    // The lambda reads the fixture's members on each call, so a test can change the settings or
    // the state between frames and the next frame sees it.
    section = [this] { portainer_section(*app, entry, state, variant, actions); };
    server_.get("/api/endpoints", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // The key is compared in plain form, so a match also shows that the section turned the
      // protected setting back into the token. Any other key gets 401.
      res.status = req.get_header_value("X-API-Key") == "tok-123" ? endpoints_status_ : 401;
      res.set_content(R"([{"Id":1,"Name":"local"},{"Id":2,"Name":"edge"}])", "application/json");
    });
    server_.get("/api/stacks", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      Json list = Json::array({{{"Id", 4}, {"Name", "other"}, {"EndpointId", 2}}});
      for (const Json& stack : created_) list.push_back(stack);
      res.set_content(list.dump(), "application/json");
    });
    server_.handle("POST", "/api/stacks/create/standalone/string",
                   [this](const httplib::Request& req, httplib::Response& res) {
                     std::lock_guard lock(mu_);
                     Json body = Json::parse(req.body);
                     // The stored object has the same keys as the entries of the stacks list, so
                     // the next GET returns the new stack next to stack 4. It also keeps the
                     // received variables for the test to inspect.
                     Json stack = {{"Id", 7},
                                   {"Name", body["name"]},
                                   {"EndpointId", std::stoi(req.get_param_value("endpointId"))},
                                   {"Env", body["env"]},
                                   {"Status", 1}};
                     created_.push_back(stack);
                     res.set_content(stack.dump(), "application/json");
                   });
    // The settings hold the token in protected form, so a test that swaps the token has to pass it
    // through protect_secret as well.
    app->settings.portainer = {server_.base_url(), protect_secret("tok-123").value(), false};
    state.portainer_endpoint = 2;  // saved earlier
  }
  // The server has to stop before the members go. The lock and the created stacks are declared
  // after it and so are destroyed first, while a running handler could still use them.
  ~PortainerSection() override { server_.stop(); }

  // Gives each request as method, path and query, such as "POST
  // /api/stacks/create/standalone/string?endpointId=2", in the order the server recorded them. The
  // "?" is left out when there is no query.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
  }
};

TEST_F(PortainerSection, WithoutAnAddressItPointsToTheSettings) {
  // An address of blanks counts as none: the section offers the settings and starts no request.
  app->settings.portainer.url = "   ";
  click("SETTINGS");
  EXPECT_THAT(text(), HasSubstr("Connect your Portainer in the settings"));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UiAction::OpenSettings>(actions[0].value));
  EXPECT_FALSE(state.environments_job);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PortainerSection, CreatesTheStackWithTheEnteredVariablesThenShowsItAsTheAppsStack) {
  // Drawing the frames drives the loading: the environments come first, then the stacks of the
  // chosen one. Environment 2 is second in the list, so keeping it differs from falling back to
  // the first.
  frames_until([&] { return state.stacks.has_value(); });
  EXPECT_EQ(state.portainer_endpoint, 2u);  // the saved environment is kept
  frame();
  EXPECT_THAT(text(), HasSubstr("edge"));
  EXPECT_THAT(text(), HasSubstr("A new stack is created with the settings above."));
  // The fake server speaks plain http: the token travels unencrypted.
  EXPECT_THAT(text(), HasSubstr("This address is not encrypted (http)"));

  click("CREATE IN PORTAINER");
  // Waiting for the job alone isn't enough, because a successful create is followed by a fresh
  // load of the stacks, and the checks below need that list.
  frames_until([&] { return !state.stack_job && state.stacks.has_value(); });
  frame();
  ASSERT_EQ(created_.size(), 1u);
  EXPECT_EQ(created_[0]["Name"], "demo");
  EXPECT_EQ(created_[0]["EndpointId"], 2);
  EXPECT_EQ(created_[0]["Env"], Json::parse(R"([{"name":"WEB_PORT","value":"9090"},
                                                {"name":"ADMIN_PASSWORD","value":"s3cret pw"}])"));
  // Index 2 is the create request, after one load of the environments and one of the stacks. The
  // full order is checked further down.
  const std::string body = server_.requests()[2].body;
  EXPECT_THAT(body, HasSubstr("env_file: stack.env"));
  EXPECT_THAT(toasts(), ElementsAre("KVX Demo|The stack was created."));
  const PackageLocal& saved = app->settings.packages.at("demo");
  EXPECT_EQ(saved.portainer_stack, 7u);
  EXPECT_EQ(saved.portainer_endpoint, 2u);
  EXPECT_EQ(saved.variant, "basic");
  EXPECT_EQ(saved.version, "1.2.0");
  EXPECT_EQ(state.version_in_use, "1.2.0");

  // The stacks were loaded again: the app runs as stack 7 now.
  EXPECT_THAT(calls(), ElementsAre("GET /api/endpoints", ::testing::StartsWith("GET /api/stacks?"),
                                   "POST /api/stacks/create/standalone/string?endpointId=2",
                                   ::testing::StartsWith("GET /api/stacks?")));
  EXPECT_THAT(text(), HasSubstr("The app runs as this stack."));
  EXPECT_TRUE(ui.find_text("UPDATE IN PORTAINER")) << text();
  state.stack_name = "changed";
  frame();
  EXPECT_EQ(state.stack_name, "demo");  // the field follows the saved stack
}

TEST_F(PortainerSection, ARefusedTokenShowsWhyAndTryAgainLoadsAgain) {
  // The fake server answers this token with 401, which ends the chain at the environments: the
  // error is stored and no stacks job starts.
  app->settings.portainer.api_key = protect_secret("wrong").value();
  frames_until([&] { return state.environments.has_value(); });
  frame();
  EXPECT_THAT(text(), HasSubstr("Portainer refused the access token. Check it in the settings."));
  EXPECT_FALSE(state.stacks_job);
  app->settings.portainer.api_key = protect_secret("tok-123").value();
  click("TRY AGAIN");
  frames_until([&] { return state.stacks.has_value(); });
  EXPECT_THAT(text(), Not(HasSubstr("refused")));
  // One refused and one accepted request. The frames drawn while the error was showing asked for
  // nothing by themselves.
  EXPECT_EQ(server_.count("/api/endpoints"), 2u);
}

TEST_F(PortainerSection, AFailedDeploymentIsAnErrorToastAndSavesNothing) {
  // The result is handed over directly, without a job or the server, so the test covers just what
  // a finished deployment does to the app and the state.
  apply_stack_result(*app, entry, state,
                     {StackDeployStart{}, tl::unexpected(std::string("Portainer answered 500"))},
                     actions);
  // The toast is still waiting in the actions at this point; applying them is what puts it into
  // the app.
  window_testing::apply_window_actions(*app, actions);
  EXPECT_THAT(toasts(), ElementsAre("Portainer|Portainer answered 500"));
  EXPECT_EQ(app->toasts.toasts.back().kind, ToastKind::Error);
  // Not even an empty entry may appear for the app, since a saved stack id would turn the next
  // plan into an update.
  EXPECT_TRUE(app->settings.packages.empty());
}

TEST_F(PortainerSection, ADeploymentSavesTheEnvironmentAndReleaseItRanWith) {
  // Another environment and release chosen while the deployment ran.
  state.portainer_endpoint = 5;
  state.release = *parse_version("9.9.9");
  // The result carries the environment and release noted at the start, 2 and 1.2.0. Saving from
  // the state instead would record 5 and 9.9.9, which the stack doesn't run with.
  apply_stack_result(*app, entry, state,
                     {StackDeployStart{2, *parse_version("1.2.0")},
                      StackDeployed{"The stack was created.", 7, "basic"}},
                     actions);
  window_testing::apply_window_actions(*app, actions);
  const PackageLocal& saved = app->settings.packages.at("demo");
  EXPECT_EQ(saved.portainer_endpoint, 2u);
  EXPECT_EQ(saved.portainer_stack, 7u);
  EXPECT_EQ(saved.variant, "basic");
  EXPECT_EQ(saved.version, "1.2.0");
  EXPECT_EQ(state.version_in_use, "1.2.0");
  EXPECT_THAT(toasts(), ElementsAre("KVX Demo|The stack was created."));
}

}  // namespace
}  // namespace kvx
