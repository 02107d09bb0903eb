// The details dialog of a Windows program of the catalog: its tile, name,
// summary and status, then a scrolled body with the description,
// screenshots, a table of facts, its components, web links, documents and
// the notes of the release it would install, and a footer with the one main
// action and "Close". Everything is recomputed from the window's state each
// frame, so a finished job or a late release list shows at once.
//
// The decisions are plain functions of the app's record and status; the
// drawing only places what they decide.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/catalog.hpp"
#include "core/src/stats.hpp"
#include "core/src/version.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

// The body's text: the description in the language in use, else the
// summary; empty when all four are empty.
std::string details_text(const AppEntry& entry, bool german);

// One row of the facts table, both texts as shown.
struct DetailsFact {
  std::string label{};
  std::string value{};
  friend bool operator==(const DetailsFact&, const DetailsFact&) = default;
};
// The facts in their order, each only when it applies. `stats` is none
// until the statistics are loaded.
std::vector<DetailsFact> details_facts(const AppEntry& entry, const AppStatus& status,
                                       const Stats* stats, const Catalog& catalog, bool german);

// What the main button of the footer, or of a component's row, pushes.
enum class DetailsAction { Install, Launch, ToggleWatch };
UiAction details_action(DetailsAction action, const std::string& app_id);

// The main button of the footer, or of a component's row.
struct DetailsButton {
  std::string label{};
  ButtonStyle style{};
  DetailsAction action = DetailsAction::Install;
  bool closes = false;   // the dialog closes when it is clicked
  bool enabled = false;  // only while the app has no job
};
// The footer's main button; none for an installed app that can neither be
// updated nor opened.
std::optional<DetailsButton> details_main_button(const AppEntry& entry, const AppStatus& status,
                                                 const std::vector<std::string>& watch,
                                                 bool has_job);
// A component's button (plain, never closing): Install, Update or Open.
std::optional<DetailsButton> component_button(const AppEntry& entry, const AppStatus& status,
                                              bool has_job);
// A component's status line under its name.
std::string component_status_text(const AppStatus& status);

// The "What's new" section of an app with a release to offer.
struct WhatsNew {
  enum class State { Loading, Failed, Loaded };
  State state = State::Loading;
  std::string caption{};   // "What's new in v1.2.0"
  std::string text{};      // the error, or the notes ("No notes." when none)
  bool all_notes = false;  // the list holds at least two releases
};
std::optional<WhatsNew> whats_new(const LauncherApp& app, const AppEntry& entry,
                                  const AppStatus& status, bool german);

// The notes of one version of an app from its loaded release list, in the
// language in use; none when the list is not loaded, the version is not in
// it or its notes are empty.
std::optional<std::string> release_notes_text(const LauncherApp& app, std::string_view app_id,
                                              const Version& version);

// The documents an app shows, those in the language in use first.
std::vector<const AppDoc*> documents_to_show(const AppEntry& entry, bool german);
// The caption "Documents" and one row per document; a click pushes
// OpenDocument, and the document dialog returns to this app's dialog when it
// closes. Draws nothing for an app without documents.
void documents_section(const AppEntry& entry, std::vector<UiAction>& actions);

// The details scroll area's height limit for a window of that height.
float details_body_max_height(float window_height);

}  // namespace kvx
