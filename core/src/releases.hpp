// The release records of the update repository: each app's `releases.json`
// (ReleaseIndex with its ReleaseInfo entries) and the packages a release
// ships — a Windows installer, a Docker part or an Android package. The
// catalog's channel pointers carry the same package records for the current
// release of each channel.
//
// Reading follows the strict record rules of json.hpp: unknown keys are
// skipped, a known key twice, a missing required field, null outside the
// optional fields, a number outside its width or an unknown enumeration text
// fail the whole file. The reader checks nothing beyond that (empty texts,
// sizes of 0, malformed digests, several packages in one release all read);
// the sense of the values is the validation's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/channel.hpp"
#include "core/src/datetime.hpp"
#include "core/src/json.hpp"
#include "core/src/version.hpp"

namespace kvx {

// How a Windows installer is run: started directly, or through msiexec.exe.
enum class InstallerKind { Exe = 0, Msi = 1 };

// The Windows installer of a release (or of a channel pointer).
struct InstallerFile {
  std::string file;  // name in the release's folder of the repository
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits in a valid record
  InstallerKind kind = InstallerKind::Exe;
  std::string silent_args;  // for EXE installers run silently
  bool admin = false;
  std::vector<std::string> services;  // Windows services the installer sets up
  std::vector<std::string> mirrors;   // further addresses of the same file

  friend bool operator==(const InstallerFile&, const InstallerFile&) = default;
};

// The Android package of a release (or of a channel pointer).
struct ApkFile {
  std::string file;
  uint64_t size = 0;
  std::string sha256;
  std::string package;  // Android package name
  uint64_t version_code = 0;
  uint32_t min_sdk = 0;     // 0: not given
  std::string cert_sha256;  // empty: not given
  std::vector<std::string> mirrors;

  friend bool operator==(const ApkFile&, const ApkFile&) = default;
};

// One file of a Docker variant, or the variant's bundle.
struct PackageFile {
  std::string path;  // relative, forward slashes
  uint64_t size = 0;
  std::string sha256;

  friend bool operator==(const PackageFile&, const PackageFile&) = default;
};

// One way of deploying a Docker project.
struct DockerVariant {
  std::string id;
  std::string name;
  std::string description;
  std::string name_de;
  std::string description_de;
  // The preselected variant. The file's key is "default", a word C++ keeps
  // for itself.
  bool is_default = false;
  std::string compose;  // path of the Compose file, one of `files`
  std::vector<PackageFile> files;
  std::vector<std::string> env_files;  // paths of `.env` templates, each one of `files`
  PackageFile bundle;                  // gzip-compressed tar of `files`

  friend bool operator==(const DockerVariant&, const DockerVariant&) = default;
};

// The Docker part of a release.
struct DockerRelease {
  std::vector<DockerVariant> variants;

  friend bool operator==(const DockerRelease&, const DockerRelease&) = default;
};

// One published release of an app.
struct ReleaseInfo {
  Version version;
  Channel channel = Channel::Stable;
  DateTime released_at;
  std::string notes;
  std::string notes_de;  // empty: the English notes are shown
  std::optional<InstallerFile> installer;
  std::optional<DockerRelease> docker;
  std::optional<ApkFile> apk;
  bool yanked = false;  // withdrawn, but still listed

  friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

// The whole `releases.json` of one app.
struct ReleaseIndex {
  uint32_t format = 0;
  std::string app_id;
  std::vector<ReleaseInfo> releases;  // in the file's order

  friend bool operator==(const ReleaseIndex&, const ReleaseIndex&) = default;
};

// "exe" or "msi".
std::string_view installer_kind_name(InstallerKind kind);

// Reads the bytes of a `releases.json` by the record rules alone: the whole
// index, or the reader's error with its line and column.
Result<ReleaseIndex> read_release_index(std::string_view bytes);

}  // namespace kvx

namespace kvx::json {

template <>
struct Enum<InstallerKind> {
  static constexpr std::array<std::pair<std::string_view, InstallerKind>, 2> values = {
      {{"exe", InstallerKind::Exe}, {"msi", InstallerKind::Msi}}};
};

template <>
struct Record<InstallerFile> {
  static constexpr std::string_view name = "InstallerFile";
  static constexpr auto fields = std::make_tuple(
      required("file", &InstallerFile::file), required("size", &InstallerFile::size),
      required("sha256", &InstallerFile::sha256), required("kind", &InstallerFile::kind),
      optional("silent_args", &InstallerFile::silent_args),
      optional("admin", &InstallerFile::admin), optional("services", &InstallerFile::services),
      optional("mirrors", &InstallerFile::mirrors));
};

template <>
struct Record<ApkFile> {
  static constexpr std::string_view name = "ApkFile";
  static constexpr auto fields = std::make_tuple(
      required("file", &ApkFile::file), required("size", &ApkFile::size),
      required("sha256", &ApkFile::sha256), required("package", &ApkFile::package),
      required("version_code", &ApkFile::version_code), optional("min_sdk", &ApkFile::min_sdk),
      optional("cert_sha256", &ApkFile::cert_sha256), optional("mirrors", &ApkFile::mirrors));
};

template <>
struct Record<PackageFile> {
  static constexpr std::string_view name = "PackageFile";
  static constexpr auto fields =
      std::make_tuple(required("path", &PackageFile::path), required("size", &PackageFile::size),
                      required("sha256", &PackageFile::sha256));
};

template <>
struct Record<DockerVariant> {
  static constexpr std::string_view name = "DockerVariant";
  static constexpr auto fields = std::make_tuple(
      required("id", &DockerVariant::id), required("name", &DockerVariant::name),
      optional("description", &DockerVariant::description),
      optional("name_de", &DockerVariant::name_de),
      optional("description_de", &DockerVariant::description_de),
      optional("default", &DockerVariant::is_default), required("compose", &DockerVariant::compose),
      required("files", &DockerVariant::files), optional("env_files", &DockerVariant::env_files),
      required("bundle", &DockerVariant::bundle));
};

template <>
struct Record<DockerRelease> {
  static constexpr std::string_view name = "DockerRelease";
  static constexpr auto fields = std::make_tuple(required("variants", &DockerRelease::variants));
};

template <>
struct Record<ReleaseInfo> {
  static constexpr std::string_view name = "ReleaseInfo";
  static constexpr auto fields = std::make_tuple(
      required("version", &ReleaseInfo::version), required("channel", &ReleaseInfo::channel),
      required("released_at", &ReleaseInfo::released_at), optional("notes", &ReleaseInfo::notes),
      optional("notes_de", &ReleaseInfo::notes_de), optional("installer", &ReleaseInfo::installer),
      optional("docker", &ReleaseInfo::docker), optional("apk", &ReleaseInfo::apk),
      optional("yanked", &ReleaseInfo::yanked));
};

template <>
struct Record<ReleaseIndex> {
  static constexpr std::string_view name = "ReleaseIndex";
  static constexpr auto fields = std::make_tuple(required("format", &ReleaseIndex::format),
                                                 required("app_id", &ReleaseIndex::app_id),
                                                 optional("releases", &ReleaseIndex::releases));
};

}  // namespace kvx::json
