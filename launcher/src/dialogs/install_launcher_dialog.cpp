/*
 * Draws the offer as one centred column: logo, title, explanation and the launcher's folder, with
 * two buttons in the footer. ImGui's text calls align to the left, so centered_text breaks,
 * measures and paints each row itself and then reserves the height it used. Nothing is installed
 * here: either button queues its action and ends the dialog by making the function return false.
 */
#include "launcher/src/dialogs/install_launcher_dialog.hpp"

#include <cfloat>
#include <cstdint>
#include <vector>

#include "base/src/path_text.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

std::string_view install_launcher_text(bool german) {
  // Chosen by the language flag rather than looked up: the sentence is
  // written anew in German, not translated word for word.
  if (german)
    return "Fügt den KVX Launcher zum Startmenü und zum Desktop hinzu – damit installierst, "
           "öffnest und aktualisierst du alle Tarnwick Apps an einem Ort.";
  return "Adds KVX Launcher to the Start menu and the desktop so you can install, open and "
         "update all Tarnwick apps in one place.";
}

namespace {

// A label centred in the body's width; wrapping texts are centred row by row.
void centered_text(std::string_view text, FontRef font, Color color, float width) {
  ScopedFont scoped(font);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float y = origin.y;
  while (begin < end) {
    // The wrap function takes a scale, not a size, hence the wanted size divided by the font's
    // base size.
    const char* row_end =
        font.font->CalcWordWrapPositionA(font.size / font.font->FontSize, begin, end, width);
    // When not even one character fits, the row still moves on; otherwise this loop would never
    // end.
    if (row_end == begin) row_end = begin + 1;
    const ImVec2 size = font.font->CalcTextSizeA(font.size, FLT_MAX, 0, begin, row_end);
    // Half of the free width goes to the left: a row 200 wide in a width of 470 starts 135 in.
    painter->AddText(font.font, font.size, ImVec2(origin.x + (width - size.x) / 2, y),
                     to_imu32(color), begin, row_end);
    y += font.size;
    begin = row_end;
    while (begin < end && (*begin == ' ' || *begin == '\n')) ++begin;
  }
  // Painting into the draw list does not move the layout cursor. This reserves the rows: two rows
  // at size 13 take 26.
  ImGui::Dummy(ImVec2(width, y - origin.y));
}

}  // namespace

bool draw_install_launcher_dialog(InstallLauncherDialog&, const LauncherApp& app,
                                  std::vector<UiAction>& actions) {
  constexpr float kWidth = 470;
  set_dialog_width(kWidth);
  const Palette& p = palette();
  const float left = ImGui::GetCursorPosX();
  if (app.logo) {
    constexpr float kLogo = 72;
    // (470 − 72) / 2 puts the logo 199 points from the left edge.
    ImGui::SetCursorPosX(left + (kWidth - kLogo) / 2);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(app.logo->id())),
                 ImVec2(kLogo, kLogo));
  }
  ImGui::Dummy(ImVec2(0, 8));
  centered_text(tr("Install KVX Launcher"), heading_font(19), p.text, kWidth);
  ImGui::Dummy(ImVec2(0, 4));
  centered_text(install_launcher_text(is_german()), body_font(13), p.body_text, kWidth);
  ImGui::Dummy(ImVec2(0, 6));
  // ImGui draws UTF-8, so the path is converted first.
  centered_text(path_to_utf8(app.paths.dir), mono_font(11.5f), p.faint_text, kWidth);

  // Stays true in frames without a click, which keeps the dialog open.
  bool keep = true;
  dialog_footer([&](DialogFooter& footer) {
    if (footer.button(tr("Install"), ButtonStyle::solid(ACCENT)).clicked) {
      actions.push_back(UiAction{UiAction::InstallLauncher{}});
      keep = false;
    }
    if (footer.button(tr("Run without installing"), ButtonStyle::plain()).clicked) {
      actions.push_back(UiAction{UiAction::DeclineInstallOffer{}});
      keep = false;
    }
  });
  return keep;
}

}  // namespace kvx
