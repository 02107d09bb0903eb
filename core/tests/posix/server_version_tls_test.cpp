// The version check over HTTPS against the loopback test server, which has
// TLS only on Linux.
#include "core/src/server_version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/http_server.hpp"

namespace kvx {
namespace {

using ::testing::HasSubstr;
using testing::HttpServer;
using ::testing::StartsWith;

// Folds success and failure into one string, so a single comparison covers both; the prefix keeps
// an error message from passing for a version.
std::string version_text(const Result<Version>& r) {
  return r ? r->to_string() : "error: " + r.error().message();
}

class ServerVersionOverTls : public ::testing::Test {
 protected:
  testing::NoProxyEnvironment no_proxy_;
};

TEST_F(ServerVersionOverTls, SelfSignedCertificateNeedsTheInsecureChoice) {
  HttpServer server(HttpServer::Scheme::Https);
  server.get("/v", [](const auto&, auto& res) { res.set_content("5.0.1", "text/plain"); });
  const VersionCheck check{"/v", VersionSource{VersionSource::Text{}}};
  EXPECT_EQ(version_text(fetch_app_version(check, server.base_url(), true)), "5.0.1");
  // The same address with the last argument false: the self-signed certificate is now a reason to
  // fail, and the error must name the full address and the certificate.
  std::string refused = version_text(fetch_app_version(check, server.base_url(), false));
  EXPECT_THAT(refused, StartsWith("error: " + server.base_url() + "/v cannot be reached: "));
  EXPECT_THAT(refused, HasSubstr("certificate"));
  // One request, from the first call: the refused handshake ended before a request was sent.
  EXPECT_EQ(server.count("/v"), 1u);
}

}  // namespace
}  // namespace kvx
