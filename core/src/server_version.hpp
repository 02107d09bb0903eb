// Which version of an app runs on the user's own server: one request to the
// address the catalog names, and the version read out of the answer the way
// the catalog says.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/src/error.hpp"
#include "core/src/catalog.hpp"
#include "core/src/http.hpp"
#include "core/src/version.hpp"

namespace kvx {

inline constexpr std::chrono::milliseconds kVersionCheckTimeout{15000};
// The largest answer body a version check reads.
inline constexpr size_t kVersionAnswerLimit = 1048576;

// Asks the server at `server` (as the user typed it) for the version of the
// app that `check` describes. One GET, no retry. Errors: the address check's
// own, "<url> cannot be reached: <client error>", "<url> answered <status>",
// or evaluate_version_answer's.
Result<Version> fetch_app_version(const VersionCheck& check, std::string_view server, bool insecure,
                                  std::chrono::milliseconds timeout = kVersionCheckTimeout);

// Reads the version out of a server's answer as `source` says.
Result<Version> evaluate_version_answer(const VersionSource& source, std::string_view body,
                                        const HeaderPairs& headers);

}  // namespace kvx
