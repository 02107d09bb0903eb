// Saving an app's Android package on this PC: downloaded from the
// repository (or one of its mirrors), checked against its signed record and
// left at the place the user chose.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/src/error.hpp"
#include "core/src/releases.hpp"
#include "core/src/version.hpp"

namespace kvx {

struct Repo;

inline constexpr std::string_view kAndroidTarget = "kvx_launcher::android";

// Downloads `apk` of the app's release to `destination`, trying the
// repository's address first and then each mirror. `received` counts the
// bytes of the current attempt (set to 0 before each address) so that the
// dialog can show a percentage. A cancellation ends it at once; a file that
// arrives but does not match its record is deleted and ends it too (another
// address would only serve the same wrong file); any other failure is logged
// and the next address tried. On failure of every address the last error.
// A success is counted as a download of the app.
// Only one download to a target runs at a time in this process: a second
// one while the first runs fails at once, before anything is fetched, with
// "<destination> is already being downloaded; wait until that download ends".
Status download_apk(const Repo& repo, std::string_view app_id, const Version& version,
                    const ApkFile& apk, const std::filesystem::path& destination,
                    std::atomic<uint64_t>& received, const std::atomic<bool>& cancel);

// How much of a download of `total` bytes has arrived, as a whole percentage
// from 0 to 100 (a total of 0 counts as 1).
uint32_t download_percent(uint64_t received, uint64_t total);

}  // namespace kvx
