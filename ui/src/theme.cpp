#include "ui/src/theme.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/src/utf8.hpp"

namespace kvx {
namespace {

constexpr Palette kDark{
    rgb(0x090D14), rgb(0x06090F), rgb(0x0E141F), rgb(0x151D2B), rgb(0x1A2332),
    rgb(0x2A3649), rgb(0xEAEEF5), rgb(0xB9C2D0), rgb(0x8A94A7), rgb(0x5D687B),
};
constexpr Palette kLight{
    rgb(0xF4F6FA), rgb(0xE9EDF3), rgb(0xFFFFFF), rgb(0xEEF2F8), rgb(0xDAE0E9),
    rgb(0xC0C9D6), rgb(0x101826), rgb(0x2F3B4E), rgb(0x566275), rgb(0x768193),
};

// Written only on the UI thread; every painter reads it while drawing.
bool g_light_mode = false;

std::uint8_t round_channel(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

}  // namespace

const Palette& dark_palette() {
  return kDark;
}
const Palette& light_palette() {
  return kLight;
}

bool is_light_mode() {
  return g_light_mode;
}
const Palette& palette() {
  return g_light_mode ? kLight : kDark;
}

void set_light_mode(bool light) {
  g_light_mode = light;
  apply_styles();
}

void apply_styles() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  build_style(ImGui::GetStyle());
}

Color at_percent(Color c, double percent) {
  double f = percent / 100.0;
  return Color{round_channel(c.r * f), round_channel(c.g * f), round_channel(c.b * f),
               round_channel(c.a * f)};
}

Color parse_hex_color(std::string_view text) {
  // Catalog authors write " #FF0000" as often as "#FF0000".
  text = trim_unicode(text);
  size_t start = text.find_first_not_of('#');
  std::string_view rest = start == std::string_view::npos ? std::string_view{} : text.substr(start);
  if (rest.size() != 6) return ACCENT;
  // The standard unsigned reader also takes one leading '+'; from_chars does
  // not, so that case is handled here.
  std::string_view digits = rest;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return ACCENT;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return ACCENT;
  return rgb(value);
}

Color mix_color(Color a, Color b, float t) {
  double f = std::isnan(t) ? 0.0 : std::clamp(static_cast<double>(t), 0.0, 1.0);
  // std::round rounds half away from zero, as the colour rules want.
  auto mix = [f](std::uint8_t x, std::uint8_t y) { return round_channel(x + (y - x) * f); };
  return Color{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255};
}

Color adapt_for_light(Color c) {
  return g_light_mode ? mix_color(c, BLACK, 0.28f) : c;
}

ImU32 to_imu32(Color c) {
  if (c.a == 0) return IM_COL32(0, 0, 0, 0);
  auto straight = [&](std::uint8_t v) {
    return static_cast<ImU32>(std::min(255.0, std::round(v * 255.0 / c.a)));
  };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

ImVec4 to_imvec4(Color c) {
  return ImGui::ColorConvertU32ToFloat4(to_imu32(c));
}

Shadow window_shadow() {
  return Shadow{{0, 10}, 30, 0, Color{0, 0, 0, static_cast<std::uint8_t>(g_light_mode ? 40 : 150)}};
}

Shadow popup_shadow() {
  return Shadow{{0, 6}, 18, 0, Color{0, 0, 0, static_cast<std::uint8_t>(g_light_mode ? 30 : 130)}};
}

void paint_shadow(ImDrawList* painter, ImVec2 min, ImVec2 max, float rounding,
                  const Shadow& shadow) {
  if (shadow.color.a == 0) return;
  constexpr int kLayers = 8;
  // Layers from blur/2 outside the edge to blur/2 inside: the middle of the
  // frame gets all of them (the full alpha), the edge about half, and the
  // outer rim fades to nothing, much like a blurred box.
  double total = shadow.color.a / 255.0;
  double layer_alpha = 1.0 - std::pow(1.0 - std::min(total, 0.999), 1.0 / kLayers);
  Color layer = at_percent(shadow.color, 100.0 * layer_alpha / total);
  if (layer.a == 0) return;
  ImU32 col = to_imu32(layer);
  float half = shadow.blur / 2;
  for (int k = 0; k < kLayers; ++k) {
    float grow = shadow.spread + half - shadow.blur * static_cast<float>(k) / kLayers;
    ImVec2 a{min.x + shadow.offset.x - grow, min.y + shadow.offset.y - grow};
    ImVec2 b{max.x + shadow.offset.x + grow, max.y + shadow.offset.y + grow};
    if (b.x <= a.x || b.y <= a.y) break;
    painter->AddRectFilled(a, b, col, std::max(0.0f, rounding + grow));
  }
}

void build_style(ImGuiStyle& style) {
  const Palette& p = palette();
  style = ImGuiStyle();  // stock sizes
  if (g_light_mode)
    ImGui::StyleColorsLight(&style);
  else
    ImGui::StyleColorsDark(&style);

  ImVec4* c = style.Colors;
  auto set = [&](ImGuiCol idx, Color color) { c[idx] = to_imvec4(color); };

  // Labels and other non-interactive text; ImGui has one text colour for
  // labels and its own controls, and the program's controls draw themselves.
  set(ImGuiCol_Text, p.body_text);
  set(ImGuiCol_TextDisabled, p.faint_text);
  // Windows, popups and menus.
  set(ImGuiCol_WindowBg, p.surface);
  set(ImGuiCol_PopupBg, p.surface);
  set(ImGuiCol_MenuBarBg, p.background);
  set(ImGuiCol_Border, p.strong_line);
  set(ImGuiCol_BorderShadow, TRANSPARENT);
  // Text fields and other framed controls sit on the sunken colour.
  set(ImGuiCol_FrameBg, p.sunken);
  set(ImGuiCol_FrameBgHovered, p.hover);
  set(ImGuiCol_FrameBgActive, p.hover);
  // Idle, hovered and pressed controls.
  set(ImGuiCol_Button, p.surface);
  set(ImGuiCol_ButtonHovered, p.hover);
  set(ImGuiCol_ButtonActive, p.hover);
  // Selectables, menu items and open combo boxes.
  set(ImGuiCol_Header, p.hover);
  set(ImGuiCol_HeaderHovered, p.hover);
  set(ImGuiCol_HeaderActive, p.hover);
  set(ImGuiCol_Separator, p.line);
  set(ImGuiCol_SeparatorHovered, p.muted_text);
  set(ImGuiCol_SeparatorActive, ACCENT);
  set(ImGuiCol_CheckMark, ACCENT);
  set(ImGuiCol_SliderGrab, ACCENT);
  set(ImGuiCol_SliderGrabActive, ACCENT);
  // Scroll bars take the fills of the control states, not the text colour:
  // opaque at rest, 60 % while hovered or dragged.
  set(ImGuiCol_ScrollbarBg, p.sunken);
  set(ImGuiCol_ScrollbarGrab, p.surface);
  set(ImGuiCol_ScrollbarGrabHovered, at_percent(p.hover, 60));
  set(ImGuiCol_ScrollbarGrabActive, at_percent(p.hover, 60));
  // Striped rows.
  set(ImGuiCol_TableRowBgAlt, p.surface);
  set(ImGuiCol_TextSelectedBg, at_percent(ACCENT, 55));

  // Corner radii: 4 for controls, 8 for windows, 6 for menus.
  style.FrameRounding = 4;
  style.GrabRounding = 4;
  style.WindowRounding = 8;
  style.PopupRounding = kMenuRounding;
  // 1 px borders on controls, windows and popups.
  style.FrameBorderSize = 1;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  // Spacing.
  style.ItemSpacing = ImVec2(8, 6);
  style.FramePadding = ImVec2(12, 5);
  style.WindowPadding = ImVec2(18, 18);
  style.ScrollbarSize = 10;
  style.GrabMinSize = 12;
}

}  // namespace kvx
