#include "launcher/src/dialogs/body_parts.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>

#include <imgui_internal.h>

#include "ui/src/widgets.hpp"

namespace kvx::dialog_parts {

namespace {

// Keys in the current window's storage: the body's right edge (window-local
// x) and the frame in which it was set. The storage belongs to the window,
// so fixed keys serve every dialog and do not depend on the ID stack.
const ImGuiID kBodyRightKey = ImHashStr("kvx-body-right");
const ImGuiID kBodyFrameKey = ImHashStr("kvx-body-frame");

// The body's right edge in window-local x, when fix_content_width set it in
// this frame.
std::optional<float> body_right_edge() {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  if (storage->GetInt(kBodyFrameKey, -1) != ImGui::GetFrameCount()) return std::nullopt;
  return storage->GetFloat(kBodyRightKey);
}

}  // namespace

float clamp_to(float value, float lo, float hi) {
  return std::clamp(std::isfinite(value) ? value : lo, lo, hi);
}

Color by_mode(Color light, Color dark) {
  return is_light_mode() ? light : dark;
}

bool wrapped_label(std::string_view text, FontRef font, Color color, float wrap_x, int max_rows) {
  ScopedFont scoped(font);
  if (font.font == nullptr) return false;
  // Rows start on whole pixels and follow each other by a whole number of
  // pixels: ImGui's own wrapping advances by the font size, which puts every
  // other row of a 13.5-point text between two pixels, lighter and blurred.
  const float scale = ui_scale() > 0 ? ui_scale() : 1.0f;
  const auto snap = [scale](float v) { return std::round(v * scale) / scale; };
  const float advance = std::max(1.0f, snap(font.size));
  const float width = std::max(1.0f, wrap_x - ImGui::GetCursorPosX());
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 at(snap(origin.x), snap(origin.y));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float clip_top = painter->GetClipRectMin().y, clip_bottom = painter->GetClipRectMax().y;
  const ImU32 col = to_imu32(color);
  const float glyph_scale = font.size / font.font->FontSize;
  const char* s = text.data();
  const char* const end = s + text.size();
  float widest = 0;
  int rows = 0;
  bool cut = false;
  const auto row_end_within = [&](const char* from, float room) {
    const char* row_end = font.font->CalcWordWrapPositionA(glyph_scale, from, end, room);
    // ImGui's wrap position runs on past a line break (its own text drawing
    // breaks there by itself); here a line break ends the row.
    if (const void* br = std::memchr(from, '\n', static_cast<size_t>(row_end - from)))
      row_end = static_cast<const char*>(br);
    if (row_end == from && from < end && *from != '\n') ++row_end;  // no room for one character
    while (row_end < end && (static_cast<unsigned char>(*row_end) & 0xC0) == 0x80) ++row_end;
    return row_end;
  };
  const auto next_row_start = [end](const char* row_end) {
    if (row_end < end && *row_end == '\n') return row_end + 1;
    while (row_end < end && (*row_end == ' ' || *row_end == '\t')) ++row_end;
    return row_end;
  };
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  do {
    const char* row_end = row_end_within(s, width);
    // The last row allowed while text follows it: as much as fits beside an
    // ellipsis, which stands for the rest.
    if (max_rows > 0 && rows + 1 == max_rows && next_row_start(row_end) < end) {
      const float ellipsis =
          font.font->CalcTextSizeA(font.size, FLT_MAX, 0, kEllipsis.data(), kEllipsis.data() + 3).x;
      row_end = row_end_within(s, std::max(1.0f, width - ellipsis));
      cut = true;
    }
    const char* shown_end = row_end;
    while (shown_end > s && (shown_end[-1] == ' ' || shown_end[-1] == '\t')) --shown_end;
    std::string_view shown(s, static_cast<size_t>(shown_end - s));
    std::string with_ellipsis;
    if (cut) {
      with_ellipsis.assign(shown);
      with_ellipsis += kEllipsis;
      shown = with_ellipsis;
    }
    const float y = at.y + advance * static_cast<float>(rows);
    widest = std::max(
        widest,
        font.font->CalcTextSizeA(font.size, FLT_MAX, 0, shown.data(), shown.data() + shown.size())
            .x);
    if (y + advance >= clip_top && y <= clip_bottom && !shown.empty())
      painter->AddText(font.font, font.size, ImVec2(at.x, y), col, shown.data(),
                       shown.data() + shown.size());
    ++rows;
    s = next_row_start(row_end);
  } while (s < end && !cut);
  ImGui::Dummy(ImVec2(widest, advance * static_cast<float>(rows)));
  return cut;
}

void label(std::string_view text, FontRef font, Color color, bool wrap) {
  if (wrap) {
    wrapped_label(
        text, font, color,
        body_right_edge().value_or(ImGui::GetContentRegionMaxAbs().x - ImGui::GetWindowPos().x));
    return;
  }
  ScopedFont scoped(font);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

bool clipped_label(std::string_view text, FontRef font, Color color, int max_rows, float wrap_x) {
  if (wrap_x <= 0)
    wrap_x =
        body_right_edge().value_or(ImGui::GetContentRegionMaxAbs().x - ImGui::GetWindowPos().x);
  const bool cut = wrapped_label(text, font, color, wrap_x, std::max(1, max_rows));
  if (cut && ImGui::IsItemHovered()) {
    // The whole text, wrapped to a readable width rather than one endless row.
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 36.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  return cut;
}

void centered_label(std::string_view text, FontRef font, Color color) {
  ScopedFont scoped(font);
  const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  const float room = ImGui::GetContentRegionAvail().x;
  if (room > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - width) / 2);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

float text_width(std::string_view text, FontRef font) {
  ScopedFont scoped(font);
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

void hint_label(std::string_view text) {
  label(text, body_font(12), palette().faint_text, true);
}

void fix_content_width(float width) {
  // A zero-height item as wide as the body makes the dialog's frame exactly
  // that wide; wrapping texts stop at its right edge.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  storage->SetFloat(kBodyRightKey, ImGui::GetCursorPosX() + width);
  storage->SetInt(kBodyFrameKey, ImGui::GetFrameCount());
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
}

float body_room() {
  if (std::optional<float> right = body_right_edge())
    return std::max(1.0f, *right - ImGui::GetCursorPosX());
  return ImGui::GetContentRegionAvail().x;
}

WrapRow::WrapRow(float gap) : gap_(gap), right_(ImGui::GetCursorScreenPos().x + body_room()) {}

void WrapRow::next(float width) {
  if (!first_ && ImGui::GetItemRectMax().x + gap_ + width <= right_) ImGui::SameLine(0, gap_);
  first_ = false;
}

void bounded_scroll_area(const char* id, float width, float max_height,
                         const std::function<void()>& body) {
  // The height is the content's of the frame before. An area that was not
  // drawn in the frame before (a dialog that opens) starts from the limit.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(id);
  const ImGuiID frame_key = ImHashStr("kvx-drawn-frame", 0, key);
  const bool drawn_before = storage->GetInt(frame_key, -1) == ImGui::GetFrameCount() - 1;
  const float measured = drawn_before ? storage->GetFloat(key, max_height) : max_height;
  const float height = std::max(1.0f, std::min(measured, max_height));
  ImGui::BeginChild(id, ImVec2(width, height), false);
  body();
  // The content's height in the child's own coordinates, scroll included.
  const float content = std::max(1.0f, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
  // Shorter content cuts the area before the dialog lays out what follows:
  // the dialog's frame, which sizes itself to what it holds, then measures
  // its true height in this very frame, not in a later one that an idle
  // window may not draw for a while.
  if (content < height) ImGui::GetCurrentWindow()->Size.y = content;
  ImGui::EndChild();
  // A change of the content's height (a text shown in full, a picture
  // that arrived) shows whole only in the next frame: ask for it now rather
  // than leave the area cut until the pointer moves.
  if (content != measured && drawn_before) ui_repaint_after(0);
  storage->SetFloat(key, content);
  storage->SetInt(frame_key, ImGui::GetFrameCount());
}

namespace {

int resize_callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

}  // namespace

bool text_field(const char* id, std::string& text, float width, std::string_view hint,
                bool password, std::optional<Color> text_color) {
  ImGui::SetNextItemWidth(width);
  if (text_color) ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(*text_color));
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
  if (password) flags |= ImGuiInputTextFlags_Password;
  // ImGui writes into the string's own buffer, which must hold the final
  // zero: capacity() + 1 bytes are writable in a std::string.
  const std::string hint_text(hint);
  bool changed =
      hint.empty()
          ? ImGui::InputText(id, text.data(), text.capacity() + 1, flags, resize_callback, &text)
          : ImGui::InputTextWithHint(id, hint_text.c_str(), text.data(), text.capacity() + 1, flags,
                                     resize_callback, &text);
  if (text_color) ImGui::PopStyleColor();
  return changed;
}

bool link_text(const char* id, std::string_view text, FontRef font, Color color) {
  ScopedFont scoped(font);
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, size);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddText(nullptr, 0, min, to_imu32(color), text.data(), text.data() + text.size());
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    painter->AddLine(ImVec2(min.x, min.y + size.y), ImVec2(min.x + size.x, min.y + size.y),
                     to_imu32(color), 1.0f);
  }
  return clicked;
}

void paint_spinner(ImDrawList* painter, ImVec2 center, float size, Color color) {
  constexpr int kPoints = 20;
  const float tau = 2 * std::numbers::pi_v<float>;
  const double time = ImGui::GetTime();
  const float start = static_cast<float>(std::fmod(time, 1.0)) * tau;
  const float sweep = tau * 240.0f / 360.0f * static_cast<float>(std::sin(time));
  const float radius = size / 2 - 1.5f;
  ImVec2 points[kPoints + 1];
  for (int i = 0; i <= kPoints; ++i) {
    const float a = start + sweep * static_cast<float>(i) / kPoints;
    points[i] = ImVec2(center.x + radius * std::cos(a), center.y + radius * std::sin(a));
  }
  painter->AddPolyline(points, kPoints + 1, to_imu32(color), ImDrawFlags_None,
                       std::max(1.5f, size / 10));
  ui_repaint_after(kSpinnerRepaint);
}

void spinner_in(float size, Color color) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  paint_spinner(ImGui::GetWindowDrawList(), ImVec2(min.x + size / 2, min.y + size / 2), size,
                color);
}

}  // namespace kvx::dialog_parts
