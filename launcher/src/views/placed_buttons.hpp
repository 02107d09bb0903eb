// Buttons placed at a rectangle that the caller computed itself, as every
// panel, card and dialog of the window lays out its controls: an icon button
// and a text button, each with its ImGui id made from one text or a pair of
// texts in the current window (typically a literal and an app or post id, so
// that the same control of two apps is two widgets).
//
// The widgets neither allocate layout space nor move the cursor. UI thread,
// inside a frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "ui/src/icons.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

// A rectangle in screen points.
struct PlacedRect {
  ImVec2 min{};
  ImVec2 max{};
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 center() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
  bool contains(ImVec2 p) const {
    return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
  }
  friend bool operator==(const PlacedRect& a, const PlacedRect& b) {
    return a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y;
  }
};

// The square icon button: always enabled; `active` shows it selected.
Response icon_button_named(const PlacedRect& rect, std::string_view id, Icon icon, bool active);
Response icon_button_in_text_id(const PlacedRect& rect,
                                const std::pair<std::string, std::string>& id, Icon icon,
                                bool active);
Response icon_button_in(const PlacedRect& rect, std::string_view id, const std::string& id_second,
                        Icon icon, bool active);

// The text button painted by paint_button; a disabled one only senses
// hovering and never reports a click.
Response button_named(const PlacedRect& rect, std::string_view id, std::string_view label,
                      const ButtonStyle& style, bool enabled);
Response button_in_text_id(const PlacedRect& rect, std::pair<std::string, std::string> id,
                           std::string_view label, const ButtonStyle& style, bool enabled);
Response button_in(const PlacedRect& rect, std::string_view id, const std::string& id_second,
                   std::string_view label, const ButtonStyle& style, bool enabled);

// The ImGui id of a placed widget in the current window.
ImGuiID placed_id(std::string_view id);
ImGuiID placed_id(std::string_view id, std::string_view id_second);

// The colours of the icon button in one state: no fill or outline when
// absent.
struct IconButtonLook {
  std::optional<Color> fill{};
  std::optional<Color> outline{};
  Color icon{};
  friend bool operator==(const IconButtonLook&, const IconButtonLook&) = default;
};
IconButtonLook icon_button_look(bool active, bool hovered, bool light);

// A click area of its own at the rectangle under `id`: what the pointer did
// there this frame. Nothing is drawn. `enabled` false senses hovering only.
Response placed_area(const PlacedRect& rect, ImGuiID id, bool enabled = true);

// Shows `text` as the tooltip while the response is hovered.
void tooltip(const Response& response, std::string_view text);

}  // namespace kvx
