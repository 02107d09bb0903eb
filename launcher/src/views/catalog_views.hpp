// The app list's body: the sections of the selected group as a grid of
// cards or a list of rows. Every card and row shows the app's tile, name,
// summary, version, status and download counter and carries its main button
// and menu buttons; a click on the card or row itself opens the app's details
// or package dialog. Drawing changes nothing: commands go into the frame's
// action list.
//
// Only what the scroll area shows is drawn: a card or row outside its view
// costs nothing but its share of the block's height, so a frame's cost
// stays flat however many apps a group holds. Statuses are computed for the
// drawn apps only and dropped after drawing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "core/src/catalog.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/app_list.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/views/app_card.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "ui/src/theme.hpp"

namespace kvx {

// ---- Geometry (points) -------------------------------------------------------

inline constexpr float kSectionHeadingHeight = 44;
inline constexpr float kListRowHeight = 68;
inline constexpr float kGridMinColumn = 285;
inline constexpr float kCardHeight = 238;
inline constexpr float kCardStripHeight = 32;
inline constexpr float kViewMargin = 16;
inline constexpr float kListTextColumn = 190;
inline constexpr float kListTextUsable = 174;
inline constexpr float kSpaceAfterSections = 12;

struct GridLayout {
  int columns = 1;
  float cell_width = 0;
  size_t rows = 0;
  float height = 0;
};
// Columns of at least 285 points (at least one), whole-point cells, and the
// block's height for `apps` cards.
GridLayout grid_layout(float width, size_t apps);
// The card of app `index` in a grid placed at `origin`.
PlacedRect grid_card_rect(const GridLayout& grid, ImVec2 origin, size_t index);

// The first and one-past-last of `count` items of height `item_height`,
// stacked from `top`, that meet the visible band clip_top…clip_bottom.
struct VisibleRange {
  size_t first = 0;
  size_t last = 0;
};
VisibleRange visible_range(float top, float item_height, size_t count, float clip_top,
                           float clip_bottom);

// Where a list row puts its buttons, for a row's right edge, its vertical
// centre, the main button's width and whether documents are shown.
struct RowButtons {
  PlacedRect main{}, docs{}, menu{};
  float right_width = 0;  // main + 8 + 32, plus 40 with documents
};
RowButtons list_row_buttons(float right, float cy, float main_width, bool with_docs);
// The bottom row of a card: main button, documents and menu buttons.
RowButtons card_buttons(const PlacedRect& card, bool with_docs);

// ---- Texts and colours ------------------------------------------------------

// The accent of a card: the app's colour, or #2F7DF6 when it is none.
Color app_accent(const AppEntry& app);
// The accent moved 18 % toward white (dark mode) or 22 % toward black
// (light mode), for version texts and the part of a name after "KVX".
Color tinted_accent(Color accent, bool light);

// A name as drawn: "KVX " in the text colour and the rest in the tinted
// accent when the name starts with the product word and a space; else one
// piece in the text colour.
struct NamePiece {
  std::string text{};
  bool accented = false;
  friend bool operator==(const NamePiece&, const NamePiece&) = default;
};
std::vector<NamePiece> app_name_pieces(std::string_view name);

// The version text of a Windows app and whether the "Beta" pill follows it.
struct VersionLine {
  std::string text{};
  bool beta = false;
  friend bool operator==(const VersionLine&, const VersionLine&) = default;
};
VersionLine app_version_line(const AppStatus& status);
std::string package_version_text(const AppEntry& app, const PackageStatus& status);
// Cards only: the pill after a package's version text.
bool package_version_beta(const PackageStatus& status);

// The status line of a list row: its text and colour.
struct StatusText {
  std::string text{};
  Color color{};
  friend bool operator==(const StatusText&, const StatusText&) = default;
};
StatusText app_status_text(const AppStatus& status);
StatusText package_status_text(const AppEntry& app, const PackageStatus& status);

// The chips of a Windows app's card, in order, before fitting; `components`
// is the app's count of components, none without a catalog.
std::vector<PillSpec> card_chips(const AppStatus& status, std::optional<size_t> components);
// How many chips of these widths fit between x and the limit, 6 apart.
size_t chips_that_fit(const std::vector<float>& widths, float x, float limit);

// The description of a card: the UI language's twin with every run of white
// space made one space.
std::string card_description(const AppEntry& app, bool german);

// The card's link: GitHub first, else the website, with its label.
struct CardLink {
  std::string label{};
  std::string url{};
};
std::optional<CardLink> card_link_target(const AppEntry& app);

// Kinds whose downloads are counted: app, launcher and android.
bool counts_downloads(AppKind kind);
// "{} downloads", and " · {} installations" when there are any.
std::string download_tooltip(uint64_t downloads, uint64_t installs);

// ---- Drawing ------------------------------------------------------------------

// Draws the sections inside the app list's scroll area at its cursor. Only
// the rows in view are drawn; the cursor ends below the whole list.
void catalog_list_body(const LauncherApp& app, ViewCache& cache,
                       const std::vector<AppSection>& sections, std::vector<UiAction>& actions,
                       const InstalledSnapshot& installed);

void section_heading(std::string_view title, size_t count);
// The card's click target, hover look and lines; returns its top strip.
PlacedRect card_frame(const PlacedRect& card, const AppEntry& app, Color accent,
                      std::vector<UiAction>& actions);
// Tile, name, summary and description; returns the y below them.
float card_header(const LauncherApp& app, ViewCache& cache, const PlacedRect& card, float top,
                  const AppEntry& entry, Color accent);
// The row's click target, hover look, tile, name and summary; returns the x
// where the text column starts.
float list_row(const LauncherApp& app, ViewCache& cache, const PlacedRect& row,
               const AppEntry& entry, Color accent, float right_width,
               std::vector<UiAction>& actions);
std::optional<PlacedRect> download_counter(const LauncherApp& app, float x, float y, float limit,
                                           const AppEntry& entry);
void card_link(const PlacedRect& card, float strip_top, float strip_bottom, const AppEntry& entry,
               std::vector<UiAction>& actions);

}  // namespace kvx
