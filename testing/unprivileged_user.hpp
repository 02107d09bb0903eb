// Runs part of a test as an ordinary user. File permissions do not bind the
// superuser, and CI runs as root: a test of what a refused permission does
// runs that part in a child process that first becomes the unprivileged
// user "nobody".
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/src/error.hpp"

namespace kvx::testing {

// Runs `body` in a forked child. When this process is the superuser, the
// child first drops every privilege and becomes "nobody" (its user and
// group; 65534 where the system has no such entry); otherwise it runs as
// this user. Gives the text that `body` returned, for the test to check; an
// error when the child could not change its user or did not end normally.
// `body` must not use GoogleTest's assertions: they would fail only in the
// child.
Result<std::string> run_as_unprivileged_user(const std::function<std::string()>& body);

// Gives `path` and everything below it to the user that
// run_as_unprivileged_user switches to, when this process is the superuser
// (otherwise it is this user's already).
void give_to_unprivileged_user(const std::filesystem::path& path);

}  // namespace kvx::testing
