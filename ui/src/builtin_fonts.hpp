// The toolkit's built-in fonts: the files that stand in where the Windows
// fonts are missing (Inter, Inter SemiBold, JetBrains Mono) and the
// fallbacks for other scripts (DejaVu Sans for Greek, Cyrillic, Hebrew,
// Arabic and symbols, Droid Sans Fallback for CJK).
//
// Each is named by the file its font package installs. The Linux build reads
// those files; the Windows build carries their bytes inside the program,
// which is one file that self-install and self-update copy alone, so there
// the names are only keys and never reach the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Macros, not constants: the Windows build takes the files in by these very
// names at compile time.
#define KVX_FONT_INTER_REGULAR "/usr/share/fonts/opentype/inter/Inter-Regular.otf"
#define KVX_FONT_INTER_SEMIBOLD "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf"
#define KVX_FONT_JETBRAINS_MONO "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf"
#define KVX_FONT_DEJAVU_SANS "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define KVX_FONT_DEJAVU_SANS_BOLD "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
#define KVX_FONT_DROID_FALLBACK "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"

namespace kvx {

// The bytes of the built-in font named `path` when the program carries it
// inside itself; none for any other path, and for every path on a build that
// reads the built-in fonts from their files.
std::optional<std::string_view> carried_font(const std::filesystem::path& path);

}  // namespace kvx
