/*
 * Provides buttons and hover areas at rectangles the caller has already worked out, outside
 * ImGui's own layout. The public button functions differ only in how they build the id; they then
 * meet in icon_button_with_id or button_with_id, which call placed_area for the pointer state and
 * paint from its answer. Ids are hashed within the id stack of the current window, so equal texts
 * in two child windows stay apart. Two controls in one window need different ids, or they would
 * share their press state.
 */
#include "launcher/src/views/placed_buttons.hpp"

#include <imgui_internal.h>

#include "ui/src/theme.hpp"

namespace kvx {

ImGuiID placed_id(std::string_view id) {
  // Both ends are passed because a string_view need not be null-terminated.
  return ImGui::GetID(id.data(), id.data() + id.size());
}

ImGuiID placed_id(std::string_view id, std::string_view id_second) {
  // The first text as a scope and the second inside it: the same pair gives
  // the same id however the caller holds the texts.
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGuiID result = ImGui::GetID(id_second.data(), id_second.data() + id_second.size());
  ImGui::PopID();
  return result;
}

Response placed_area(const PlacedRect& rect, ImGuiID id, bool enabled) {
  Response r;
  r.min = rect.min;
  r.max = rect.max;
  const ImRect bb(rect.min, rect.max);
  // No layout space is taken: the caller placed the rectangle itself.
  if (!ImGui::ItemAdd(bb, id)) return r;
  if (enabled) {
    bool held = false;
    // By default ButtonBehavior reports the click on release, with the pointer still over the
    // area; `held` is true while the button is down.
    r.clicked = ImGui::ButtonBehavior(bb, id, &r.hovered, &held);
    r.pressed = held;
  } else {
    // A disabled area still reports hovering, so it can show a tooltip, while `clicked` and
    // `pressed` keep their initial values.
    r.hovered = ImGui::ItemHoverable(bb, id);
  }
  return r;
}

void tooltip(const Response& response, std::string_view text) {
  if (!response.hovered || text.empty()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

IconButtonLook icon_button_look(bool active, bool hovered, bool light) {
  const Palette& p = light ? light_palette() : dark_palette();
  IconButtonLook look;
  // Active is tested first, so an active button looks the same with and without the pointer over
  // it and has no outline. An unset fill or outline is simply not painted.
  if (active) {
    look.fill = light ? ACCENT : rgb(0xEAEEF5);
    look.icon = light ? WHITE : rgb(0x090D14);
    return look;
  }
  if (hovered) {
    look.fill = p.hover;
    look.icon = p.text;
    look.outline = p.muted_text;
  } else {
    look.icon = p.body_text;
    look.outline = p.strong_line;
  }
  return look;
}

namespace {

Response icon_button_with_id(const PlacedRect& rect, ImGuiID id, Icon icon, bool active) {
  // The pointer state has to come first, because the look is chosen from it.
  Response r = placed_area(rect, id, true);
  const IconButtonLook look = icon_button_look(active, r.hovered, is_light_mode());
  ImDrawList* painter = ImGui::GetWindowDrawList();
  constexpr float kRounding = 3;
  if (look.fill) painter->AddRectFilled(rect.min, rect.max, to_imu32(*look.fill), kRounding);
  if (look.outline) painter->AddRect(rect.min, rect.max, to_imu32(*look.outline), kRounding, 0, 1);
  // With a button 32 points wide the inset is about 7, which leaves the icon about 18. The width
  // serves both directions, so the icon is square when the button is.
  const float inset = 0.22f * rect.width();
  paint_icon(painter, ImVec2(rect.min.x + inset, rect.min.y + inset),
             ImVec2(rect.max.x - inset, rect.max.y - inset), icon, look.icon);
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

Response button_with_id(const PlacedRect& rect, ImGuiID id, std::string_view label,
                        const ButtonStyle& style, bool enabled) {
  Response r = placed_area(rect, id, enabled);
  paint_button(ImGui::GetWindowDrawList(), rect.min, rect.max, label, style, enabled, r.hovered,
               r.pressed);
  // A disabled button can report hovering, so `enabled` is tested again before the hand cursor
  // promises a click.
  if (enabled && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

}  // namespace

Response icon_button_named(const PlacedRect& rect, std::string_view id, Icon icon, bool active) {
  return icon_button_with_id(rect, placed_id(id), icon, active);
}

Response icon_button_in_text_id(const PlacedRect& rect,
                                const std::pair<std::string, std::string>& id, Icon icon,
                                bool active) {
  return icon_button_with_id(rect, placed_id(id.first, id.second), icon, active);
}

Response icon_button_in(const PlacedRect& rect, std::string_view id, const std::string& id_second,
                        Icon icon, bool active) {
  return icon_button_with_id(rect, placed_id(id, id_second), icon, active);
}

Response button_named(const PlacedRect& rect, std::string_view id, std::string_view label,
                      const ButtonStyle& style, bool enabled) {
  return button_with_id(rect, placed_id(id), label, style, enabled);
}

Response button_in_text_id(const PlacedRect& rect, std::pair<std::string, std::string> id,
                           std::string_view label, const ButtonStyle& style, bool enabled) {
  // The hash must be taken before the next line empties the texts it is made from.
  const ImGuiID hashed = placed_id(id.first, id.second);
  id = {};  // the owned texts are released once hashed
  return button_with_id(rect, hashed, label, style, enabled);
}

Response button_in(const PlacedRect& rect, std::string_view id, const std::string& id_second,
                   std::string_view label, const ButtonStyle& style, bool enabled) {
  return button_with_id(rect, placed_id(id, id_second), label, style, enabled);
}

}  // namespace kvx
