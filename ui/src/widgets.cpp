/*
 * Turns labels, colours and pointer states into ImGui draw calls. Text goes through text_galley or
 * clamped_galley, which measure rows with row_width, and paint_galley then hands the rows to
 * paint_row glyph by glyph. Controls that take space note the cursor first, reserve their
 * rectangle with an ImGui item and paint over the noted rectangle; those returning a Response ask
 * that item for hovering. Two states outlive a call: the thread's store of capitals behind
 * upper_cased, and the pending delay in g_repaint_after, which ui_repaint_after lowers and
 * take_ui_repaint_after empties.
 */
#include "ui/src/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <unordered_map>

#include "base/src/utf8.hpp"
#include "core/src/text_case.hpp"

namespace kvx {
namespace {

// Three bytes in UTF-8 but one character to row_width, which decodes before it measures.
constexpr std::string_view kEllipsis = "…";

ImVec2 add(ImVec2 a, ImVec2 b) {
  return ImVec2(a.x + b.x, a.y + b.y);
}

// Glyph metrics are stored for the font's own FontSize, so they are multiplied by this ratio: a
// font built at 20 and drawn at 10 gives 0.5. The font pointer must not be null; callers test it
// first.
float glyph_scale(FontRef font) {
  return font.size / font.font->FontSize;
}

// Drops the last character (and any spaces then left at the end).
void drop_last_character(std::string& s) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to just behind the lead byte, which the
  // resize then drops too. For "é" (C3 A9) end goes from 2 to 1 and the string becomes empty, so
  // no half character is left.
  size_t end = s.size();
  while (end > 0 && (static_cast<unsigned char>(s[end - 1]) & 0xC0) == 0x80) --end;
  s.resize(end > 0 ? end - 1 : 0);
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// The shortest delay asked for since the shell last took it; empty when nobody asked. It has no
// lock, so it belongs to the UI thread.
std::optional<double> g_repaint_after;

// The capitals of the labels drawn lately. The same few labels are drawn in
// every frame, most of them twice (measured, then painted), so each is
// upper-cased once instead of every time. Texts that keep changing (counts,
// progress) would fill it without end: past its bound it starts afresh.
class UpperCased {
 public:
  // Returns a reference into the map. Growing the map leaves such references intact, but the clear
  // at the bound destroys the strings behind them, so a caller must copy the result or finish with
  // it before asking again.
  const std::string& of(std::string_view text) {
    if (auto found = texts_.find(text); found != texts_.end()) return found->second;
    // Tested only after a failed lookup, so a text already stored never empties the store. The
    // 4097th different text clears it and becomes its first entry.
    if (texts_.size() >= kBound) texts_.clear();
    return texts_.emplace(std::string(text), unicode_upper(text)).first->second;
  }

 private:
  static constexpr size_t kBound = 4096;
  // Together with std::equal_to<> this lets find() take a string_view directly, so a hit builds no
  // std::string. The hash of a view equals that of a string with the same characters, which the
  // lookup relies on.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> texts_;
};

// Paints one row of glyphs with its top-left corner at `pos`.
void paint_row(ImDrawList* painter, ImVec2 pos, std::string_view row, FontRef font,
               float letter_spacing, ImU32 col) {
  // The quads sample the draw list's current texture, so the font's atlas must be the one bound
  // there.
  const ImFont* imfont = font.font;
  const float scale = glyph_scale(font);
  float x = pos.x;
  size_t i = 0;
  while (i < row.size()) {
    char32_t cp = decode_utf8(row, i);
    // Characters above U+FFFF are drawn as the replacement character U+FFFD. row_width makes the
    // same substitution; if only one of the two changed, measured and painted widths would drift
    // apart.
    ImWchar c = cp <= 0xFFFF ? static_cast<ImWchar>(cp) : 0xFFFD;
    const ImFontGlyph* glyph = imfont->FindGlyph(c);
    if (glyph != nullptr && glyph->Visible) {
      // One glyph is one quad: two triangles with 6 indices over 4 vertices. The reservation has
      // to match what PrimRectUV writes. Glyphs without a picture, such as the space, skip this
      // and only move x on.
      painter->PrimReserve(6, 4);
      painter->PrimRectUV(ImVec2(x + glyph->X0 * scale, pos.y + glyph->Y0 * scale),
                          ImVec2(x + glyph->X1 * scale, pos.y + glyph->Y1 * scale),
                          ImVec2(glyph->U0, glyph->V0), ImVec2(glyph->U1, glyph->V1), col);
    }
    x += (glyph != nullptr ? glyph->AdvanceX : imfont->FallbackAdvanceX) * scale + letter_spacing;
  }
}

}  // namespace

const std::string& upper_cased(std::string_view text) {
  // One store per thread, so no lock is needed, and a returned reference is affected only by later
  // calls on the same thread.
  thread_local UpperCased texts;
  return texts.of(text);
}

// ---- Laid-out text ------------------------------------------------------

float row_width(std::string_view row, FontRef font, float letter_spacing) {
  // Without a font everything measures 0 wide, so in clamped_galley no row is then broken or
  // shortened for its width.
  if (font.font == nullptr) return 0;
  float scale = glyph_scale(font), width = 0;
  int count = 0;
  size_t pos = 0;
  while (pos < row.size()) {
    char32_t cp = decode_utf8(row, pos);
    width += font.font->GetCharAdvance(cp <= 0xFFFF ? static_cast<ImWchar>(cp) : 0xFFFD) * scale;
    ++count;
  }
  // Spacing counts only between characters: four characters at spacing 1.2 add 3.6. An empty row
  // would give -1 gaps, hence the max with 0.
  return width + letter_spacing * static_cast<float>(std::max(0, count - 1));
}

Galley text_galley(std::string_view text, FontRef font, Color color) {
  Galley g;
  g.rows.push_back(upper_cased(text));
  g.font = font;
  // label_width and paint_button repeat this factor for labels they measure without a galley; the
  // three must stay equal, or buttons get the wrong width and their labels sit off centre.
  g.letter_spacing = 0.12f * font.size;
  g.color = color;
  g.size = ImVec2(row_width(g.rows[0], font, g.letter_spacing), font.size);
  return g;
}

// Breaks the text into rows first, then cuts surplus rows, and last shortens the final row until
// it fits together with the ellipsis. A max_rows below 1 counts as 1, and empty text gives one
// empty row, so the galley has at least one row.
Galley clamped_galley(std::string_view text, FontRef font, Color color, float width, int max_rows) {
  max_rows = std::max(1, max_rows);
  Galley g;
  g.font = font;
  g.color = color;
  // Greedy filling, word by word; a word wider than the row stays whole.
  std::vector<std::string> rows;
  std::string row;
  // Tells a row that holds a word from a fresh one. The first word of a row is accepted whatever
  // its width; otherwise an overlong word would leave an empty row before it.
  bool row_open = false;
  size_t pos = 0;
  // The bound includes text.size(), where the last round finds an empty word; pos then becomes
  // size + 1 and ends the loop. Empty words are skipped, so runs of spaces shrink to one and
  // spaces at a row's start vanish.
  while (pos <= text.size()) {
    size_t end = text.find_first_of(" \n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    if (!word.empty()) {
      std::string candidate = row_open ? row + " " + std::string(word) : std::string(word);
      if (!row_open || row_width(candidate, font, 0) <= width) {
        row = std::move(candidate);
      } else {
        rows.push_back(std::move(row));
        row = std::string(word);
      }
      row_open = true;
    }
    // A newline closes the row even when it is empty, so "a\n\nb" gives three rows. A single
    // newline at the end adds none: "a\n" gives just "a".
    if (end < text.size() && text[end] == '\n') {
      rows.push_back(std::move(row));
      row.clear();
      row_open = false;
    }
    pos = end + 1;
  }
  if (row_open || rows.empty()) rows.push_back(std::move(row));

  bool cut = static_cast<int>(rows.size()) > max_rows;
  if (cut) rows.resize(static_cast<size_t>(max_rows));
  std::string& last = rows.back();
  // After a cut the ellipsis is added even if the last kept row would fit, because text is missing
  // behind it. Without a cut only a last row that is too wide gets one.
  if (cut || row_width(last, font, 0) > width) {
    // Measures with the ellipsis already attached. If even that alone is wider than the row, the
    // loop stops at the empty string and "…" remains.
    while (!last.empty() && row_width(last + std::string(kEllipsis), font, 0) > width)
      drop_last_character(last);
    last += kEllipsis;
  }
  // Measured again after the shortening. The result can exceed `width` when an earlier row is one
  // overlong word, since only the last row is shortened.
  float widest = 0;
  for (const std::string& r : rows) widest = std::max(widest, row_width(r, font, 0));
  g.rows = std::move(rows);
  g.size = ImVec2(widest, font.size * static_cast<float>(g.rows.size()));
  return g;
}

void paint_galley(ImDrawList* painter, ImVec2 pos, const Galley& galley) {
  if (galley.font.font == nullptr) return;
  ImU32 col = to_imu32(galley.color);
  if ((col & IM_COL32_A_MASK) == 0) return;
  // Rows start on whole pixels, as ImGui's own text does; the glyphs after
  // the first keep their exact advances plus the letter spacing.
  float y = std::floor(pos.y);
  for (const std::string& row : galley.rows) {
    paint_row(painter, ImVec2(std::floor(pos.x), y), row, galley.font, galley.letter_spacing, col);
    y += galley.font.size;
  }
}

TextRect paint_text(ImDrawList* painter, float x, float y, Align h, Align v, std::string_view text,
                    FontRef font, Color color) {
  Galley g = text_galley(text, font, color);
  // Turns the anchor into a top or left edge. For an extent of 30 at 100, Start gives 100, Center
  // 85 and End 70.
  auto place = [](float at, Align a, float extent) {
    return a == Align::Start ? at : a == Align::Center ? at - extent / 2 : at - extent;
  };
  ImVec2 min(place(x, h, g.size.x), place(y, v, g.size.y));
  paint_galley(painter, min, g);
  return TextRect{min, add(min, g.size)};
}

// ---- Buttons --------------------------------------------------------------

ButtonLook button_look(const ButtonStyle& style, bool enabled, bool hovered, bool pressed) {
  const Palette& p = palette();
  // Disabled comes before the style, so a disabled button looks the same in each kind, and
  // hovering does not light it.
  if (!enabled) return ButtonLook{std::nullopt, p.line, p.faint_text};
  // Outlined looks follow the pointer; filled looks keep their pressed shade
  // while held, also after the pointer has left.
  const bool lit = hovered;
  // Pressed is tested before hovered because a held button is usually both; it gets the stronger
  // lightening, 25% white against 12%.
  auto filled = [&](Color c) {
    Color fill = pressed ? mix_color(c, WHITE, 0.25f) : hovered ? mix_color(c, WHITE, 0.12f) : c;
    return ButtonLook{fill, std::nullopt, WHITE};
  };
  switch (style.kind) {
    case ButtonKind::Plain:
      if (lit) return ButtonLook{p.hover, p.muted_text, p.text};
      return ButtonLook{std::nullopt, p.strong_line, p.text};
    case ButtonKind::Solid:
      return filled(style.color);
    case ButtonKind::Tinted: {
      Color c = style.color;
      Color label = is_light_mode() ? mix_color(c, BLACK, 0.2f) : mix_color(c, WHITE, 0.25f);
      if (lit) return ButtonLook{at_percent(c, 14), c, label};
      return ButtonLook{std::nullopt, at_percent(c, 75), label};
    }
    case ButtonKind::Danger: {
      Color label = is_light_mode() ? rgb(0xAC3131) : rgb(0xF26969);
      if (lit) return ButtonLook{at_percent(ERROR, 14), at_percent(ERROR, 80), label};
      return ButtonLook{std::nullopt, at_percent(ERROR, 80), label};
    }
    case ButtonKind::DangerSolid:
      return filled(ERROR);
  }
  // Reached only by a kind value outside the enumerators; it gets the resting Plain look.
  return ButtonLook{std::nullopt, p.strong_line, p.text};
}

FontRef button_label_font() {
  return heading_font(11.5f);
}

namespace {

// The width of a label as text_galley lays it out, without making a galley.
float label_width(std::string_view label, FontRef font) {
  return row_width(upper_cased(label), font, 0.12f * font.size);
}

}  // namespace

ImVec2 button_size(std::string_view label) {
  // 32 points of width leave 16 on either side of the label. A label 60 wide gives 92; one 40 wide
  // would give 72 and is raised to 84.
  return ImVec2(std::max(84.0f, label_width(label, button_label_font()) + 32), 32);
}

void paint_button(ImDrawList* painter, ImVec2 min, ImVec2 max, std::string_view label,
                  const ButtonStyle& style, bool enabled, bool hovered, bool pressed) {
  constexpr float kRounding = 3;
  ButtonLook look = button_look(style, enabled, hovered, pressed);
  if (look.fill) painter->AddRectFilled(min, max, to_imu32(*look.fill), kRounding);
  // AddRect strokes half a pixel inside, so a 1-point border stays within.
  if (look.border) painter->AddRect(min, max, to_imu32(*look.border), kRounding, 0, 1);
  // A label as text_galley lays it out and paint_galley paints it, without
  // the galley's copies.
  const FontRef font = button_label_font();
  const ImU32 col = to_imu32(look.label);
  if (font.font == nullptr || (col & IM_COL32_A_MASK) == 0) return;
  // The reference stays valid to the end of the function because neither row_width nor paint_row
  // asks for capitals.
  const std::string& row = upper_cased(label);
  const float spacing = 0.12f * font.size;
  const ImVec2 at((min.x + max.x - row_width(row, font, spacing)) / 2,
                  (min.y + max.y - font.size) / 2);
  paint_row(painter, ImVec2(std::floor(at.x), std::floor(at.y)), row, font, spacing, col);
}

Response button(std::string_view label, const ButtonStyle& style, bool enabled) {
  ImVec2 size = button_size(label);
  Response r;
  r.min = ImGui::GetCursorScreenPos();
  r.max = add(r.min, size);
  // The id is taken from the label's begin and end, as a string_view need not end in a zero byte.
  // The matching PopID must run on both branches.
  ImGui::PushID(label.data(), label.data() + label.size());
  if (enabled) {
    // ImGui's IsItem functions speak of the last item submitted, so they have to follow the button
    // directly. Painting comes afterwards and so shows this frame's state.
    r.clicked = ImGui::InvisibleButton("##button", size);
    r.hovered = ImGui::IsItemHovered();
    r.pressed = ImGui::IsItemActive();
  } else {
    // Takes the same space as an enabled button, so the layout does not shift when `enabled`
    // changes; clicked and pressed stay false.
    ImGui::Dummy(size);
    r.hovered = ImGui::IsItemHovered();
  }
  ImGui::PopID();
  paint_button(ImGui::GetWindowDrawList(), r.min, r.max, label, style, enabled, r.hovered,
               r.pressed);
  if (enabled && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

Response icon_button(Icon icon, float side) {
  const Palette& p = palette();
  Response r;
  r.min = ImGui::GetCursorScreenPos();
  r.max = add(r.min, ImVec2(side, side));
  char id[48];
  // The position tells several icon buttons in one window apart, as they have no label. Two
  // full-length negative integers make 35 characters and the zero byte, which fits in 48.
  std::snprintf(id, sizeof id, "icon_button %d %d", static_cast<int>(r.min.x),
                static_cast<int>(r.min.y));
  r.clicked = ImGui::InvisibleButton(id, ImVec2(side, side));
  r.hovered = ImGui::IsItemHovered();
  r.pressed = ImGui::IsItemActive();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (r.hovered) painter->AddRectFilled(r.min, r.max, to_imu32(p.hover), 3);
  painter->AddRect(r.min, r.max, to_imu32(r.hovered ? p.muted_text : p.strong_line), 3, 0, 1);
  // An inset on each side in proportion to the square: for side 50 it is 11, leaving the icon 28
  // points.
  float inset = 0.22f * side;
  paint_icon(painter, add(r.min, ImVec2(inset, inset)), add(r.max, ImVec2(-inset, -inset)), icon,
             r.hovered ? p.text : p.body_text);
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

// ---- Small pieces -----------------------------------------------------------

namespace {

Galley pill_galley(std::string_view text, Color c) {
  return text_galley(text, mono_font(9.5f), c);
}

}  // namespace

TextRect pill(ImDrawList* painter, float x, float y, std::string_view text, Color color) {
  // The colour is adapted here, so callers such as pill_label pass it unadapted; adapting it there
  // as well would apply it twice.
  Color c = adapt_for_light(color);
  Galley g = pill_galley(text, c);
  ImVec2 min(x, y - (g.size.y + 4) / 2);
  // 5 points of padding left and right, 2 above and below. pill_label_size adds the same 10 and 4,
  // and must change along with this or the reserved space no longer matches the painted tag.
  ImVec2 max = add(min, ImVec2(g.size.x + 10, g.size.y + 4));
  painter->AddRectFilled(min, max, to_imu32(at_percent(c, 8)), 2);
  painter->AddRect(min, max, to_imu32(at_percent(c, 55)), 2, 0, 1);
  paint_galley(painter, add(min, ImVec2(5, 2)), g);
  return TextRect{min, max};
}

ImVec2 pill_label_size(std::string_view text) {
  // The colour plays no part in the size, so any would do here.
  const Galley g = pill_galley(text, WHITE);
  return ImVec2(g.size.x + 10, g.size.y + 4);
}

Response pill_label(std::string_view text, Color color) {
  ImVec2 size = pill_label_size(text);
  Response r;
  r.min = ImGui::GetCursorScreenPos();
  r.max = add(r.min, size);
  ImGui::Dummy(size);
  r.hovered = ImGui::IsItemHovered();
  pill(ImGui::GetWindowDrawList(), r.min.x, (r.min.y + r.max.y) / 2, text, color);
  return r;
}

void caption(std::string_view text) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6);
  Galley g = text_galley(text, mono_font(10.5f), palette().faint_text);
  // Read before Dummy, which moves the cursor past the reserved space.
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(g.size);
  paint_galley(ImGui::GetWindowDrawList(), at, g);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2);
}

void divider() {
  ImVec2 at = ImGui::GetCursorScreenPos();
  // Must be read before Dummy moves the cursor. The minimum of 1 keeps the item's width positive
  // when no room is left.
  float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImGui::Dummy(ImVec2(width, 9));
  float y = std::floor(at.y + 4.5f) + 0.5f;  // on a pixel row's centre
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(at.x + width, y),
                                      to_imu32(palette().line), 1);
}

Response spinner(float size) {
  Response r;
  r.min = ImGui::GetCursorScreenPos();
  r.max = add(r.min, ImVec2(size, size));
  ImGui::Dummy(ImVec2(size, size));
  r.hovered = ImGui::IsItemHovered();
  // An arc whose start turns once a second and whose length breathes.
  constexpr int kPoints = 20;
  const float tau = 2 * std::numbers::pi_v<float>;
  double time = ImGui::GetTime();
  // The clock is reduced to its fraction while still a double, so a long uptime costs no precision
  // in the float angle. At 12.25 s the start is a quarter turn.
  float start = static_cast<float>(std::fmod(time, 1.0)) * tau;
  // Swings between -240 and 240 degrees with the sine of the seconds, a full swing taking about
  // 6.3 s. A negative sweep runs the arc backwards from its start.
  float sweep = tau * 240.0f / 360.0f * static_cast<float>(std::sin(time));
  // The 1.5 points leave room for half the stroke: at size 20 the radius is 8.5 and the stroke 2
  // thick, reaching 9.5 of the available 10.
  float radius = size / 2 - 1.5f;
  ImVec2 center((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  ImVec2 pts[kPoints + 1];
  for (int i = 0; i <= kPoints; ++i) {
    float a = start + sweep * static_cast<float>(i) / kPoints;
    pts[i] = ImVec2(center.x + radius * std::cos(a), center.y + radius * std::sin(a));
  }
  ImGui::GetWindowDrawList()->AddPolyline(pts, kPoints + 1, to_imu32(ACCENT), ImDrawFlags_None,
                                          std::max(1.5f, size / 10));
  ui_repaint_after(kSpinnerRepaint);
  return r;
}

void paint_window_border() {
  ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::GetForegroundDrawList()->AddRect(ImVec2(0, 0), size, to_imu32(palette().strong_line), 0, 0,
                                          1);
}

// Splits at Unicode white space and takes one character from each of up to two words: "KVX media
// player" gives "MP", "Files" gives "F". An empty name gives an empty string, for which
// paint_app_tile draws no letters.
std::string app_initials(std::string_view name) {
  std::vector<std::string_view> words;
  size_t pos = 0, start = 0;
  while (pos < name.size()) {
    size_t at = pos;
    char32_t cp = decode_utf8(name, pos);
    if (is_unicode_white_space(cp)) {
      // Only a non-empty stretch becomes a word, so leading or doubled spaces add none. `at` is
      // where the space began and pos is already behind it.
      if (at > start) words.push_back(name.substr(start, at - start));
      start = pos;
    }
  }
  if (name.size() > start) words.push_back(name.substr(start));

  std::string initials;
  int taken = 0;
  for (std::string_view word : words) {
    if (ascii_lower(word) == "kvx") continue;
    // A length of 0 is taken as one byte, so the word still contributes something.
    size_t len = utf8_sequence_length(word, 0);
    initials.append(word.substr(0, len == 0 ? 1 : len));
    if (++taken == 2) break;
  }
  if (!initials.empty()) return unicode_upper(initials);
  // Only "kvx" words: the name's first two characters as they stand.
  size_t end = 0;
  for (int i = 0; i < 2 && end < name.size(); ++i) decode_utf8(name, end);
  return std::string(name.substr(0, end));
}

void paint_app_tile(ImDrawList* painter, ImVec2 min, ImVec2 max, std::optional<TextureId> picture,
                    std::string_view app_name, Color app_color) {
  constexpr float kRounding = 8;
  if (picture) {
    painter->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*picture)),
                             min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, kRounding);
    // A picture replaces the tile altogether, tint, border and initials included.
    return;
  }
  painter->AddRectFilled(min, max, to_imu32(at_percent(app_color, 20)), kRounding);
  painter->AddRect(min, max, to_imu32(at_percent(app_color, 60)), kRounding, 0, 1);
  std::string initials = app_initials(app_name);
  // The letters grow with the tile: a height of 50 asks for a font of size 19.
  FontRef font = heading_font(0.38f * (max.y - min.y));
  if (font.font == nullptr || initials.empty()) return;
  Color color =
      is_light_mode() ? mix_color(app_color, BLACK, 0.25f) : mix_color(app_color, WHITE, 0.35f);
  ImVec2 size = font.font->CalcTextSizeA(font.size, FLT_MAX, 0, initials.c_str());
  ImVec2 at((min.x + max.x - size.x) / 2, (min.y + max.y - size.y) / 2);
  painter->AddText(font.font, font.size, at, to_imu32(color), initials.c_str());
}

// ---- Repaints -------------------------------------------------------------

void ui_repaint_after(double seconds) {
  // Written as a negation so that NaN, which fails each comparison, becomes 0 just as negative
  // values do.
  if (!(seconds >= 0)) seconds = 0;
  // The soonest request wins: with 0.5 from the toasts and 1/30 from a spinner, 1/30 stays
  // whichever asked first.
  if (!g_repaint_after || seconds < *g_repaint_after) g_repaint_after = seconds;
}

std::optional<double> take_ui_repaint_after() {
  std::optional<double> out = g_repaint_after;
  // Emptied on taking, so a widget has to ask again in each frame it is drawn; once a spinner is
  // gone its requests stop too.
  g_repaint_after.reset();
  return out;
}

}  // namespace kvx
