// The package dialog in a headless window: a Python app, its dialog's state
// and frames until it stands still, shared by the dialog's tests.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "launcher/src/dialogs/package/package_common.hpp"
#include "launcher/src/dialogs/package/package_dialog.hpp"
#include "launcher/tests/dialogs/dialog_harness.hpp"

namespace kvx::package_dialog_test {

using dialog_test::DialogWindow;
using dialog_test::pointer;

inline AppEntry python_app(std::string package) {
  AppEntry app;
  app.id = "tool";
  app.name = "Tool";
  app.kind = AppKind::Pypi;
  app.pypi = PypiSettings{std::move(package)};
  app.channels[Channel::Stable] = pointer("1.4.0", std::nullopt);
  return app;
}

inline PackageDialogState state_for(const AppEntry& app) {
  PackageDialogState state;
  state.app_id = app.id;
  state.kind = app.kind;
  state.stack_name = app.id;
  state.release = package_start_release(app, false);
  return state;
}

inline PackageDialogState& open_state(DialogWindow& w) {
  return *std::get<PackageDialog>(w.app().dialog->kind).state;
}

inline void open(DialogWindow& w, PackageDialogState state) {
  w.app().dialog = Dialog{PackageDialog{std::make_unique<PackageDialogState>(std::move(state))}};
}

// Frames until the dialog stands still: its scroll area follows the content
// of the frame before, and the dialog is centred on its size of the frame
// before.
inline void settle(DialogWindow& w) {
  w.frames(6);
}

}  // namespace kvx::package_dialog_test
