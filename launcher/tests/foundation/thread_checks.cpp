// The tests run with the checks that the window's state is touched only by
// its own thread, whatever the build type.
#include "base/src/thread_owner.hpp"

namespace {

[[maybe_unused]] const bool kThreadChecks = (kvx::enable_thread_checks(true), true);

}  // namespace
