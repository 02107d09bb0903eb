// Semantic versions: major.minor.patch with optional pre-release and build
// metadata, ordered by semantic-versioning precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvx {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // without the hyphen; empty when none
  std::string build;  // without the plus sign; empty when none

  std::string to_string() const;
};

// Reads a strict semantic version: three decimal numbers without leading
// zeros that fit 64 bits, an optional pre-release of dot-separated
// identifiers ([0-9A-Za-z-], numeric ones without leading zeros) and optional
// build metadata. No "v", no spaces, no missing numbers. None otherwise.
std::optional<Version> parse_version(std::string_view text);

// Semantic-versioning precedence: numbers, then pre-release (a version with
// one sorts below the same version without); build metadata is ignored.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence first; among versions of equal precedence the build metadata
// decides, so that the order is total and agrees with equality.
std::strong_ordering operator<=>(const Version& a, const Version& b);
bool operator==(const Version& a, const Version& b);

// Reads a version text from outside the signed repository: trimmed, leading
// "v"s dropped, a strict semantic version, else the first one to three runs
// of digits as major, minor and patch.
std::optional<Version> parse_version_lenient(std::string_view text);

}  // namespace kvx
