/*
 * Runs the picture fetcher for Markdown texts against a local HTTP server and checks which
 * addresses yield bytes. An oversized body, a missing page and anything that is no web address
 * must all give an error.
 */
#include "launcher/src/app/markdown_pictures.hpp"

#include <gtest/gtest.h>

#include "launcher/tests/engine/engine_fixture.hpp"
#include "testing/http_server.hpp"

namespace kvx {
namespace {

using engine_testing::fast_net;
using engine_testing::test_agent;

TEST(MarkdownPictures, FetchedThroughTheRepositoryAgentWithinTheLimit) {
  testing::HttpServer server;
  server.get("/pic.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("PNGBYTES", "image/png");
  });
  server.get("/huge.png", [](const httplib::Request&, httplib::Response& res) {
    // One byte over the limit, the smallest body that has to be refused.
    res.set_content(std::string(kMarkdownPictureLimit + 1, 'x'), "image/png");
  });
  const NetTimings net = fast_net();
  auto repo = std::make_shared<Repo>(Repo{server.base_url(), {}, test_agent(net), net});
  const PictureFetch fetch = markdown_picture_fetch(repo);

  auto ok = fetch(server.url("/pic.png"));
  ASSERT_TRUE(ok) << ok.error().chain_text();
  EXPECT_EQ(*ok, "PNGBYTES");
  EXPECT_FALSE(fetch(server.url("/huge.png")));
  EXPECT_FALSE(fetch(server.url("/missing.png")));
  // Nothing but web addresses is ever read, not even a local file.
  EXPECT_FALSE(fetch("file:///etc/hostname"));
  EXPECT_FALSE(fetch("/etc/hostname"));
  // The bare path must not be resolved against the repository's base URL either, so the server may
  // not see a request.
  EXPECT_EQ(server.count("/etc/hostname"), 0u);
}

}  // namespace
}  // namespace kvx
