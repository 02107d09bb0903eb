// The Portainer client and stack deployment against a local fake Portainer
// server that answers what each test sets and records every request.
#include "launcher/src/deploy/portainer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/src/crypto.hpp"
#include "core/src/i18n.hpp"
#include "launcher/src/foundation/errors.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HttpServer;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;
using Json = nlohmann::json;

// These texts are compared in full and in English, so a test that switches the language has to
// switch back before it uses them.
constexpr const char* kAddressError = "the address must start with http:// or https://";
constexpr const char* kTokenMissing = "Enter the access token of your Portainer in the settings.";
constexpr const char* kTokenRefused =
    "Portainer refused the access token. Check it in the settings.";

// A JSON answer or the error's chain, with a PortainerError's fields when the
// chain holds one.
std::string outcome(const Result<Json>& r) {
  // The prefix keeps the two results apart: a JSON string answer could otherwise read like an
  // error text.
  if (r) return "json " + r->dump();
  std::string s = "error " + r.error().chain_text();
  // An error without a PortainerError gets no bracket, which lets the tables below also check
  // which kind of error came back.
  if (const auto* p = r.error().find<PortainerError>())
    s += fmt::format(" [{} '{}']", p->status, p->message);
  return s;
}

// Success becomes "ok", so one string comparison covers both results in a table.
std::string error_of(const Status& r) {
  return r ? "ok" : r.error().chain_text();
}

// Each test has its own user (with its own data protection key) and its own
// fake server. Clients are built inside the tests, so they go before the
// server and its idle connections close at once.
class PortainerTest : public ::testing::Test {
 protected:
  // The order of these members matters: the two variables below are built from this folder's path,
  // and as members go in reverse order, the folder outlives them.
  TempDir home_;
  ScopedEnv config_{"XDG_CONFIG_HOME", (home_ / "config").string()};
  ScopedEnv home_env_{"HOME", home_.path().string()};
  testing::NoProxyEnvironment no_proxy_;
  HttpServer server_;

  // The token goes through protect_secret because the settings hold it in its stored form; a plain
  // token there counts as missing. The key belongs to the user set up above, so this must run
  // while those variables are in place.
  PortainerSettings settings(const std::string& token = "tok-123") {
    return {server_.base_url(), protect_secret(token).value(), false};
  }
  PortainerClient client() { return portainer_client(settings()).value(); }

  void reply(const std::string& method, const std::string& path, int status, std::string body) {
    // Status and body are captured by value, since the handler runs after this call has returned.
    // A second reply for the same method and path takes the place of the first, which several
    // tests use to change the answer midway.
    server_.handle(method, path, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  // "METHOD path?query" of every request so far.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
  }
  // An index past the recorded requests throws, so a request that was not sent fails the test
  // instead of reading beyond the list.
  std::string body_of(size_t index) const { return server_.requests().at(index).body; }
};

// ---- Building the client -------------------------------------------------------

TEST_F(PortainerTest, ClientTakesATrimmedAddressAndTokenAndChecksTheAddressFirst) {
  // The blanks are inside the protected text, so the token has to be trimmed after it is
  // unprotected. A token made of blanks is then empty and counts as missing.
  const std::string token = protect_secret(" tok-9\t\n").value();
  const std::string blank = protect_secret("   ").value();
  // The address loses outer spaces and trailing slashes but keeps its path, so "/api//" becomes
  // "/api". The scheme must be in lower case and a host must follow it. The row with both a bad
  // address and an empty token fixes the order of the two checks.
  struct Case {
    std::string url;
    std::string api_key;
    std::string expected;  // "base|token" or the error
  } cases[] = {
      {"  http://127.0.0.1:8/api//  ", token, "http://127.0.0.1:8/api|tok-9"},
      {"https://portainer.example", token, "https://portainer.example|tok-9"},
      {"127.0.0.1:9443", "", kAddressError},  // the address before the token
      {"HTTP://host", token, kAddressError},
      {"http://", token, kAddressError},
      {"http:///", token, kAddressError},
      {"http://a b", token, kAddressError},
      {"https://" + std::string(293, 'x'), token, kAddressError},  // 301 bytes
      {"https://host", "", kTokenMissing},
      {"https://host", blank, kTokenMissing},
      {"https://host", "dpapi:AAAAAAAA", kTokenMissing},
      {"https://host", "tok-9", kTokenMissing},  // neither stored form
  };
  for (const auto& c : cases) {
    auto r = portainer_client({c.url, c.api_key, false});
    EXPECT_EQ(r ? r->base_url + "|" + r->token : r.error().chain_text(), c.expected) << c.url;
  }
}

// ---- One request ----------------------------------------------------------------

TEST_F(PortainerTest, RequestsCarryTheTokenAndSendBodiesAsCompactJsonWithSortedKeys) {
  for (const char* method : {"GET", "POST", "PUT"}) reply(method, "/api/thing", 200, "{}");
  // The keys are added out of order and on two levels. The expected body sorts them by byte value,
  // which puts "Alpha" before "alpha" and "x" before "y", and writes no spaces between them.
  Json body = Json::object();
  body["zeta"] = {{"y", nullptr}, {"x", false}};
  body["Alpha"] = Json::array({1, "ü"});
  body["alpha"] = "a b";
  {
    PortainerClient c = client();
    // GET comes last so that the two requests with a body are numbers 0 and 1 below. The query is
    // already percent-encoded and must arrive unchanged, not encoded a second time.
    for (const char* method : {"POST", "PUT", "GET"})
      EXPECT_EQ(outcome(portainer_request(c, method, "/api/thing?x=1&y=%7B", body)), "json {}");
  }
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  auto header = [](const HttpServer::Request& r, const char* name) {
    // A missing header becomes "(none)", which differs from one that was sent empty.
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string("(none)") : it->second;
  };
  for (const auto& r : seen) {
    EXPECT_EQ(r.path, "/api/thing");
    EXPECT_EQ(r.query, "x=1&y=%7B");
    EXPECT_EQ(header(r, "X-API-Key"), "tok-123");
    EXPECT_THAT(header(r, "User-Agent"), StartsWith("KVX/"));
  }
  for (size_t i : {0, 1}) {
    EXPECT_EQ(seen[i].body, R"({"Alpha":[1,"ü"],"alpha":"a b","zeta":{"x":false,"y":null}})");
    EXPECT_EQ(header(seen[i], "Content-Type"), "application/json");
  }
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[1].method, "PUT");
  // A read sends no body, even when one is given.
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].body, "");
  EXPECT_EQ(header(seen[2], "Content-Type"), "(none)");
}

// The token travels in a header of its own, which a followed redirect would
// hand to the address the server names.
TEST_F(PortainerTest, ARedirectIsRefusedAndTheTokenStaysWithTheEnteredAddress) {
  // A second server stands for the redirect's target. It would answer properly, so an empty
  // request list at the end shows that the redirect was not followed.
  HttpServer elsewhere;
  elsewhere.handle("GET", "/api/endpoints", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  server_.handle(
      "GET", "/api/endpoints",
      [to = elsewhere.url("/api/endpoints")](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", to);
      });
  {
    PortainerClient c = client();
    // A 302 is treated like any other status outside success and named in the error.
    EXPECT_THAT(outcome(portainer_request(c, "GET", "/api/endpoints")),
                StartsWith("error Portainer answered 302"));
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(PortainerTest, RequestsThatCannotBeSentFailBeforeAnythingIsSent) {
  PortainerClient c = client();
  const std::optional<Json> body = Json::object();
  // Each row has one reason to be refused: POST and PUT lack the body they need, while DELETE,
  // PATCH and "post" are given one, so the method itself is the cause. Method names are compared
  // with their case.
  struct Case {
    const char* method;
    std::optional<Json> body;
  } cases[] = {{"POST", std::nullopt}, {"PUT", std::nullopt}, {"DELETE", body},
               {"PATCH", body},        {"post", body},        {"get", std::nullopt}};
  for (const auto& k : cases)
    EXPECT_EQ(outcome(portainer_request(c, k.method, "/api/endpoints", k.body)),
              "error unsupported request")
        << k.method;
  // A text that is not UTF-8 (a damaged compose file) cannot go into a JSON
  // body: an error, not a crash or an altered text.
  Json damaged = Json::object();
  // The byte 0xFF cannot occur in UTF-8, and the JSON library refuses to write such a string, so
  // the failure has to be turned into an error result.
  damaged["stackFileContent"] = "services:\xff\n";
  EXPECT_THAT(outcome(portainer_request(c, "PUT", "/api/stacks/1", damaged)),
              StartsWith("error the request cannot be written as JSON: "));
  // Checked last, so it covers the refused methods as well as the damaged body.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PortainerTest, AnswersBecomeJsonOrOneReadableError) {
  // Three bytes of JSON padded with spaces to exactly the limit. This must still parse as [1],
  // while the same text with one more space is over the limit and reads as empty.
  const std::string limit_body = "[1]" + std::string(kPortainerAnswerLimit - 3, ' ');
  // An empty or blank success becomes null, but text that is not JSON is an error. For failures,
  // message and details are trimmed and joined with ": ", and details equal to the message are
  // dropped. A message that is not a string counts as empty, which is why ": name taken" starts
  // with the colon. 401 and 403 give the fixed token text whatever the body says, with no
  // PortainerError in the chain.
  struct Case {
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {200, R"( {"Id": 1, "Id": 2} )", R"(json {"Id":2})"},  // the last of repeated keys
      {201, "[1,\"x\"]", R"(json [1,"x"])"},
      {204, "", "json null"},
      {200, " \r\n\t ", "json null"},
      {200, "<html>Bad gateway</html>", "error Portainer sent an unexpected answer."},
      {200, "{\"a\":1} x", "error Portainer sent an unexpected answer."},
      {200, "\"\xff\"", "json null"},  // not UTF-8: read as empty
      {200, limit_body, "json [1]"},
      {200, limit_body + " ", "json null"},  // past the limit: read as empty
      {404, R"({"message":"Stack not found","details":"Stack not found"})",
       "error Portainer answered 404: Stack not found [404 'Stack not found']"},
      {404, R"({"message":" Not found ","details":" no such stack\n"})",
       "error Portainer answered 404: Not found: no such stack [404 'Not found: no such stack']"},
      {404, R"({"details":"no such stack"})",
       "error Portainer answered 404: : no such stack [404 ': no such stack']"},
      {409, R"({"message":7,"details":"name taken"})",
       "error Portainer answered 409: : name taken [409 ': name taken']"},
      {400, R"(["message"])", "error Portainer answered 400 [400 '']"},
      {500, "{\"message\":\"\xff\"}", "error Portainer answered 500 [500 '']"},
      {502, "<html><body>Bad gateway</body></html>", "error Portainer answered 502 [502 '']"},
      {401, R"({"message":"Invalid API key"})", std::string("error ") + kTokenRefused},
      {403, "<html>Forbidden</html>", std::string("error ") + kTokenRefused},
  };
  // Every case gets a path of its own, so all answers can be set up first and one client can ask
  // for them in turn.
  for (size_t i = 0; i < std::size(cases); ++i)
    reply("GET", "/api/case/" + std::to_string(i), cases[i].status, cases[i].body);
  PortainerClient c = client();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(outcome(portainer_request(c, "GET", "/api/case/" + std::to_string(i))),
              cases[i].expected)
        << "case " << i << ": " << cases[i].status << " " << cases[i].body.substr(0, 60);
}

TEST_F(PortainerTest, AServerThatCannotBeReachedNamesTheBaseAddress) {
  testing::RefusingPort port;
  PortainerSettings s = settings();
  // The added slash shows that the error names the trimmed base address and not the text as
  // entered.
  s.url = port.base_url() + "/";
  auto r = portainer_request(portainer_client(s).value(), "GET", "/api/endpoints");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().chain_text(), StartsWith(port.base_url() + " cannot be reached: "));
  // Something must follow the prefix: the reason the connection failed.
  EXPECT_GT(r.error().chain_text().size(), (port.base_url() + " cannot be reached: ").size());
  // No answer came, so there is no status to report and the error must not look like one from
  // Portainer.
  EXPECT_FALSE(r.error().has<PortainerError>());
}

// ---- Reading environments and stacks -----------------------------------------------

TEST_F(PortainerTest, EnvironmentsAreReadStrictlyInTheServersOrder) {
  PortainerClient c = client();
  // The second record holds the largest 64-bit id, 2^64 - 1, and its name twice, where the last
  // one counts. The third has no name and gets an empty one. Fields that are not needed, such as
  // Type and Snapshots, are skipped.
  reply("GET", "/api/endpoints", 200,
        R"([{"Id":5,"Name":"local","Type":1,"Snapshots":[{"x":[1,2]}]},)"
        R"({"Name":"first","Id":18446744073709551615,"Name":"edge"},{"Id":2}])");
  auto ok = list_endpoints(c);
  ASSERT_TRUE(ok) << ok.error().chain_text();
  EXPECT_THAT(*ok, ElementsAre(Endpoint{5, "local"}, Endpoint{18446744073709551615u, "edge"},
                               Endpoint{2, ""}));

  // One faulty record fails the whole list instead of being left out. The id 18446744073709551616
  // is one above the largest 64-bit value and must not wrap to 0. A name may be absent, but a null
  // name is an error.
  struct Case {
    std::string body;
    std::string error_part;
  } bad[] = {
      {"", "invalid type: null"},  // an empty 2xx answer is null, not a list
      {R"({"Id":1})", "expected a sequence"},
      {R"([{"Name":"x"}])", "missing field `Id`"},
      {R"([{"Id":-1}])", "u64"},
      {R"([{"Id":1.5}])", "u64"},
      {R"([{"Id":18446744073709551616}])", "u64"},
      {R"([{"Id":"1"}])", "u64"},
      {R"([{"Id":1,"Name":null}])", "invalid type: null"},
  };
  for (const auto& b : bad) {
    reply("GET", "/api/endpoints", 200, b.body);
    auto r = list_endpoints(c);
    ASSERT_FALSE(r) << b.body;
    EXPECT_THAT(r.error().chain_text(), HasSubstr(b.error_part)) << b.body;
    // The position in the answer belongs to the message for each of these faults, even for the
    // empty answer.
    EXPECT_THAT(r.error().chain_text(), HasSubstr(" at line ")) << b.body;
  }
}

TEST_F(PortainerTest, StacksAreAskedForByEnvironmentAndFilteredAgainHere) {
  // The fake server ignores the filter and returns stacks of every environment, so the result
  // shows the client's own filtering. Of the four, 1 and 4 belong to environment 2.
  reply("GET", "/api/stacks", 200,
        R"([{"Id":1,"Name":"web","EndpointId":2,"Status":1,)"
        R"("Env":[{"name":"A","value":"1"},{"name":"B"}]},)"
        R"({"Id":2,"Name":"other","EndpointId":3,"Status":1},)"
        R"({"Id":3,"Name":"nowhere"},)"
        R"({"Id":4,"EndpointId":2,"Env":null,"Status":255}])");
  PortainerClient c = client();
  auto r = list_stacks(c, 2);
  ASSERT_TRUE(r) << r.error().chain_text();
  // A variable without a value gets an empty one. A null Env gives no list at all, which is kept
  // apart from an empty list, and 255 is the largest status that fits.
  EXPECT_THAT(*r, ElementsAre(Stack{1, "web", 2, std::vector<Pair>{{"A", "1"}, {"B", ""}}, 1},
                              Stack{4, "", 2, std::nullopt, 255}));
  // A stack without an environment counts as environment 0.
  auto zero = list_stacks(c, 0);
  ASSERT_TRUE(zero) << zero.error().chain_text();
  EXPECT_THAT(*zero, ElementsAre(Stack{3, "nowhere", 0, std::nullopt, 0}));
  // Decoded, the first filter reads {"EndpointID":2}. It is sent percent-encoded because braces,
  // quotes and colons are part of the JSON text.
  EXPECT_THAT(calls(), ElementsAre("GET /api/stacks?filters=%7B%22EndpointID%22%3A2%7D",
                                   "GET /api/stacks?filters=%7B%22EndpointID%22%3A0%7D"));
}

TEST_F(PortainerTest, OneStackIsReadWholeOrNotAtAll) {
  // The first nesting is just deeper than the reader accepts. The second is deep enough to exhaust
  // the call stack of a reader that recursed without a limit, so it must end in the same plain
  // error.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string very_deep = std::string(200000, '[') + std::string(200000, ']');
  // Id is required and the other fields may be absent, but a field that is present must have the
  // right type. Status has to fit 0 to 255, so 256 and -1 are both refused. The nested rows show
  // that a field nobody reads can still fail the record.
  struct Case {
    std::string body;
    std::string expected;  // "id name status env-count" or a part of the error
  } cases[] = {
      {R"({"Id":9})", "9 '' 0 none"},
      {R"({"Id":9,"Name":"web","Status":2,"Env":[],"EndpointId":4})", "9 'web' 2 0"},
      {R"({"Id":9,"Env":[{"name":"A","value":"x","extra":true}]})", "9 '' 0 1"},
      {R"({"Name":"web"})", "missing field `Id`"},
      {R"({"Id":9,"Env":[{"value":"x"}]})", "missing field `name`"},
      {R"({"Id":9,"Env":[{"name":"A","value":null}]})", "invalid type: null"},
      {R"({"Id":9,"Status":256})", "u8"},
      {R"({"Id":9,"Status":-1})", "u8"},
      {R"({"Id":9,"Env":{}})", "expected a sequence"},
      {R"({"Id":9,"Other":)" + deep + "}", "recursion limit exceeded"},
      {R"({"Id":9,"Other":)" + very_deep + "}", "recursion limit exceeded"},
  };
  PortainerClient c = client();
  for (const auto& k : cases) {
    reply("GET", "/api/stacks/9", 200, k.body);
    auto r = get_stack(c, 9);
    // A success is compared whole and an error by a part of its text. A row that ends the other
    // way than expected fails in either branch, as the two kinds of text do not match.
    if (r) {
      EXPECT_EQ(fmt::format("{} '{}' {} {}", r->id, r->name, r->status,
                            r->env ? std::to_string(r->env->size()) : "none"),
                k.expected);
    } else {
      EXPECT_THAT(r.error().chain_text(), HasSubstr(k.expected)) << k.body.substr(0, 80);
    }
  }
}

// ---- Creating and updating stacks -----------------------------------------------------

TEST_F(PortainerTest, CreatingFallsBackToTheOlderRouteOnlyWhenTheFirstIsUnknown) {
  const std::string standalone = "/api/stacks/create/standalone/string";
  // The same body must go to both routes. Variables keep the order they were given in, a variable
  // with an empty value is still sent, and the line breaks of the compose text are escaped.
  const std::string expected_body =
      R"({"env":[{"name":"A","value":"1"},{"name":"B","value":""}],"fromAppTemplate":false,)"
      R"("name":"web-1","stackFileContent":"services:\n  web:\n    image: nginx\n"})";
  // 404 and 405 mean that the server does not know the newer route, so the older one is tried.
  // With 500 or 403 the route exists and refused the request, and a second attempt could create
  // the stack twice or hide the real error. The ids tell the routes apart: 11 comes from the newer
  // one, 12 from the older.
  struct Case {
    int first_status;
    std::vector<std::string> calls;
    std::string expected;
  } cases[] = {
      {200, {"POST /api/stacks/create/standalone/string?endpointId=3"}, "created 11"},
      {404,
       {"POST /api/stacks/create/standalone/string?endpointId=3",
        "POST /api/stacks?type=2&method=string&endpointId=3"},
       "created 12"},
      {405,
       {"POST /api/stacks/create/standalone/string?endpointId=3",
        "POST /api/stacks?type=2&method=string&endpointId=3"},
       "created 12"},
      {500,
       {"POST /api/stacks/create/standalone/string?endpointId=3"},
       "Portainer answered 500: boom"},
      {403, {"POST /api/stacks/create/standalone/string?endpointId=3"}, kTokenRefused},
  };
  for (const auto& k : cases) {
    // A new server for each case starts with no recorded requests. It is declared outside the
    // block below, so the client is gone before it.
    HttpServer server;
    // Capturing by reference is possible here because the server, and with it the handler, ends
    // within the same turn of the loop as k.
    server.handle("POST", standalone, [&](const httplib::Request&, httplib::Response& res) {
      res.status = k.first_status;
      res.set_content(
          k.first_status == 200 ? R"({"Id":11,"Name":"web-1"})" : R"({"message":"boom"})",
          "application/json");
    });
    server.handle("POST", "/api/stacks", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"Id":12,"Name":"web-1","EndpointId":3})", "application/json");
    });
    PortainerSettings s = settings();
    // The settings carry the fixture server's address by default; this points them at the case's
    // own server.
    s.url = server.base_url();
    {
      PortainerClient c = portainer_client(s).value();
      auto r = create_stack(c, 3, "web-1", "services:\n  web:\n    image: nginx\n",
                            {{"A", "1"}, {"B", ""}});
      EXPECT_EQ(r ? "created " + std::to_string(r->id) : r.error().chain_text(), k.expected)
          << k.first_status;
    }
    auto seen = server.requests();
    std::vector<std::string> got;
    for (const auto& q : seen) {
      got.push_back(q.method + " " + q.path + "?" + q.query);
      EXPECT_EQ(q.body, expected_body) << k.first_status;
    }
    EXPECT_EQ(got, k.calls) << k.first_status;
  }
}

TEST_F(PortainerTest, ACreatedStackMustBeAStackRecord) {
  reply("POST", "/api/stacks/create/standalone/string", 200, R"({"Name":"web"})");
  // A status of 200 is not enough: without the Id there is no stack to refer to later, so the
  // answer counts as a failure.
  auto r = create_stack(client(), 1, "web", "services: {}\n", {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().chain_text(), HasSubstr("missing field `Id`"));
}

TEST_F(PortainerTest, UpdatingStopsAndRestartsOnlyWhenARunningStacksServicesChange) {
  // This is the text being deployed, with the services web and db. The next one has the same two
  // names in another order and with another image, which must not count as a change; what matters
  // is the set of names.
  const std::string compose = "services:\n  web:\n    image: nginx\n  db:\n    image: pg\n";
  const std::string same = "services:\n  db:\n    image: pg:15\n  web:\n    image: nginx\n";
  const std::string fewer = "services:\n  web:\n    image: nginx\n";
  const std::string get_file = "GET /api/stacks/7/file";
  const std::string stop = "POST /api/stacks/7/stop?endpointId=2";
  const std::string put = "PUT /api/stacks/7?endpointId=2";
  const std::string get_stack = "GET /api/stacks/7";
  const std::string start = "POST /api/stacks/7/start?endpointId=2";
  // old_file is what the server holds before the update. With `fewer` the update adds db, and with
  // the cache text it drops cache; both count as changed services and cause a stop. The later
  // start depends on the status read after the update: 2 needs it, 1 does not. An unreadable old
  // file skips the stop and still updates, while a refused stop or update ends the run there.
  struct Case {
    std::string name;
    uint8_t status;        // of the stack before the update
    int file_status;       // of "GET .../file"
    std::string old_file;  // its "StackFileContent"
    int stop_status;
    int put_status;
    int status_after;  // "Status" read again after the update
    std::vector<std::string> calls;
    std::string expected;
  } cases[] = {
      {"same services", 1, 200, same, 200, 200, 1, {get_file, put}, "ok"},
      {"service removed, not running after",
       1,
       200,
       fewer,
       200,
       200,
       2,
       {get_file, stop, put, get_stack, start},
       "ok"},
      {"service added, running after",
       1,
       200,
       compose + "  cache:\n    image: redis\n",
       200,
       200,
       1,
       {get_file, stop, put, get_stack},
       "ok"},
      {"not running", 2, 200, fewer, 200, 200, 2, {put}, "ok"},
      {"file unreadable", 1, 500, fewer, 200, 200, 2, {get_file, put}, "ok"},
      {"stop refused", 1, 200, fewer, 409, 200, 2, {get_file, stop}, "Portainer answered 409: no"},
      {"update refused",
       1,
       200,
       fewer,
       200,
       500,
       2,
       {get_file, stop, put},
       "Portainer answered 500: no"},
  };
  for (const auto& k : cases) {
    HttpServer server;
    // Builds a handler for one fixed answer. Any status other than 200 gets the message "no",
    // which the expected errors end with.
    auto answer = [](int status, std::string body) {
      return [status, body](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(status == 200 ? body : R"({"message":"no"})", "application/json");
      };
    };
    // The compose text is placed in JSON through the library, so its line breaks are escaped
    // correctly.
    Json file = {{"StackFileContent", k.old_file}};
    server.handle("GET", "/api/stacks/7/file", answer(k.file_status, file.dump()));
    server.handle("POST", "/api/stacks/7/stop", answer(k.stop_status, "{}"));
    server.handle("PUT", "/api/stacks/7", answer(k.put_status, R"({"Id":7})"));
    // The doubled braces are how fmt writes a literal brace; the single pair takes the status.
    server.handle("GET", "/api/stacks/7",
                  answer(200, fmt::format(R"({{"Id":7,"Status":{}}})", k.status_after)));
    server.handle("POST", "/api/stacks/7/start", answer(200, R"({"Id":7,"Status":1})"));
    PortainerSettings s = settings();
    s.url = server.base_url();
    {
      PortainerClient c = portainer_client(s).value();
      // The record names environment 5 but the call passes 2. The expected queries carry
      // endpointId=2, so the argument decides and not the record.
      Stack current{7, "web", 5, std::nullopt, k.status};
      EXPECT_EQ(error_of(update_stack(c, current, 2, compose, {{"A", "1"}})), k.expected) << k.name;
    }
    std::vector<std::string> got;
    for (const auto& q : server.requests()) {
      got.push_back(q.method + " " + q.path + (q.query.empty() ? "" : "?" + q.query));
      if (q.method == "PUT") {
        // The PUT carries the new text whatever happened before it. Prune and pullImage are both
        // true, so services dropped from the text are removed and images are fetched again.
        EXPECT_EQ(q.body, R"({"env":[{"name":"A","value":"1"}],"prune":true,"pullImage":true,)"
                          R"("stackFileContent":"services:\n  web:\n    image: nginx\n  db:\n)"
                          R"(    image: pg\n"})")
            << k.name;
      } else if (q.method == "POST") {
        // Stop and start need no data, but a POST without a body is refused by portainer_request,
        // so an empty object is sent.
        EXPECT_EQ(q.body, "{}") << k.name;
      }
    }
    EXPECT_EQ(got, k.calls) << k.name;
  }
}

// ---- Deployment ------------------------------------------------------------------------

TEST_F(PortainerTest, DeployingUpdatesAnExistingStackKeepingItsVariables) {
  // Status 2 means that the stack is not running, so the update needs neither the old file nor a
  // stop, and the call list stays at two requests.
  reply("GET", "/api/stacks/7", 200,
        R"({"Id":7,"Name":"web","EndpointId":2,"Status":2,)"
        R"("Env":[{"name":"A","value":"1"},{"name":"B","value":"2"}]})");
  reply("PUT", "/api/stacks/7", 200, R"({"Id":7})");
  StackDeployRequest request;
  // This field chooses the way: with an id the stack is read and updated, without one a new stack
  // is created.
  request.existing_stack = 7;
  request.connection = settings();
  request.endpoint_id = 2;
  // An update takes the stack by its id, and this name appears in none of the requests.
  request.stack_name = "ignored";
  request.compose_text = "services:\n  web:\n    image: nginx\n";
  // B is already set to 2 on the server and keeps that value, so the 9 is dropped. C is new and is
  // added at the end.
  request.variables = {{"B", "9"}, {"C", "3"}};
  request.variant_id = "stable";
  auto r = deploy_stack(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "The stack was updated.");
  EXPECT_EQ(r->stack_id, 7u);
  EXPECT_EQ(r->variant_id, "stable");
  EXPECT_THAT(calls(), ElementsAre("GET /api/stacks/7", "PUT /api/stacks/7?endpointId=2"));
  // Request 1 is the PUT. Both sides are parsed, so the comparison is about values and order, not
  // spacing.
  EXPECT_EQ(Json::parse(body_of(1))["env"],
            Json::parse(R"([{"name":"A","value":"1"},{"name":"B","value":"2"},)"
                        R"({"name":"C","value":"3"}])"));
}

TEST_F(PortainerTest, DeployingCreatesANewStackAndReportsItsId) {
  // The id 31 exists only in this answer, so finding it in the result shows that it was passed on.
  reply("POST", "/api/stacks/create/standalone/string", 200, R"({"Id":31,"Name":"web"})");
  StackDeployRequest request;
  request.connection = settings();
  request.endpoint_id = 4;
  request.stack_name = "web";
  request.compose_text = "services:\n  web:\n    image: nginx\n";
  request.variables = {{"PORT", "8080"}};
  request.variant_id = "beta";
  auto r = deploy_stack(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "The stack was created.");
  EXPECT_EQ(r->stack_id, 31u);
  EXPECT_EQ(r->variant_id, "beta");
  EXPECT_THAT(calls(), ElementsAre("POST /api/stacks/create/standalone/string?endpointId=4"));
  EXPECT_EQ(Json::parse(body_of(0))["env"], Json::parse(R"([{"name":"PORT","value":"8080"}])"));
}

TEST_F(PortainerTest, AFailedDeploymentIsTheErrorsTextAndChangesNothingAfterIt) {
  reply("GET", "/api/stacks/7", 404, R"({"message":"Stack not found"})");
  reply("POST", "/api/stacks/create/standalone/string", 500, R"({"message":"compose invalid"})");
  // The older route would succeed, but a 500 from the newer one must not lead there. Its absence
  // from the call list below is the proof.
  reply("POST", "/api/stacks", 200, R"({"Id":1})");
  StackDeployRequest update;
  update.existing_stack = 7;
  update.connection = settings();
  // The failed read ends the update: no PUT follows, and no new stack is created in place of the
  // one not found.
  EXPECT_EQ(deploy_stack(update).error(), "Portainer answered 404: Stack not found");
  StackDeployRequest create;
  create.connection = settings();
  create.stack_name = "web";
  EXPECT_EQ(deploy_stack(create).error(), "Portainer answered 500: compose invalid");
  // The environment was not set in the request, so its default of 0 appears in the query.
  EXPECT_THAT(calls(), ElementsAre("GET /api/stacks/7",
                                   "POST /api/stacks/create/standalone/string?endpointId=0"));
  create.connection.url = "portainer.local";
  EXPECT_EQ(deploy_stack(create).error(), kAddressError);
}

// ---- Variables and the compose text ---------------------------------------------------

TEST(StackEnv, ExistingVariablesKeepTheirValuesAndTheFirstNewPairOfANameWins) {
  EXPECT_EQ(merge_stack_env({{"A", "1"}, {"B", "2"}}, {{"B", "9"}, {"C", "3"}}),
            (std::vector<Pair>{{"A", "1"}, {"B", "2"}, {"C", "3"}}));
  // Two existing pairs with the same name both stay as they are. Names are compared with their
  // case, so "a" is new next to "A". Of the two new pairs named C the first is taken and 4 is
  // dropped.
  EXPECT_EQ(merge_stack_env({{"A", "1"}, {"A", "2"}}, {{"a", "x"}, {"C", "3"}, {"C", "4"}}),
            (std::vector<Pair>{{"A", "1"}, {"A", "2"}, {"a", "x"}, {"C", "3"}}));
  EXPECT_EQ(merge_stack_env({}, {{"C", "3"}}), (std::vector<Pair>{{"C", "3"}}));
}

TEST(StackEnv, EnteredValuesAreSentInTemplateOrderWithoutBlankOptionalOnes) {
  // The fourth field marks a variable as optional. DEBUG is optional and was entered as blanks, so
  // it is left out and its "0" is not sent instead. PASSWORD and NAME are required and go out
  // empty when nothing was entered.
  std::vector<EnvVariable> vars = {
      {"PORT", "8080", "", false, EnvKind::Port},   {"DEBUG", "0", "", true, EnvKind::Other},
      {"PASSWORD", "", "", false, EnvKind::Secret}, {"EXTRA", "", "", true, EnvKind::Other},
      {"NAME", "", "", false, EnvKind::Other},
  };
  std::map<std::string, std::string> entered = {
      {"PORT", " 9000 "}, {"DEBUG", " \t"}, {"EXTRA", "yes"}, {"UNUSED", "x"}};
  // The result follows the template's order, not the map's. An entered value keeps its outer
  // spaces, and UNUSED is dropped because the template does not know it.
  EXPECT_EQ(
      collect_env_pairs(vars, entered),
      (std::vector<Pair>{{"PORT", " 9000 "}, {"PASSWORD", ""}, {"EXTRA", "yes"}, {"NAME", ""}}));
}

TEST(StackCompose, ReferencesToTheEnvFilePointAtStackEnv) {
  // Covers the forms a reference can take: a plain value, a list item, a path entry, with and
  // without quotes or "./". Lines that look alike must stay: config/.env is another file here, and
  // MODE=.env is a value and not a reference.
  const std::string text =
      "services:\r\n"
      "  app:\r\n"
      "    env_file: .env\r\n"
      "    ports:\r\n"
      "      - 8080:80\r\n"
      "  worker:\r\n"
      "    env_file:\r\n"
      "      - ./.env\r\n"
      "      - \"config/.env\" # quoted\r\n"
      "  cron:\r\n"
      "    env_file:\r\n"
      "      - path: '.env'  # required file\r\n"
      "        required: true\r\n"
      "    environment:\r\n"
      "      - MODE=.env\r\n"
      "  other:\r\n"
      "    env_file: other.env\r\n"
      "\tenv_file: \".env\"";
  // A replaced value loses its quotes, and a comment after it stays, one space apart. Line ends
  // become plain line feeds, and the last line gets none because it had none.
  EXPECT_EQ(rewrite_env_files(text, std::string(".env")),
            "services:\n"
            "  app:\n"
            "    env_file: stack.env\n"
            "    ports:\n"
            "      - 8080:80\n"
            "  worker:\n"
            "    env_file:\n"
            "      - stack.env\n"
            "      - \"config/.env\" # quoted\n"
            "  cron:\n"
            "    env_file:\n"
            "      - path: stack.env # required file\n"
            "        required: true\n"
            "    environment:\n"
            "      - MODE=.env\n"
            "  other:\n"
            "    env_file: other.env\n"
            "\tenv_file: stack.env");
  // The env file is matched by its whole path, so config/.env is now the one replaced. A list item
  // is enough for that, even below a key other than env_file, and the blank last line survives.
  EXPECT_EQ(rewrite_env_files("a:\n  - config/.env\n\n", std::string("config/.env")),
            "a:\n  - stack.env\n\n");
  // Without an env file nothing changes, line ends included.
  EXPECT_EQ(rewrite_env_files(text, std::nullopt), text);
  EXPECT_EQ(rewrite_env_files("", std::string(".env")), "");
}

TEST(StackCompose, LimitsNameTheFirstReasonAVariantCannotBeAStack) {
  const std::string build =
      "This variant builds its image from local files – use the server command or the ZIP.";
  const std::string several =
      "This variant has several env files – Portainer stacks have one. Use the server command.";
  const std::string more =
      "This variant needs more files than the compose file – use the server command or the ZIP.";
  // The reasons have a fixed rank: building from local files comes first, then more than one env
  // file, then other files that are needed. The first row has all three and names the build. A
  // single env file is no obstacle, as the last row shows.
  struct Case {
    ComposeScan scan;
    std::optional<std::string> expected;
  } cases[] = {
      {{{".env", "db.env"}, true, true}, build}, {{{".env", "db.env"}, true, false}, several},
      {{{".env"}, true, false}, more},           {{{}, true, false}, more},
      {{{".env"}, false, false}, std::nullopt},  {{{}, false, false}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stack_limits_text(c.scan), c.expected);
  set_language(Language::German);
  EXPECT_EQ(stack_limits_text({{".env", "b.env"}, false, false}),
            "Diese Variante hat mehrere env-Dateien – Portainer-Stacks haben eine. Nimm den "
            "Server-Befehl.");
  set_language(Language::English);
}

// ---- Connection test ---------------------------------------------------------------------

TEST_F(PortainerTest, ConnectionTestNamesTheEnvironmentsOrTheFailure) {
  reply("GET", "/api/endpoints", 200, R"([{"Id":1,"Name":"local"},{"Id":3,"Name":"edge"}])");
  EXPECT_EQ(portainer_connection_test(settings()).value(), "Connected – environments: local, edge");
  // An empty list is still a working connection, shown as "-" in place of the names.
  reply("GET", "/api/endpoints", 200, "[]");
  EXPECT_EQ(portainer_connection_test(settings()).value(), "Connected – environments: -");
  set_language(Language::German);
  EXPECT_EQ(portainer_connection_test(settings()).value(), "Verbunden – Umgebungen: -");
  // The language is still German here, so the refusal must come in German too, though the server's
  // answer holds no text.
  reply("GET", "/api/endpoints", 401, "{}");
  EXPECT_EQ(portainer_connection_test(settings()).error(),
            "Portainer hat das Zugriffstoken abgelehnt. Prüfe es in den Einstellungen.");
  set_language(Language::English);
  EXPECT_EQ(portainer_connection_test(settings("  ")).error(), kTokenMissing);
  // The four requests are the two English and two German tests above; the blank token was turned
  // down before a fifth could be sent.
  EXPECT_EQ(calls().size(), 4u);  // nothing is sent without a token
}

}  // namespace
}  // namespace kvx
