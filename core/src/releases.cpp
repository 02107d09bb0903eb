/*
 * Names installer kinds and reads release indexes through the JSON tables in releases.hpp.
 */
#include "core/src/releases.hpp"

namespace kvx {

std::string_view installer_kind_name(InstallerKind kind) {
  return json::enum_text(kind);
}

Result<ReleaseIndex> read_release_index(std::string_view bytes) {
  return json::read<ReleaseIndex>(bytes);
}

}  // namespace kvx
