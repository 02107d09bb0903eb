/*
 * Draws the uninstall confirmation from a view rebuilt each frame, so title and folder follow the
 * app's current record. Confirming only queues an action with the app id; either button ends the
 * dialog by making the draw function return false.
 */
#include "launcher/src/dialogs/uninstall_dialog.hpp"

#include <vector>

#include "core/src/texts.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

UninstallView uninstall_view(const LauncherApp& app, std::string_view app_id) {
  UninstallView view;
  view.title = tr_fmt("Uninstall {}?", app_display_name(app, app_id));
  // An app without a record, or whose record has no folder, leaves the field empty, and the dialog
  // then draws no path line.
  if (std::optional<InstalledApp> record = installed_record(app, app_id))
    view.folder = record->install_dir;
  return view;
}

bool draw_uninstall_dialog(UninstallDialog& dialog, const LauncherApp& app,
                           std::vector<UiAction>& actions) {
  set_dialog_width(460);
  const UninstallView view = uninstall_view(app, dialog.app_id);
  const Palette& p = palette();
  dialog_title(view.title);
  wrapped_label(tr("This runs the app's own uninstaller."), body_font(13), p.body_text);
  if (view.folder) wrapped_label(*view.folder, mono_font(12), p.muted_text);
  // Stays true, and with it the dialog open, until a button is clicked.
  bool keep = true;
  dialog_footer([&](DialogFooter& footer) {
    if (footer.button(tr("Uninstall"), ButtonStyle::danger_solid()).clicked) {
      actions.push_back(UiAction{UiAction::Uninstall{dialog.app_id}});
      keep = false;
    }
    if (footer.button(tr("Cancel"), ButtonStyle::plain()).clicked) keep = false;
  });
  return keep;
}

}  // namespace kvx
