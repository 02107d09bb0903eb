#include "launcher/src/dialogs/dialog_frame.hpp"

#include <algorithm>
#include <cfloat>
#include <type_traits>
#include <utility>

#include "core/src/catalog_query.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "launcher/src/views/input.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"

namespace kvx {

namespace {

// Black at alpha 170 behind an open dialog.
constexpr ImU32 kBackdrop = IM_COL32(0, 0, 0, 170);
constexpr float kMargin = 22.0f;
constexpr float kRounding = 8.0f;
constexpr float kStroke = 1.0f;

}  // namespace

// ---- Modal and dispatcher -------------------------------------------------------

ModalResponse show_dialog_area(Dialog& dialog, const LauncherApp& app, ViewCache& cache,
                               std::vector<UiAction>& actions, bool& keep_open) {
  const ImGuiIO& io = ImGui::GetIO();
  const Palette& p = palette();
  const std::string name(dialog_name(dialog));
  ModalResponse response;

  // The backdrop is a window of its own over the panels: they get no pointer
  // input while a dialog is open, and a click on it is the backdrop's. It
  // must be made after the panels and may come to the front when clicked:
  // ImGui puts windows that never come to the front behind all others. The
  // dialog takes the focus every frame, so it stays above the backdrop.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(kBackdrop));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin(("##kvx-dialog-backdrop-" + name).c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
  // A click on the backdrop counts when it completes: pressed and released
  // on it. A press inside the dialog that ends outside (a text selected, a
  // list scrolled by its bar) is no click outside. Hovering is blocked while
  // a popup of the dialog is open: that press closes the popup, not the
  // dialog. (The dialog takes the focus back every frame, so the backdrop
  // keeps where its press began itself rather than as an active widget.)
  {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID pressed_here = ImGui::GetID("##kvx-dialog-backdrop-pressed");
    const bool hovered = ImGui::IsWindowHovered();
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false))
      storage->SetBool(pressed_here, hovered);
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
      response.backdrop_clicked = hovered && storage->GetBool(pressed_here, false);
      storage->SetBool(pressed_here, false);
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();

  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Taking the focus would also put the dialog in front of its own open
  // popup (a combo box's list), which then could not be seen or clicked.
  if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    ImGui::SetNextWindowFocus();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imvec4(p.surface));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(p.strong_line));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, kStroke);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMargin, kMargin));
  ImGui::Begin(("kvx-dialog##" + name).c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  // The bodies lay out with the program's own spacing, not the frame's.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  ImGui::PushID(static_cast<int>(dialog.opened & 0x7FFFFFFF));
  keep_open = draw_dialog(app, cache, dialog, actions);
  ImGui::PopID();
  response.any_popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup);
  response.min = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  response.max = ImVec2(response.min.x + size.x, response.min.y + size.y);
  // The frame fits itself to its body over the next frames (a new dialog,
  // a release list that arrived); until its size settles it asks for them
  // at once instead of waiting for input.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID width_key = ImGui::GetID("##kvx-dialog-width");
  const ImGuiID height_key = ImGui::GetID("##kvx-dialog-height");
  if (storage->GetFloat(width_key, -1) != size.x || storage->GetFloat(height_key, -1) != size.y)
    ui_repaint_after(0);
  storage->SetFloat(width_key, size.x);
  storage->SetFloat(height_key, size.y);
  ImGui::End();

  response.should_close =
      response.backdrop_clicked || (escape_pressed() && !response.any_popup_open);
  return response;
}

bool draw_dialog(const LauncherApp& app, ViewCache& cache, Dialog& dialog,
                 std::vector<UiAction>& actions) {
  return std::visit(
      [&](auto& payload) -> bool {
        using Kind = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Kind, DetailsDialog>)
          return draw_details_dialog(payload, app, cache, actions);
        else if constexpr (std::is_same_v<Kind, ReleaseNotesDialog>)
          return draw_release_notes_dialog(payload, app, actions);
        else if constexpr (std::is_same_v<Kind, SelectVersionDialog>)
          return draw_select_version_dialog(payload, app, actions);
        else if constexpr (std::is_same_v<Kind, UninstallDialog>)
          return draw_uninstall_dialog(payload, app, actions);
        else if constexpr (std::is_same_v<Kind, SettingsDialog>)
          return draw_settings_dialog(payload, app, actions);
        else if constexpr (std::is_same_v<Kind, InstallLauncherDialog>)
          return draw_install_launcher_dialog(payload, app, actions);
        else if constexpr (std::is_same_v<Kind, DocumentDialog>)
          return draw_document_dialog(payload, app, cache, actions);
        else if constexpr (std::is_same_v<Kind, PackageDialog>)
          return draw_package_dialog(payload, app, cache, actions);
        else if constexpr (std::is_same_v<Kind, AndroidDialog>)
          return draw_android_dialog(payload, app, cache, actions);
        else if constexpr (std::is_same_v<Kind, NewsDialog>)
          return draw_news_dialog(payload, app, cache, actions);
        else if constexpr (std::is_same_v<Kind, SetsDialog>)
          return draw_sets_dialog(payload, app, actions);
        else if constexpr (std::is_same_v<Kind, GalleryDialog>)
          return draw_gallery_dialog(payload, app, cache, actions);
        else
          static_assert(!sizeof(Kind), "every kind of dialog has a body");
      },
      dialog.kind);
}

bool dialog_step(LauncherApp& app, uint64_t frame, std::vector<UiAction>& actions) {
  std::optional<Dialog> dialog = std::move(app.dialog);
  app.dialog.reset();
  if (!dialog) {
    app.dialog_frame = 0;
    return false;
  }
  const uint64_t previous = app.dialog_frame;
  app.dialog_frame = frame;
  bool keep = true;
  const ModalResponse modal =
      show_dialog_area(*dialog, std::as_const(app), app.view_cache, actions, keep);
  const bool opened_other = app.dialog.has_value();
  switch (dialog_fate(escape_pressed(), previous, frame, modal.should_close, keep, opened_other)) {
    case DialogFate::Keep:
      app.dialog = std::move(dialog);
      return false;
    case DialogFate::Replaced:
      return false;
    case DialogFate::Close:
      break;
  }
  if (auto* gallery = std::get_if<GalleryDialog>(&dialog->kind)) {
    if (gallery->previous && !app.dialog) app.dialog = std::move(*gallery->previous);
  } else if (auto* document = std::get_if<DocumentDialog>(&dialog->kind)) {
    if (document->return_to) {
      DialogReturn target = document_return(app.catalog, *document->return_to);
      if (target.package)
        actions.push_back(UiAction{UiAction::OpenPackage{std::move(target.app_id)}});
      else
        actions.push_back(UiAction{UiAction::OpenDetails{std::move(target.app_id)}});
    }
  }
  app.dialog_frame = 0;
  return true;
}

// ---- Shared pieces ------------------------------------------------------------

void set_dialog_width(float width) {
  dialog_parts::fix_content_width(width);
}

Color light_dark(Color light, Color dark) {
  return is_light_mode() ? light : dark;
}

Color error_text_color() {
  return light_dark(rgb(0xAC3131), rgb(0xEF4444));
}

void wrapped_label(std::string_view text, FontRef font, Color color) {
  dialog_parts::label(text, font, color, true);
}

void header_label(std::string_view text, FontRef font, Color color) {
  dialog_parts::clipped_label(text, font, color, kHeaderRows);
}

void dialog_title(std::string_view title, std::optional<std::string_view> subtitle) {
  const Palette& p = palette();
  header_label(title, heading_font(19), p.text);
  if (subtitle) header_label(*subtitle, body_font(13), p.muted_text);
  ImGui::Dummy(ImVec2(0, 10));
}

Response DialogFooter::button(std::string_view label, const ButtonStyle& style, bool enabled) {
  const ImVec2 size = button_size(label);
  right_ -= size.x;
  ImGui::SetCursorScreenPos(ImVec2(std::max(left_, right_), top_));
  Response response = kvx::button(label, style, enabled);
  right_ -= 8;
  return response;
}

void dialog_footer(const std::function<void(DialogFooter&)>& buttons) {
  ImGui::Dummy(ImVec2(0, 14));
  const float width = dialog_parts::body_room();
  ImGui::BeginChild("##kvx-dialog-footer", ImVec2(width, 32), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                        ImGuiWindowFlags_NoBackground);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  DialogFooter footer(min, min.x + width);
  buttons(footer);
  ImGui::EndChild();
}

bool close_footer() {
  bool keep = true;
  dialog_footer([&](DialogFooter& footer) {
    if (footer.button(tr("Close"), ButtonStyle::plain()).clicked) keep = false;
  });
  return keep;
}

std::string app_display_name(const LauncherApp& app, std::string_view app_id) {
  if (app.catalog) {
    if (const AppEntry* entry = find_app(*app.catalog, app_id)) return entry->name;
  }
  if (std::optional<InstalledApp> record = installed_record(app, app_id)) return record->name;
  return std::string(app_id);
}

void command_row(std::string_view command, std::string_view key, bool& copied, float row_width) {
  constexpr float kButton = 28.0f;
  const FontRef font = mono_font(12);
  const float width = row_width > 0 ? row_width : ImGui::GetContentRegionAvail().x;
  const float wrap = std::max(1.0f, width - 44.0f);
  const ImVec2 text_size = font.font->CalcTextSizeA(font.size, FLT_MAX, wrap, command.data(),
                                                    command.data() + command.size());
  const float height = std::max(text_size.y, kButton);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddText(font.font, font.size, ImVec2(min.x, min.y + (height - text_size.y) / 2),
                   to_imu32(palette().body_text), command.data(), command.data() + command.size(),
                   wrap);
  const float right = min.x + width;
  const float top = min.y + (height - kButton) / 2;
  const PlacedRect rect{ImVec2(right - kButton, top), ImVec2(right, top + kButton)};
  const Response copy = icon_button_in(rect, "copy", std::string(key), Icon::Copy, false);
  tooltip(copy, tr("Copy"));
  if (copy.clicked) {
    const std::string text(command);
    ImGui::SetClipboardText(text.c_str());
    copied = true;
  }
}

float dialog_room_above_footer() {
  // The frame's top padding is part of the cursor's y; below the area come
  // the footer row with its space, the items' spacing and the bottom padding,
  // and the frame keeps a small gap to the window's edges.
  constexpr float kScreenGap = 12.0f;
  constexpr float kFooter = 14.0f + 32.0f;
  const float spacing = 2 * ImGui::GetStyle().ItemSpacing.y;
  return ImGui::GetIO().DisplaySize.y - 2 * kScreenGap - ImGui::GetCursorPosY() - kFooter -
         spacing - kMargin;
}

void dialog_scroll_area(const char* id, float max_height, const std::function<void()>& body) {
  // The footer stays inside the window whatever the header above took: the
  // body gives up height first, down to a few rows that still scroll.
  constexpr float kLeast = 60.0f;
  const float height = std::max(kLeast, std::min(max_height, dialog_room_above_footer()));
  dialog_parts::bounded_scroll_area(id, dialog_parts::body_room(), height, body);
}

}  // namespace kvx
