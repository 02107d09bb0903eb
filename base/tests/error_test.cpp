/*
 * Pins down how errors are built, layered and searched. An Error starts as plain text or as a
 * typed value, context() puts an outer message over it, and lookups by type must reach through
 * those layers to the bottom. The last test follows an error through with_context and KVX_TRY, the
 * way calling code passes it on.
 */
#include "base/src/error.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(ErrorChain, CancelledIsFoundByTypeAnywhereInTheChain) {
  Error wrapped = Error::typed(Cancelled{}).context("downloading a.msi").context("install failed");
  EXPECT_TRUE(is_cancelled(wrapped));
  EXPECT_TRUE(is_cancelled(Error::typed(Cancelled{})));
  // Only the type counts, never the text.
  EXPECT_FALSE(is_cancelled(Error("cancelled")));
  EXPECT_FALSE(is_cancelled(Error("cancelled").context("outer")));
  EXPECT_FALSE(is_cancelled(Error::typed(IntegrityError{"a.msi has a wrong SHA-256"})));
  EXPECT_FALSE(is_cancelled(Error("plain")));
}

TEST(ErrorChain, TextsAndDebugForms) {
  Error integrity = Error::typed(IntegrityError{"a.msi has a wrong SHA-256"});
  EXPECT_EQ(integrity.message(), "integrity check failed: a.msi has a wrong SHA-256");
  EXPECT_EQ(integrity.debug_text(), "IntegrityError(\"a.msi has a wrong SHA-256\")");
  EXPECT_EQ(Error::typed(Cancelled{}).message(), "cancelled");
  EXPECT_EQ(Error::typed(Cancelled{}).debug_text(), "Cancelled");

  // `integrity` is used again below as the expected root cause, so adding context here must leave
  // it as it was.
  Error chain = integrity.context("cannot install App").context("job failed");
  EXPECT_EQ(chain.message(), "job failed");
  EXPECT_EQ(chain.chain_text(),
            "job failed: cannot install App: integrity check failed: a.msi has a wrong SHA-256");
  ASSERT_NE(chain.find<IntegrityError>(), nullptr);
  EXPECT_EQ(chain.find<IntegrityError>()->reason, "a.msi has a wrong SHA-256");
  EXPECT_EQ(chain.root_cause().message(), integrity.message());
}

TEST(ErrorChain, CheckCancelledLeavesTheFlagAlone) {
  CancelFlag flag = make_cancel_flag();
  EXPECT_TRUE(check_cancelled(*flag).has_value());
  // A check only reads the flag; setting it is left to whoever cancels.
  EXPECT_FALSE(flag->load());
  flag->store(true);
  auto r = check_cancelled(*flag);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is_cancelled(r.error()));
}

Result<int> parse_positive(int v) {
  if (v <= 0) return failf("{} is not positive", v);
  return v;
}

Result<int> doubled(int v) {
  // On an error KVX_TRY returns from doubled at once, so the multiplication sees only a positive
  // number.
  int x = KVX_TRY(with_context(parse_positive(v), "cannot double"));
  return 2 * x;
}

TEST(ErrorChain, TryPassesErrorsOnWithTheirContext) {
  EXPECT_EQ(*doubled(4), 8);
  // -1 fails in parse_positive, and with_context then puts "cannot double" in front of that
  // message.
  auto r = doubled(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain_text(), "cannot double: -1 is not positive");
}

}  // namespace
}  // namespace kvx
