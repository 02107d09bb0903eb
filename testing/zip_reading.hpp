// An entry of a ZIP archive as a reader other than the program's own writer
// sees it, for tests of archives the program saves. On Linux `unzip` tests
// the whole archive (`unzip -t`) and gives the entry (`unzip -p`); Windows
// has no unzip, so there the archive is read with zlib: the end record, the
// central directory and each entry's local header, every entry inflated and
// its size and CRC-32 compared, as `unzip -t` does.
#pragma once

#include <filesystem>
#include <string>

#include "testing/run_program.hpp"

namespace kvx::testing {

// Code 0 with the entry's bytes as `out` when the whole archive is sound and
// holds `name`; else a code other than 0 and the reason in `err`.
Outcome unzip_entry(const std::filesystem::path& archive, const std::string& name);

}  // namespace kvx::testing
