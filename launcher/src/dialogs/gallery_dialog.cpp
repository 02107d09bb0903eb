/*
 * Shows an app's screenshots as a scrolling row of thumbnails and as one large picture to browse.
 * Both views ask screenshot_texture in each frame for what they are about to paint, and the state
 * it returns decides between the picture, a failure sign and a spinner. They share the
 * screenshot_textures map of ViewCache: the code here adds empty slots to it and reads them, while
 * the worker is asked for the file. The position of the large picture belongs to the caller and is
 * changed in place; a thumbnail click travels as an action with the app's id and that position.
 */
#include "launcher/src/dialogs/gallery_dialog.hpp"

#include <algorithm>
#include <cstdint>

#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "launcher/src/repo/worker.hpp"
#include "launcher/src/views/input.hpp"
#include "ui/src/icons.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace dp = dialog_parts;

namespace {

// The id is widened to pointer size before the cast to ImGui's opaque texture type. A draw list
// records only this id, so the texture itself must live until the frame is rendered.
ImTextureID texture_id(const TextureHandle& texture) {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id()));
}

// In pixels; fit_picture uses the two numbers only for their ratio, so the unit does not matter.
ImVec2 picture_size(const TextureHandle& texture) {
  return ImVec2(static_cast<float>(texture.width()), static_cast<float>(texture.height()));
}

// A circular previous or next control over the picture, centred on `center`;
// true when clicked.
bool arrow_button(const char* id, ImVec2 center, Icon icon) {
  // The clickable part is the whole 40 × 40 square around the circle of radius 20, its corners
  // included.
  const ImVec2 min(center.x - 20, center.y - 20);
  // Moves the layout cursor away from the normal flow; the caller has to put it back after its
  // last arrow.
  ImGui::SetCursorScreenPos(min);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(40, 40));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddCircleFilled(center, 20, IM_COL32(0, 0, 0, hovered ? 170 : 110));
  paint_icon(painter, ImVec2(center.x - 10, center.y - 10), ImVec2(center.x + 10, center.y + 10),
             icon, WHITE);
  return clicked;
}

}  // namespace

// A hit returns the slot as it is, also a failed one, so a failed picture is not requested again
// from here.
ScreenshotView screenshot_texture(const LauncherApp& app, ViewCache& cache, std::string_view app_id,
                                  const MediaFile& shot) {
  auto it = cache.screenshot_textures.find(shot.sha256);
  if (it != cache.screenshot_textures.end()) return {it->second.state, it->second.texture};
  // The slot goes in before the request: the next frame then finds it and does not ask a second
  // time.
  cache.screenshot_textures.emplace(shot.sha256, ScreenshotSlot{});
  if (app.worker) request_media(*app.worker, app_id, shot);
  return {};
}

std::string screenshot_caption(const MediaFile& shot, bool german) {
  return pick_text(shot.caption, shot.caption_de, german);
}

// A window of 1000 × 700 gives 880 × 480; one of 500 × 400 falls below both lower limits and gives
// 400 × 240.
ImVec2 gallery_area_size(ImVec2 window) {
  return ImVec2(dp::clamp_to(window.x - 120, 400, 1280), dp::clamp_to(window.y - 220, 240, 800));
}

// With both keys in one frame the steps cancel out. An empty list answers 0 before the remainder
// could divide by zero.
size_t gallery_index_after_keys(size_t index, size_t count, bool right, bool left) {
  if (count == 0) return 0;
  if (right) index = (index + 1) % count;
  // `count` is added before the 1 is taken off because size_t cannot go below zero: index 0 of 3
  // becomes (0 + 3 − 1) % 3 = 2.
  if (left) index = (index + count - 1) % count;
  return index;
}

// Example: 1600 × 900 into 196 × 118 with margin 1 leaves 194 × 116. The scales are 0.121 and
// 0.129; the smaller one wins, giving 194 × 109.1 with about 3.4 free above and below.
PictureRect fit_picture(ImVec2 min, ImVec2 max, ImVec2 picture, float margin) {
  const ImVec2 inner_min(min.x + margin, min.y + margin);
  const ImVec2 inner_max(max.x - margin, max.y - margin);
  // An area narrower than twice the margin counts as zero wide instead of giving a negative size
  // and a flipped rectangle.
  const float width = std::max(0.0f, inner_max.x - inner_min.x);
  const float height = std::max(0.0f, inner_max.y - inner_min.y);
  // A picture without a size gets an empty rectangle, which also keeps the divisions below away
  // from zero.
  if (picture.x <= 0 || picture.y <= 0) return {inner_min, inner_min};
  const float scale = std::min(width / picture.x, height / picture.y);
  const ImVec2 size(picture.x * scale, picture.y * scale);
  const ImVec2 at(inner_min.x + (width - size.x) / 2, inner_min.y + (height - size.y) / 2);
  return {at, ImVec2(at.x + size.x, at.y + size.y)};
}

void screenshots_strip(const LauncherApp& app, ViewCache& cache, const AppEntry& entry,
                       std::vector<UiAction>& actions) {
  constexpr float kThumbWidth = 196, kThumbHeight = 118;
  const Palette& p = palette();
  const bool german = is_german();
  // ImGui keeps a child's scroll position under its id, so with the app's id in it each app's
  // strip scrolls on its own.
  const std::string id = "kvx-shots" + entry.id;
  // Room for the horizontal scroll bar below the thumbnails; without it the bar would cover part
  // of them and the strip could scroll vertically.
  const float height = kThumbHeight + ImGui::GetStyle().ScrollbarSize + 4;
  ImGui::BeginChild(id.c_str(), ImVec2(ImGui::GetContentRegionAvail().x, height), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  // Thumbnails scrolled out of view are not skipped, so the first frame of the strip asks for all
  // of the app's pictures.
  for (size_t i = 0; i < entry.screenshots.size(); ++i) {
    const MediaFile& shot = entry.screenshots[i];
    if (i > 0) ImGui::SameLine();
    // The buttons share the label "##thumb"; the position in the id stack tells them apart.
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + kThumbWidth, min.y + kThumbHeight);
    const bool clicked = ImGui::InvisibleButton("##thumb", ImVec2(kThumbWidth, kThumbHeight));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      const std::string caption = screenshot_caption(shot, german);
      // The caption is passed as an argument, not as the format, so a percent sign in it is shown
      // as it is.
      if (!caption.empty()) ImGui::SetTooltip("%s", caption.c_str());
    }
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(min, max, to_imu32(p.sunken), 5);
    const ScreenshotView view = screenshot_texture(app, cache, entry.id, shot);
    const ImVec2 center((min.x + max.x) / 2, (min.y + max.y) / 2);
    // Both conditions are needed before the texture is dereferenced; a loaded slot without one
    // shows the spinner.
    if (view.state == ScreenshotSlot::State::Loaded && view.texture) {
      const PictureRect r = fit_picture(min, max, picture_size(*view.texture), 1);
      painter->AddImage(texture_id(*view.texture), r.min, r.max);
    } else if (view.state == ScreenshotSlot::State::Failed) {
      paint_icon(painter, ImVec2(center.x - 11, center.y - 11),
                 ImVec2(center.x + 11, center.y + 11), Icon::Picture, p.faint_text);
    } else {
      dp::paint_spinner(painter, center, 18, p.muted_text);
    }
    // Painted last, so the frame stays visible over the picture.
    painter->AddRect(min, max, to_imu32(hovered ? ACCENT : p.strong_line), 5, 0, 1);
    if (clicked) actions.push_back(UiAction{UiAction::OpenGallery{entry.id, i}});
  }
  ImGui::EndChild();
}

bool gallery_dialog(const LauncherApp& app, ViewCache& cache, const std::string& app_id,
                    size_t& index) {
  if (!app.catalog) return false;
  const AppEntry* found = find_app(*app.catalog, app_id);
  if (!found) return false;
  // The rest of the frame reads this copy and no longer depends on the catalog's entry.
  const AppEntry entry = *found;
  const size_t count = entry.screenshots.size();
  if (count == 0) return false;
  // The catalog may now list fewer screenshots than when the index was set: index 5 of 3 becomes
  // 2. `count` is at least 1 here, so the subtraction cannot wrap.
  index = std::min(index, count - 1);

  const Palette& p = palette();
  const ImVec2 area = gallery_area_size(ImGui::GetIO().DisplaySize);
  dp::fix_content_width(area.x);
  // Applied before the counter and the picture are drawn, so both show the new position in this
  // same frame.
  index = gallery_index_after_keys(index, count, arrow_right_pressed(), arrow_left_pressed());

  // The name takes one row beside the counter; a longer one is cut.
  const std::string counter =
      fill_placeholders("{} / {}", std::to_string(index + 1), std::to_string(count));
  // Measured first, because the name is cut where the counter and a gap of 8 points still fit
  // beside it.
  const float counter_width = dp::text_width(counter, mono_font(11.5f));
  dp::clipped_label(entry.name, heading_font(17), p.text, 1,
                    ImGui::GetCursorPosX() + std::max(1.0f, area.x - counter_width - 8));
  ImGui::SameLine();
  dp::label(counter, mono_font(11.5f), p.faint_text);

  ImGui::Dummy(ImVec2(0, 8));
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + area.x, min.y + area.y);
  // Reserves the area without taking the mouse, so the arrow buttons laid over it later still
  // receive their clicks.
  ImGui::Dummy(area);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(min, max, to_imu32(p.sunken), 6);
  // Only the shown screenshot is requested, not its neighbours. An arrow click further down
  // changes `index` after this picture is painted, so the new picture appears in the next frame.
  const MediaFile& shot = entry.screenshots[index];
  const ScreenshotView view = screenshot_texture(app, cache, entry.id, shot);
  const ImVec2 center((min.x + max.x) / 2, (min.y + max.y) / 2);
  if (view.state == ScreenshotSlot::State::Loaded && view.texture) {
    const PictureRect r = fit_picture(min, max, picture_size(*view.texture), 6);
    painter->AddImage(texture_id(*view.texture), r.min, r.max);
  } else if (view.state == ScreenshotSlot::State::Failed) {
    const std::string_view text = tr("The picture cannot be shown.");
    ScopedFont font(body_font(13));
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    painter->AddText(ImVec2(center.x - size.x / 2, center.y - size.y / 2), to_imu32(p.muted_text),
                     text.data(), text.data() + text.size());
  } else {
    dp::paint_spinner(painter, center, 28, p.muted_text);
  }

  // With a single screenshot both arrows would lead back to it, so none are drawn.
  if (count >= 2) {
    if (arrow_button("##kvx-gallery-previous", ImVec2(min.x + 30, center.y), Icon::ChevronLeft))
      index = (index + count - 1) % count;
    if (arrow_button("##kvx-gallery-next", ImVec2(max.x - 30, center.y), Icon::ChevronRight))
      index = (index + 1) % count;
    // The arrows left the cursor inside the picture; the caption and the footer continue below it.
    ImGui::SetCursorScreenPos(after);
  }

  const std::string caption = screenshot_caption(entry.screenshots[index], is_german());
  if (!caption.empty()) {
    ImGui::Dummy(ImVec2(0, 8));
    dp::label(caption, body_font(13), p.body_text, true);
  }

  bool open = true;
  dialog_footer([&](DialogFooter& row) {
    if (row.button(tr("Back"), ButtonStyle::plain()).clicked) open = false;
  });
  return open;
}

// `dialog.index` goes in by reference, which is how the position survives from frame to frame. The
// gallery pushes no actions of its own.
bool draw_gallery_dialog(GalleryDialog& dialog, const LauncherApp& app, ViewCache& cache,
                         std::vector<UiAction>&) {
  return gallery_dialog(app, cache, dialog.app_id, dialog.index);
}

}  // namespace kvx
