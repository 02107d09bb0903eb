/*
 * Checks the texts of the launcher's typed errors and the tests that find a type inside a chain of
 * contexts.
 */
#include "launcher/src/foundation/errors.hpp"

#include <gtest/gtest.h>

#include "core/src/http.hpp"
#include "core/src/i18n.hpp"

namespace kvx {
namespace {

TEST(LauncherErrors, Texts) {
  EXPECT_EQ(Error::typed(NotFound{"https://r.example/a.json"}).message(),
            "not found on server: https://r.example/a.json");
  EXPECT_EQ(Error::typed(NotFound{"u"}).debug_text(), "NotFound(\"not found on server: u\")");
  // An empty message leaves out the colon as well. A single blank is not empty, so the next case
  // ends in a colon and two blanks.
  EXPECT_EQ(Error::typed(PortainerError{502, ""}).message(), "Portainer answered 502");
  EXPECT_EQ(Error::typed(PortainerError{403, " "}).message(), "Portainer answered 403:  ");
  EXPECT_EQ(Error::typed(PortainerError{403, "denied"}).debug_text(),
            "PortainerError { status: 403, message: \"denied\" }");

  // The language is shared by the whole process. English is set again at the end so that later
  // tests do not run in German.
  set_language(Language::English);
  EXPECT_EQ(Error::typed(AppInUse{"Notes"}).message(),
            "Notes is running – please close it and try again");
  set_language(Language::German);
  EXPECT_EQ(Error::typed(AppInUse{"Notes"}).message(),
            "Notes läuft – bitte schließen und erneut versuchen");
  set_language(Language::English);
}

// The two contexts lie above the typed error, so the search must go down the chain. A plain error
// with the very same words does not match.
TEST(LauncherErrors, ChainTestsGoByType) {
  Error in_use = Error::typed(AppInUse{"Notes"}).context("cannot update").context("job failed");
  EXPECT_TRUE(is_app_in_use(in_use));
  EXPECT_FALSE(is_app_in_use(Error("Notes is running – please close it and try again")));

  // NotFound means that the server did answer, so it is no transport error.
  EXPECT_FALSE(is_transport_error(Error::typed(NotFound{"u"}).context("cannot fetch")));
  EXPECT_TRUE(is_transport_error(
      Error::typed(HttpTransportError{7, "connection refused"}).context("cannot fetch")));
  EXPECT_FALSE(is_transport_error(Error("HTTP status 500")));
}

}  // namespace
}  // namespace kvx
