/*
 * Lays out and paints the catalog's sections, either as a grid of cards or as a list of rows.
 * catalog_list_body reserves the full height of each section but draws only the items that reach
 * into the clip rectangle. Each drawn item computes its status anew, puts down a click area for
 * its whole surface first, and then places text, chips and buttons over it; that order lets the
 * later widgets take the pointer. The geometry and text functions in the middle draw nothing: they
 * turn sizes, app records and statuses into rectangles, strings and colours for the drawing code.
 * Clicks leave as UiActions appended to the caller's vector.
 */
#include "launcher/src/views/catalog_views.hpp"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/stats.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/views/app_menus.hpp"
#include "launcher/src/views/view_paint.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

using view::line_galley;

namespace {

constexpr std::string_view kEllipsis = "…";

// Splits the whole file in two: these kinds get an AppStatus and open the details, all others get
// a PackageStatus and open the package view.
bool is_windows_kind(AppKind kind) {
  return kind == AppKind::App || kind == AppKind::Launcher;
}

// The longest start of `row` that fits `width` with "…" after it, walked
// once (names and summaries of any length stay linear).
std::string fit_with_ellipsis(std::string_view row, FontRef font, float width) {
  const float ellipsis = row_width(kEllipsis, font, 0);
  float used = 0;
  size_t pos = 0, fits = 0;
  // The widths are added up one code point at a time, so no prefix is measured twice and no
  // character is split. With glyphs 10 wide, "…" 8 wide and a width of 100, nine glyphs fit (90 +
  // 8) and the tenth stops the loop. The loop ends only because decode_utf8 moves `next` forward.
  while (pos < row.size()) {
    size_t next = pos;
    char32_t cp = decode_utf8(row, next);
    (void)cp;
    used += row_width(row.substr(pos, next - pos), font, 0);
    if (used + ellipsis > width) break;
    pos = next;
    fits = pos;
  }
  // Empty when not even the first character fits; the result is then "…" alone. Trailing spaces
  // go, so that the dots follow directly on a word.
  std::string out(row.substr(0, fits));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + std::string(kEllipsis);
}

// The text wrapped at word boundaries into at most `max_rows` rows of
// `width`; a cut or a row too wide ends in "…". Stops reading the text once
// the rows are full, so a long summary costs no more than a short one.
Galley clamp_rows(std::string_view text, FontRef font, Color color, float width, int max_rows) {
  // At least one row is promised even for a limit of 0, since callers read the first row without
  // asking.
  max_rows = std::max(1, max_rows);
  const float space = row_width(" ", font, 0);
  std::vector<std::string> rows;
  std::vector<float> widths;
  std::string row;
  float row_w = 0;
  // `open` means that the current row holds a word and is not yet stored; `cut` means that text
  // was left over when the rows ran out.
  bool open = false, cut = false;
  size_t pos = 0;
  // Stores the current row and starts a new one. The clear() is needed because a moved-from string
  // has unspecified content.
  auto close_row = [&] {
    rows.push_back(std::move(row));
    widths.push_back(row_w);
    row.clear();
    row_w = 0;
    open = false;
  };
  // The comparison includes the end, so text that is empty or ends in a separator gets one last
  // pass with an empty word; `pos = end + 1` then ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find_first_of(" \n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    // Several spaces in a row yield empty words. Skipping them joins the real words with a single
    // space.
    if (!word.empty()) {
      float ww = row_width(word, font, 0);
      // The first word of a row is taken whatever its width, because it would fit no better on the
      // next row. If it is too wide, the final pass shortens it.
      if (!open) {
        row.assign(word);
        row_w = ww;
        // Example with width 100 and a space of 5: words of 40 and 50 share a row (95), and a
        // following word of 20 would make 120, so it opens the next row.
        open = true;
      } else if (row_w + space + ww <= width) {
        row += ' ';
        row.append(word);
        row_w += space + ww;
      } else {
        close_row();
        // The word in hand found no place and no further row is allowed, so text is certainly
        // missing and the last row must end in "…".
        if (static_cast<int>(rows.size()) == max_rows) {
          cut = true;
          break;
        }
        row.assign(word);
        row_w = ww;
        open = true;
      }
    }
    // A newline ends the row even when nothing stands on it, so an empty line in the text takes up
    // one of the rows.
    if (end < text.size() && text[end] == '\n') {
      close_row();
      // With the rows full, the newline counts as a cut only if something other than spaces and
      // newlines follows. A text ending in one newline therefore gets no "…".
      if (static_cast<int>(rows.size()) == max_rows &&
          text.find_first_not_of(" \n", end + 1) != std::string_view::npos) {
        cut = true;
        break;
      }
    }
    pos = end + 1;
  }
  // Stores the last row, which no newline has closed. Empty text gets one empty row here, and
  // paint_app_name relies on that when it takes rows.front().
  if (!cut && (open || rows.empty())) close_row();
  if (static_cast<int>(rows.size()) > max_rows) {
    rows.resize(static_cast<size_t>(max_rows));
    widths.resize(static_cast<size_t>(max_rows));
    cut = true;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool last = i + 1 == rows.size();
    // Two reasons to shorten: a single word wider than the row, which can happen on any row, and
    // text left over, which only the last row announces.
    if (widths[i] > width || (last && cut)) rows[i] = fit_with_ellipsis(rows[i], font, width);
  }
  Galley g;
  g.font = font;
  g.color = color;
  float widest = 0;
  // Measured again, because a shortened row no longer has the width noted in `widths`.
  for (const std::string& r : rows) widest = std::max(widest, row_width(r, font, 0));
  g.rows = std::move(rows);
  g.size = ImVec2(widest, font.size * static_cast<float>(g.rows.size()));
  return g;
}

// A click area over a card or row that gives way to the widgets drawn on it
// later in the frame: a press on a button goes to the button only.
Response backdrop_area(const PlacedRect& rect, ImGuiID id) {
  Response r;
  r.min = rect.min;
  r.max = rect.max;
  const ImRect bb(rect.min, rect.max);
  // ItemAdd returns false for an area that is clipped away. The response then carries the
  // rectangle but neither hover nor click.
  if (!ImGui::ItemAdd(bb, id)) return r;
  bool held = false;
  // The overlap flag here and the SetItemAllowOverlap below work together: they let a widget
  // submitted later take over the hover. The area must therefore come before the buttons and links
  // that lie on it. It does not move the layout cursor.
  r.clicked = ImGui::ButtonBehavior(bb, id, &r.hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
  r.pressed = held;
  ImGui::SetItemAllowOverlap();
  return r;
}

// The pointer is over the rectangle in this window, whichever widget on it
// holds the pointer.
bool pointer_over(const PlacedRect& rect) {
  // The flag keeps the highlight while the mouse button is held down on a widget of the card.
  // Without it the card would go pale for the length of each press.
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         ImGui::IsMouseHoveringRect(rect.min, rect.max);
}

UiAction open_action(const AppEntry& app) {
  if (is_windows_kind(app.kind)) return UiAction{UiAction::OpenDetails{app.id}};
  return UiAction{UiAction::OpenPackage{app.id}};
}

Color hover_fill(Color accent) {
  // The channels are already multiplied by the opacity: 0.045 of 255 is 11.475, cut to the alpha
  // of 11, and a channel of 200 becomes 9. Changing the strength means changing all four numbers
  // together.
  return Color{static_cast<uint8_t>(accent.r * 0.045), static_cast<uint8_t>(accent.g * 0.045),
               static_cast<uint8_t>(accent.b * 0.045), 11};
}

void paint_hline(ImDrawList* painter, float x0, float x1, float y, Color color) {
  // Centres the line on a pixel row so that it stays sharp: y = 99.3 is drawn at 99.5.
  float py = std::floor(y) + 0.5f;
  painter->AddLine(ImVec2(x0, py), ImVec2(x1, py), to_imu32(color), 1);
}

void paint_vline(ImDrawList* painter, float x, float y0, float y1, Color color) {
  float px = std::floor(x) + 0.5f;
  painter->AddLine(ImVec2(px, y0), ImVec2(px, y1), to_imu32(color), 1);
}

// The app's name in one row at `size`, cut with "…", "KVX " apart.
void paint_app_name(ImDrawList* painter, ImVec2 at, std::string_view name, Color accent, float size,
                    float width) {
  FontRef font = heading_font(size);
  // The name is shortened as a whole first and split into its two colours afterwards, so both
  // parts together keep to the width.
  Galley whole = clamp_rows(name, font, palette().text, std::max(1.0f, width), 1);
  const std::string& row = whole.rows.front();
  std::vector<NamePiece> pieces = app_name_pieces(name);
  // The split is made only if the shortened row still begins with the complete four-character
  // prefix and has more behind it. A name cut down to "KVX…" fails the comparison, since the dots
  // stand where the space was, and is painted in one colour.
  if (pieces.size() == 2 && row.size() > 4 && row.compare(0, 4, pieces[0].text) == 0) {
    Galley first = line_galley(std::string_view(row).substr(0, 4), font, palette().text);
    Galley rest =
        line_galley(std::string_view(row).substr(4), font, tinted_accent(accent, is_light_mode()));
    paint_galley(painter, at, first);
    paint_galley(painter, ImVec2(at.x + first.size.x, at.y), rest);
    return;
  }
  paint_galley(painter, at, whole);
}

void paint_tile(const LauncherApp& app, ViewCache& cache, ImDrawList* painter, ImVec2 min,
                ImVec2 max, const AppEntry& entry, Color accent) {
  // The handle stays in this scope until the tile is painted, while `picture` carries only its id.
  // Without an icon `picture` stays empty, and the tile is painted from the name and the accent.
  std::optional<TextureHandle> icon = app_icon_texture(app, cache, entry);
  std::optional<TextureId> picture;
  if (icon) picture = icon->id();
  paint_app_tile(painter, min, max, picture, entry.name, accent);
}

// The chips of a card after the counter, left to right up to the first that
// does not fit.
void paint_chips(const std::vector<PillSpec>& chips, const AppEntry& app, float x, float y,
                 float limit) {
  // All widths are measured before anything is drawn. The 10 added is the padding of a pill, and
  // the 6 added after each one below is the gap that chips_that_fit also counts; the two places
  // must agree.
  std::vector<float> widths;
  widths.reserve(chips.size());
  for (const PillSpec& chip : chips)
    widths.push_back(text_galley(chip.text, mono_font(9.5f), chip.color).size.x + 10);
  size_t shown = chips_that_fit(widths, x, limit);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  for (size_t i = 0; i < shown; ++i) {
    TextRect r = pill(painter, x, y, chips[i].text, chips[i].color);
    if (!chips[i].tooltip.empty()) {
      ImGui::PushID("chip");
      // Only chips with a tooltip get a hover area. Its ID is made from the app's id and the
      // chip's text, within a scope of its own.
      Response hover =
          placed_area(PlacedRect{r.min, r.max}, placed_id(app.id, chips[i].text), false);
      ImGui::PopID();
      tooltip(hover, chips[i].tooltip);
    }
    x += widths[i] + 6;
  }
}

// The buttons of a card or row: main button and the two menu buttons.
void paint_buttons(const LauncherApp& app, const RowButtons& at, bool with_docs,
                   const AppEntry& entry, const AppStatus* status, const PackageStatus* package,
                   Color accent, std::vector<UiAction>& actions) {
  // One of the two pointers must be set: without `status`, `package` is dereferenced unchecked.
  // Both callers get them from status_of, which fills one or the other.
  if (status) {
    main_button(app, at.main, entry, *status, accent, actions);
  } else {
    package_main_button(app.settings.watch, at.main, entry, *package, actions);
  }
  // `at.docs` holds a rectangle even when there are no documents, so the flag decides here and not
  // the geometry.
  if (with_docs) documents_button(at.docs, entry, actions);
  if (status) {
    app_menu_button(app, at.menu, entry, *status, actions);
  } else {
    package_menu_button(app, at.menu, entry, *package, actions);
  }
}

// Carries either of the two statuses. The drawing code tests `app` or `package` and takes the
// other one for granted.
struct DrawnStatus {
  std::optional<AppStatus> app;
  std::optional<PackageStatus> package;
};

DrawnStatus status_of(const LauncherApp& app, const AppEntry& entry,
                      const InstalledSnapshot& installed) {
  DrawnStatus s;
  if (is_windows_kind(entry.kind)) {
    auto it = installed.find(entry.id);
    // An id missing from the snapshot is passed on as null; otherwise the pointer leads into the
    // snapshot, without a copy of the record.
    s.app = compute_app_status(app, entry, it == installed.end() ? nullptr : &it->second);
  } else {
    s.package = compute_package_status(app, entry);
  }
  return s;
}

void draw_card(const LauncherApp& app, ViewCache& cache, const PlacedRect& card,
               const AppEntry& entry, const InstalledSnapshot& installed,
               const ComponentCounts* components, std::vector<UiAction>& actions) {
  const Palette& p = palette();
  DrawnStatus st = status_of(app, entry, installed);
  const Color accent = app_accent(entry);
  const Color tint = tinted_accent(accent, is_light_mode());
  // Comes before everything else on the card, because it lays down the click area that the link,
  // the chips and the buttons have to lie on top of.
  PlacedRect strip = card_frame(card, entry, accent, actions);
  // Keeps long texts from running into the neighbouring card; the `true` also keeps the clipping
  // of the scrolled list in force.
  ImGui::PushClipRect(card.min, card.max, true);
  ImDrawList* painter = ImGui::GetWindowDrawList();

  // Strip: version, the Beta pill, the link.
  const float strip_cy = strip.center().y;
  std::string version;
  bool beta = false;
  if (st.app) {
    VersionLine line = app_version_line(*st.app);
    version = std::move(line.text);
    beta = line.beta;
  } else {
    version = package_version_text(entry, *st.package);
    beta = package_version_beta(*st.package);
  }
  Galley vg = line_galley(version, mono_font(10.5f), tint);
  paint_galley(painter, ImVec2(card.min.x + kViewMargin, strip_cy - vg.size.y / 2), vg);
  if (beta) pill(painter, card.min.x + kViewMargin + vg.size.x + 8, strip_cy, "Beta", WARNING);
  card_link(card, strip.min.y, strip.max.y, entry, actions);

  float y = card_header(app, cache, card, strip.max.y, entry, accent);

  // Info line.
  const float yi = y + 8;
  const float limit = card.max.x - kViewMargin;
  // A running position: whatever is drawn on this line moves it on, and what does not fit leaves
  // it unchanged.
  float x = card.min.x + kViewMargin;
  if (auto released = latest_release_time(entry)) {
    Galley g =
        line_galley(tr_fmt("Last updated: {}", date_text(*released)), body_font(12), p.faint_text);
    paint_galley(painter, ImVec2(x, y), g);
    x += g.size.x + 8;
  }
  // The counter returns its rectangle only when it was drawn. Otherwise the chips move up and
  // leave no hole.
  if (auto counter = download_counter(app, x, yi, limit, entry)) x = counter->max.x + 10;
  if (st.package) {
    if (st.package->update_available) {
      std::string text(tr("Update available"));
      float w = text_galley(text, mono_font(9.5f), WARNING).size.x + 10;
      if (x + w <= limit) pill(painter, x, yi, text, WARNING);
    }
  } else {
    // Three cases: no value when the group data is not there, 0 for an app that has no entry in
    // it, and the count otherwise. card_chips shows a chip only for a count above 0.
    std::optional<size_t> count;
    if (components) {
      auto found = components->find(entry.id);
      count = found == components->end() ? 0 : found->second;
    }
    paint_chips(card_chips(*st.app, count), entry, x, yi, limit);
  }

  const bool with_docs = !shown_documents(entry.docs).empty();
  // The same `with_docs` must go into the geometry and into the painting; otherwise the main
  // button would leave a gap or lie under the documents button.
  paint_buttons(app, card_buttons(card, with_docs), with_docs, entry, st.app ? &*st.app : nullptr,
                st.package ? &*st.package : nullptr, accent, actions);
  ImGui::PopClipRect();
}

void draw_row(const LauncherApp& app, ViewCache& cache, const PlacedRect& row,
              const AppEntry& entry, float main_width, const InstalledSnapshot& installed,
              std::vector<UiAction>& actions) {
  DrawnStatus st = status_of(app, entry, installed);
  const Color accent = app_accent(entry);
  const float cy = row.center().y;
  const bool with_docs = !shown_documents(entry.docs).empty();
  // Computed before the row's texts, because list_row needs the width of the buttons to know where
  // its own text has to end.
  RowButtons buttons = list_row_buttons(row.max.x, cy, main_width, with_docs);
  ImGui::PushClipRect(row.min, row.max, true);
  // Returns the left edge of the status column. Like card_frame, it puts down the click area
  // first, so it has to run before the counter and the buttons.
  float x0 = list_row(app, cache, row, entry, accent, buttons.right_width, actions);
  ImDrawList* painter = ImGui::GetWindowDrawList();

  std::string version;
  bool beta = false;
  StatusText status;
  if (st.app) {
    VersionLine line = app_version_line(*st.app);
    version = std::move(line.text);
    beta = line.beta;
    status = app_status_text(*st.app);
  } else {
    version = package_version_text(entry, *st.package);
    status = package_status_text(entry, *st.package);
  }
  Galley vg = line_galley(version, mono_font(10.5f), tinted_accent(accent, is_light_mode()));
  // The column has two lines around the row's middle: the version 8 points above it, the status 9
  // below.
  paint_galley(painter, ImVec2(x0, cy - 8 - vg.size.y / 2), vg);
  if (beta) pill(painter, x0 + vg.size.x + 8, cy - 8, "Beta", WARNING);
  Galley sg = line_galley(status.text, mono_font(9.5f), status.color);
  paint_galley(painter, ImVec2(x0, cy + 9 - sg.size.y / 2), sg);
  // The counter follows the status text on the lower line and is left out when it would pass the
  // usable width of the column.
  download_counter(app, x0 + sg.size.x + 10, cy + 9, x0 + kListTextUsable, entry);

  paint_buttons(app, buttons, with_docs, entry, st.app ? &*st.app : nullptr,
                st.package ? &*st.package : nullptr, accent, actions);
  ImGui::PopClipRect();
}

}  // namespace

// ---- Geometry ---------------------------------------------------------------

GridLayout grid_layout(float width, size_t apps) {
  GridLayout g;
  // An infinite or NaN width falls back to one column, and so does one narrower than a single
  // column. Values above 1000 are cut before the cast to int, which could not represent every
  // float.
  float columns = std::isfinite(width) ? std::floor(width / kGridMinColumn) : 1;
  g.columns = columns >= 1 ? static_cast<int>(std::min(columns, 1000.0f)) : 1;
  // Rounded down to whole points so that card edges stay sharp: 1000 points in 3 columns give
  // cells of 333, and the point left over stays free at the right.
  g.cell_width = std::isfinite(width) && width > 0 ? std::floor(width / g.columns) : 0;
  // Division rounding up: 7 apps in 3 columns give (7 + 2) / 3 = 3 rows, and no apps give 0.
  g.rows = (apps + static_cast<size_t>(g.columns) - 1) / static_cast<size_t>(g.columns);
  g.height = kCardHeight * static_cast<float>(g.rows);
  return g;
}

// Fills row by row: with 3 columns, index 4 lands in the second column of the second row.
// `columns` must be at least 1, which grid_layout ensures.
PlacedRect grid_card_rect(const GridLayout& grid, ImVec2 origin, size_t index) {
  const size_t cols = static_cast<size_t>(grid.columns);
  const float x = origin.x + grid.cell_width * static_cast<float>(index % cols);
  const size_t row = index / cols;
  const float y = origin.y + kCardHeight * static_cast<float>(row);
  return PlacedRect{ImVec2(x, y), ImVec2(x + grid.cell_width, y + kCardHeight)};
}

// Gives the items from `first` up to, but not including, `last` that reach into the clip range.
// With top 100, height 50 and a clip from 220 to 330, floor(2.4) = 2 and ceil(4.6) = 5, so items
// 2, 3 and 4 are drawn.
VisibleRange visible_range(float top, float item_height, size_t count, float clip_top,
                           float clip_bottom) {
  // Written as negated comparisons so that NaN also ends here, since every ordered comparison with
  // NaN is false.
  if (count == 0 || !(item_height > 0) || !(clip_bottom > clip_top)) return {};
  const double first = std::floor((static_cast<double>(clip_top) - top) / item_height);
  const double last = std::ceil((static_cast<double>(clip_bottom) - top) / item_height);
  // Clamped while still a double, because converting a negative or too large one to size_t is
  // undefined. A list wholly above or below the clip gets equal ends, which is an empty range.
  auto clamp = [&](double v) {
    return static_cast<size_t>(std::clamp(v, 0.0, static_cast<double>(count)));
  };
  return VisibleRange{clamp(first), clamp(last)};
}

RowButtons list_row_buttons(float right, float cy, float main_width, bool with_docs) {
  RowButtons b;
  // The space from the main button's left edge to the menu button's right edge, without the 16
  // points of margin. A main button of 120 with documents gives 120 + 8 + 32 + 40 = 200, so it
  // starts at right - 216.
  b.right_width = main_width + 8 + 32 + (with_docs ? 40 : 0);
  b.menu = PlacedRect{ImVec2(right - 48, cy - 16), ImVec2(right - 16, cy + 16)};
  b.docs = PlacedRect{ImVec2(right - 88, cy - 16), ImVec2(right - 56, cy + 16)};
  // Without documents the main button moves 40 points to the right into the free place: 32 for the
  // button and 8 for the gap.
  const float main_right = with_docs ? right - 96 : right - 56;
  b.main = PlacedRect{ImVec2(main_right - main_width, cy - 16), ImVec2(main_right, cy + 16)};
  return b;
}

// Uses the same places for the small buttons as list_row_buttons, but they sit 16 points above the
// card's bottom, and the main button stretches from the left margin to fill what remains.
RowButtons card_buttons(const PlacedRect& card, bool with_docs) {
  RowButtons b;
  const float top = card.max.y - 48, bottom = card.max.y - 16, right = card.max.x;
  b.menu = PlacedRect{ImVec2(right - 48, top), ImVec2(right - 16, bottom)};
  b.docs = PlacedRect{ImVec2(right - 88, top), ImVec2(right - 56, bottom)};
  b.main = PlacedRect{ImVec2(card.min.x + kViewMargin, top),
                      ImVec2(with_docs ? right - 96 : right - 56, bottom)};
  b.right_width = b.main.width() + 8 + 32 + (with_docs ? 40 : 0);
  return b;
}

// ---- Texts and colours ------------------------------------------------------

Color app_accent(const AppEntry& app) {
  return parse_hex_color(app.accent);
}

Color tinted_accent(Color accent, bool light) {
  // Moves each channel towards black in light mode and towards white otherwise, so that the accent
  // stands out from the background. A channel of 100 becomes 78 in light mode and 100 + 155 * 0.18
  // = 127.9, rounded to 128, in dark.
  const double target = light ? 0 : 255, factor = light ? 0.22 : 0.18;
  auto move = [&](uint8_t c) {
    double v = std::round(c + (target - c) * factor);
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return Color{move(accent.r), move(accent.g), move(accent.b), 255};
}

std::vector<NamePiece> app_name_pieces(std::string_view name) {
  // Matches only when the first space comes right after the three letters, in upper or lower case.
  // The prefix keeps its own case and the space, so the pieces joined together give the name
  // again.
  if (name.find(' ') == 3 && ascii_lower(name.substr(0, 3)) == "kvx")
    return {NamePiece{std::string(name.substr(0, 3)) + " ", false},
            NamePiece{std::string(name.substr(4)), true}};
  return {NamePiece{std::string(name), false}};
}

// The beta mark belongs to the version named last: to the target when an update or a not yet
// installed app is shown, and to the installed channel when only the installed version appears.
VersionLine app_version_line(const AppStatus& status) {
  if (status.installed) {
    if (status.target && status.update_available)
      return {fill_placeholders("v{} → v{}", status.installed->version.to_string(),
                                status.target->pointer.version.to_string()),
              status.target->is_beta};
    return {"v" + status.installed->version.to_string(),
            status.installed->channel == Channel::Beta};
  }
  if (status.target)
    return {"v" + status.target->pointer.version.to_string(), status.target->is_beta};
  return {std::string(tr("coming soon")), false};
}

std::string package_version_text(const AppEntry& app, const PackageStatus& status) {
  // Play apps never show a version number, so this case comes before the version fields are looked
  // at.
  if (app.kind == AppKind::Play)
    return app.android ? "Google Play" : std::string(tr("coming soon"));
  if (status.version_in_use) {
    if (status.target && status.update_available)
      return fill_placeholders("v{} → v{}", status.version_in_use->to_string(),
                               status.target->pointer.version.to_string());
    return "v" + status.version_in_use->to_string();
  }
  if (status.target) return "v" + status.target->pointer.version.to_string();
  return std::string(tr("coming soon"));
}

// Must follow package_version_text: the mark applies only while the target's version is in the
// text. With a version in use and no update, the text names that version, so a beta target gives
// no mark.
bool package_version_beta(const PackageStatus& status) {
  return status.target && status.target->is_beta &&
         (status.update_available || !status.version_in_use);
}

StatusText app_status_text(const AppStatus& status) {
  const Palette& p = palette();
  // The order sets the priority: a running app says "Running" even when an update is waiting, and
  // the update shows once it has stopped.
  if (status.installed && app_is_running(status)) return {std::string(tr("Running")), SUCCESS};
  if (!status.installed) return {std::string(tr("Not installed")), p.faint_text};
  if (status.update_available) return {std::string(tr("Update available")), LINK};
  return {std::string(tr("Installed")), p.muted_text};
}

StatusText package_status_text(const AppEntry& app, const PackageStatus& status) {
  const Palette& p = palette();
  if (status.update_available) return {std::string(tr("Update available")), WARNING};
  if (status.in_use) return {std::string(tr("In use")), p.muted_text};
  // Reached only when there is neither an update nor a use to report; the text then names the
  // platform. Every kind other than Docker and Pypi reads "Android".
  std::string group = app.kind == AppKind::Docker ? "Docker"
                      : app.kind == AppKind::Pypi ? "Python"
                                                  : "Android";
  return {group, p.faint_text};
}

// The order of the chips is also their rank: paint_chips drops from the end when space is short,
// so the component count is the first to go.
std::vector<PillSpec> card_chips(const AppStatus& status, std::optional<size_t> components) {
  const Palette& p = palette();
  std::vector<PillSpec> chips;
  if (status.installed && status.installed->channel == Channel::Beta)
    chips.push_back({"Beta", WARNING, {}});
  if (status.installed && status.installed->pinned)
    chips.push_back({std::string(tr("Pinned")), p.muted_text, {}});
  // Borrowed from the target's release and not from the installed one, so the Admin and Service
  // chips also appear for apps not installed yet.
  const InstallerFile* installer = status.target && status.target->pointer.installer
                                       ? &*status.target->pointer.installer
                                       : nullptr;
  if (installer && installer->admin)
    chips.push_back({std::string(tr("Admin")), p.muted_text,
                     std::string(tr("The installer needs administrator rights."))});
  if (installer && !installer->services.empty()) {
    std::string names;
    for (const std::string& s : installer->services) names += (names.empty() ? "" : ", ") + s;
    chips.push_back({std::string(tr("Service")), p.muted_text,
                     tr_fmt("Installs a Windows service: {}", names)});
  }
  // An unknown count and a count of 0 both leave the chip out; a single component gets its own
  // wording.
  if (components) {
    size_t children = *components;
    if (children > 0) {
      chips.push_back(
          {children == 1 ? std::string(tr("+1 component")) : tr_fmt("+{} components", children),
           LINK, std::string(tr("Shown in the details of the app."))});
    }
  }
  return chips;
}

// Stops at the first chip that is too wide, even if a later one would fit, so the order has no
// holes. Widths 50, 40 and 60 from x = 0 with limit 100: 50 fits, the next ends at 56 + 40 = 96,
// the third would start at 102, so the result is 2.
size_t chips_that_fit(const std::vector<float>& widths, float x, float limit) {
  size_t n = 0;
  for (float w : widths) {
    if (x + w > limit) break;
    x += w + 6;
    ++n;
  }
  return n;
}

// Joins all white space into single spaces: " a \n b " becomes "a b". clamp_rows treats a newline
// as a forced row end, so line breaks left in the text would use up the card's two rows.
std::string card_description(const AppEntry& app, bool german) {
  std::string text = localized_description(app, german);
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t cp = decode_utf8(text, pos);
    if (is_unicode_white_space(cp)) {
      in_space = true;
      continue;
    }
    // The space is written only when another character follows, which drops white space at the
    // end; the test for an empty `out` drops it at the start.
    if (in_space && !out.empty()) out += ' ';
    in_space = false;
    // Copies the original bytes instead of encoding `cp` again, so the character arrives exactly
    // as it was written.
    out.append(text, start, pos - start);
  }
  return out;
}

// A card has room for one link, and the repository goes before the website. The menu still offers
// both.
std::optional<CardLink> card_link_target(const AppEntry& app) {
  if (app.github) return CardLink{"GitHub", *app.github};
  if (app.website) return CardLink{std::string(tr("Website")), *app.website};
  return std::nullopt;
}

bool counts_downloads(AppKind kind) {
  return kind == AppKind::App || kind == AppKind::Launcher || kind == AppKind::Android;
}

std::string download_tooltip(uint64_t downloads, uint64_t installs) {
  const bool german = is_german();
  std::string text = tr_fmt("{} downloads", format_count(downloads, german));
  // Installations are mentioned only when there are some, so the text is either "12 downloads" or
  // "12 downloads · 3 installations".
  if (installs != 0) text += " · " + tr_fmt("{} installations", format_count(installs, german));
  return text;
}

// ---- Drawing ------------------------------------------------------------------

void catalog_list_body(const LauncherApp& app, ViewCache& cache,
                       const std::vector<AppSection>& sections, std::vector<UiAction>& actions,
                       const InstalledSnapshot& installed) {
  // Zero spacing makes the reserved heights add up exactly; any gap would shift the sections away
  // from the positions calculated for them.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const bool list = app.settings.view == ViewMode::List;
  // Measured once and given to every row, so that the buttons and the text column line up all the
  // way down.
  const float main_width = list ? main_button_width() : 0;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float clip_top = painter->GetClipRectMin().y;
  const float clip_bottom = painter->GetClipRectMax().y;
  // The counts are kept with the window's group data, not counted per frame.
  std::shared_ptr<const GroupData> groups;
  if (!list && app.catalog) groups = group_data(app);

  for (const AppSection& section : sections) {
    // A section without apps also loses its heading.
    if (section.apps.empty()) continue;
    section_heading(section.title, section.apps.size());
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const size_t count = section.apps.size();
    float height = 0;
    {
      // The items inside this scope are placed at absolute positions; the section's space is
      // claimed once, by the Dummy after the scope.
      view::CursorKeeper keep;
      if (list) {
        height = kListRowHeight * static_cast<float>(count);
        VisibleRange r = visible_range(origin.y, kListRowHeight, count, clip_top, clip_bottom);
        for (size_t i = r.first; i < r.last; ++i) {
          const float top = origin.y + kListRowHeight * static_cast<float>(i);
          PlacedRect row{ImVec2(origin.x, top), ImVec2(origin.x + width, top + kListRowHeight)};
          draw_row(app, cache, row, *section.apps[i], main_width, installed, actions);
        }
      } else {
        GridLayout grid = grid_layout(width, count);
        height = grid.height;
        // Visibility is found in rows and then turned into indices. The last row may be only
        // partly filled, hence the minimum: 7 apps in 3 columns with rows 1 to 3 visible run from
        // index 3 to min(7, 9) = 7.
        VisibleRange r = visible_range(origin.y, kCardHeight, grid.rows, clip_top, clip_bottom);
        const size_t cols = static_cast<size_t>(grid.columns);
        for (size_t i = r.first * cols; i < std::min(count, r.last * cols); ++i)
          draw_card(app, cache, grid_card_rect(grid, origin, i), *section.apps[i], installed,
                    groups ? &groups->components : nullptr, actions);
      }
    }
    // Reserves the height of all items, drawn or not, so that the scroll range does not change
    // with what happens to be visible.
    ImGui::Dummy(ImVec2(width, height));
  }
  ImGui::Dummy(ImVec2(width, kSpaceAfterSections));
  ImGui::PopStyleVar();
}

void section_heading(std::string_view title, size_t count) {
  const Palette& p = palette();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // Claims the heading's space first; the background, title and count are then painted into it
  // without touching the layout.
  ImGui::Dummy(ImVec2(width, kSectionHeadingHeight));
  const ImVec2 max(min.x + width, min.y + kSectionHeadingHeight);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(min, max, to_imu32(p.sunken));
  const float cy = (min.y + max.y) / 2;
  Galley t = line_galley(title, mono_font(10.5f), p.body_text);
  paint_galley(painter, ImVec2(min.x + kViewMargin, cy - t.size.y / 2), t);
  Galley n = line_galley(std::to_string(count), mono_font(10.5f), p.faint_text);
  paint_galley(painter, ImVec2(min.x + kViewMargin + t.size.x + 8, cy - n.size.y / 2), n);
  paint_hline(painter, min.x, max.x, max.y - 1, p.line);
}

PlacedRect card_frame(const PlacedRect& card, const AppEntry& app, Color accent,
                      std::vector<UiAction>& actions) {
  const Palette& p = palette();
  ImGui::PushID("card");
  // The surrounding "card" scope keeps this ID apart from others made from the same app id. The
  // area has to be submitted before anything that lies on the card.
  Response r = backdrop_area(card, placed_id(app.id));
  ImGui::PopID();
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (r.clicked) actions.push_back(open_action(app));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // Asks for more than r.hovered: the highlight also stays while the pointer is on a button of the
  // card, whereas the hand cursor above is for the card's own click.
  const bool over = pointer_over(card);
  if (over) painter->AddRectFilled(card.min, card.max, to_imu32(hover_fill(accent)));
  // Only the right and bottom edges are drawn, just inside the card; the left and top ones come
  // from the neighbours, so no edge is painted twice.
  paint_vline(painter, card.max.x - 1, card.min.y, card.max.y, p.line);
  paint_hline(painter, card.min.x, card.max.x, card.max.y - 1, p.line);
  paint_hline(painter, card.min.x, card.max.x, card.min.y + kCardStripHeight, p.line);
  if (over)
    painter->AddLine(ImVec2(card.min.x, card.min.y + 1), ImVec2(card.max.x, card.min.y + 1),
                     to_imu32(accent), 2);
  return PlacedRect{card.min, ImVec2(card.max.x, card.min.y + kCardStripHeight)};
}

// Paints the tile, the name, the summary and the description, and returns the y at which the info
// line can begin.
float card_header(const LauncherApp& app, ViewCache& cache, const PlacedRect& card, float top,
                  const AppEntry& entry, Color accent) {
  const Palette& p = palette();
  const bool german = is_german();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float left = card.min.x, right = card.max.x;
  paint_tile(app, cache, painter, ImVec2(left + 16, top + 16), ImVec2(left + 62, top + 62), entry,
             accent);
  // The text starts 12 points after the tile, which ends at 62, and stops 16 before the card's
  // edge. On a very narrow card the width is held at 1 instead of turning negative.
  const float text_width = std::max(1.0f, right - 16 - (left + 74));
  paint_app_name(painter, ImVec2(left + 74, top + 15), entry.name, accent, 18.5f, text_width);
  std::string summary = localized_summary(entry, german);
  if (!summary.empty())
    paint_galley(painter, ImVec2(left + 74, top + 43),
                 clamp_rows(summary, body_font(12.5f), p.muted_text, text_width, 1));
  std::string description = card_description(entry, german);
  // Without a description the info line moves up to where the description would have begun. Two
  // description rows of 13 points put it at top + 76 + 26 + 6 = top + 108.
  if (description.empty()) return top + 76;
  Galley d =
      clamp_rows(description, body_font(13), p.body_text, std::max(1.0f, card.width() - 32), 2);
  paint_galley(painter, ImVec2(left + 16, top + 76), d);
  return top + 76 + d.size.y + 6;
}

float list_row(const LauncherApp& app, ViewCache& cache, const PlacedRect& row,
               const AppEntry& entry, Color accent, float right_width,
               std::vector<UiAction>& actions) {
  const Palette& p = palette();
  ImGui::PushID("row");
  Response r = backdrop_area(row, placed_id(entry.id));
  ImGui::PopID();
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (r.clicked) actions.push_back(open_action(entry));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (pointer_over(row)) {
    painter->AddRectFilled(row.min, row.max, to_imu32(hover_fill(accent)));
    painter->AddLine(ImVec2(row.min.x + 1, row.min.y), ImVec2(row.min.x + 1, row.max.y),
                     to_imu32(accent), 2);
  }
  paint_hline(painter, row.min.x, row.max.x, row.max.y - 1, p.line);
  const float cy = row.center().y;
  const float left = row.min.x;
  paint_tile(app, cache, painter, ImVec2(left + 16, cy - 20), ImVec2(left + 56, cy + 20), entry,
             accent);
  // Counted from the right: margin, buttons, then the fixed status column. The name and summary on
  // the left get what remains, so the columns of all rows with equal buttons line up.
  const float x0 = row.max.x - kViewMargin - right_width - kListTextColumn;
  // Never below 80 points, so that the name stays readable in a narrow window, even if it then
  // reaches into the next column.
  const float text_width = std::max(x0 - (left + 76) - 16, 80.0f);
  paint_app_name(painter, ImVec2(left + 76, cy - 19), entry.name, accent, 16, text_width);
  std::string summary = localized_summary(entry, is_german());
  if (!summary.empty())
    paint_galley(painter, ImVec2(left + 76, cy + 3),
                 clamp_rows(summary, body_font(12.5f), p.muted_text, text_width, 1));
  return x0;
}

// Returns nothing, and draws nothing, for kinds that are not counted, without statistics, at zero
// downloads, or when the counter would pass `limit`. Callers use the rectangle to place what
// follows.
std::optional<PlacedRect> download_counter(const LauncherApp& app, float x, float y, float limit,
                                           const AppEntry& entry) {
  if (!counts_downloads(entry.kind) || !app.stats) return std::nullopt;
  const uint64_t downloads = total_downloads(*app.stats, entry.id);
  if (downloads == 0) return std::nullopt;
  const Color faint = palette().faint_text;
  Galley number = line_galley(format_count(downloads, is_german()), body_font(12), faint);
  // The 16 points are the 12 of the icon plus a gap of 4.
  const float width = number.size.x + 16;
  if (x + width > limit) return std::nullopt;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  paint_icon(painter, ImVec2(x, y - 6), ImVec2(x + 12, y + 6), Icon::Download, faint);
  paint_galley(painter, ImVec2(x + 16, y - number.size.y / 2), number);
  PlacedRect rect{ImVec2(x, y - number.size.y / 2), ImVec2(x + width, y + number.size.y / 2)};
  Response hover = placed_area(rect, placed_id("downloads", entry.id), false);
  tooltip(hover, download_tooltip(downloads, total_installs(*app.stats, entry.id)));
  return rect;
}

void card_link(const PlacedRect& card, float strip_top, float strip_bottom, const AppEntry& entry,
               std::vector<UiAction>& actions) {
  std::optional<CardLink> link = card_link_target(entry);
  if (!link) return;
  const Palette& p = palette();
  const float cy = (strip_top + strip_bottom) / 2;
  // The icon is an 11-point square centred 21 points from the card's right edge. The label is
  // placed leftwards from it, so it has to be measured first.
  const ImVec2 icon_min(card.max.x - 21 - 5.5f, cy - 5.5f),
      icon_max(card.max.x - 21 + 5.5f, cy + 5.5f);
  Galley label = line_galley(link->label, mono_font(10), p.muted_text);
  const float label_left = icon_min.x - 4 - label.size.x;
  // The click area covers the icon and the label, taking the higher of the two, with 4 points more
  // on each side.
  PlacedRect target{ImVec2(label_left - 4, std::min(icon_min.y, cy - label.size.y / 2) - 4),
                    ImVec2(icon_max.x + 4, std::max(icon_max.y, cy + label.size.y / 2) + 4)};
  // Submitted before painting, because the colour depends on the hover. It comes after the card's
  // own area, so a click here opens the link and not the app.
  Response r = placed_area(target, placed_id("link", entry.id), true);
  const Color color = r.hovered ? p.text : p.muted_text;
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Recolours the label measured above; the colour does not affect its size, so the positions
  // remain valid.
  label.color = color;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  paint_galley(painter, ImVec2(label_left, cy - label.size.y / 2), label);
  paint_icon(painter, icon_min, icon_max, Icon::ExternalLink, color);
  tooltip(r, link->url);
  if (r.clicked) actions.push_back(UiAction{UiAction::OpenUrl{link->url}});
}

}  // namespace kvx
