// The package dialog's section "Portainer": choose the environment, name the
// stack (or see the one the app runs as) and create or update it.
#include "launcher/src/dialogs/package/package_portainer.hpp"

#include <cfloat>
#include <utility>

#include <imgui.h>

#include "base/src/utf8.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/events.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/package/package_common.hpp"
#include "launcher/src/dialogs/package/package_dialog.hpp"
#include "launcher/src/dialogs/settings_dialog.hpp"
#include "launcher/src/repo/pending_jobs.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace dp = dialog_parts;

namespace {

// Takes the section from a stored Portainer connection to a deployed stack, one stage at a time.
// portainer_section runs anew for each frame: it needs the address, then the environments, then
// the stacks, and has a background job fetch what is missing. stack_plan works out from the dialog
// state and the saved stack id what to show, and stack_deploy_request turns that plan into the
// input of the deployment job. The apply functions write the job results into the same
// PackageDialogState, where the next frame finds them. A successful deployment saves its stack id,
// which then ties the app to that stack.
constexpr size_t kMaxStackName = 63;

bool lower_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Null stands for both "not loaded yet" and "loading failed", while a loaded but empty list gives
// a valid pointer. The pointer leads into the argument, so it must not outlive it.
const std::vector<Stack>* loaded_stacks(const std::optional<StacksResult>& stacks) {
  return stacks && *stacks ? &**stacks : nullptr;
}

// An app without a record and a record without a stack give the same empty result.
std::optional<uint64_t> saved_stack_of(const LauncherApp& app, std::string_view app_id) {
  const auto saved = app.settings.packages.find(std::string(app_id));
  if (saved == app.settings.packages.end()) return std::nullopt;
  return saved->second.portainer_stack;
}

}  // namespace

// ---- Decisions ------------------------------------------------------------------

bool stack_name_valid(std::string_view name) {
  // The size counts bytes: 63 pass, 64 fail. The test for empty has to come first, because front()
  // on an empty view is undefined.
  if (name.empty() || name.size() > kMaxStackName) return false;
  // Refuses "-app" and "_app", whose characters would all pass the loop below.
  if (!lower_letter_or_digit(name.front())) return false;
  for (char c : name)
    if (!lower_letter_or_digit(c) && c != '-' && c != '_') return false;
  return true;
}

std::optional<std::string> saved_stack_name(const std::optional<StacksResult>& stacks,
                                            std::optional<uint64_t> saved_stack) {
  // The match goes by id, so the name comes from the loaded list and not from the settings. No
  // list, no saved id and an id missing from this environment all end as "no saved stack", and the
  // user can type a name.
  const std::vector<Stack>* list = loaded_stacks(stacks);
  if (!list || !saved_stack) return std::nullopt;
  for (const Stack& stack : *list)
    if (stack.id == *saved_stack) return stack.name;
  return std::nullopt;
}

std::optional<uint64_t> existing_stack(const std::optional<StacksResult>& stacks,
                                       std::string_view wanted_name) {
  const std::vector<Stack>* list = loaded_stacks(stacks);
  if (!list) return std::nullopt;
  // The comparison is byte for byte: "App" does not find a stack called "app".
  for (const Stack& stack : *list)
    if (stack.name == wanted_name) return stack.id;
  return std::nullopt;
}

std::string variant_compose_text(const std::vector<DownloadedFile>& files,
                                 const DockerVariant& variant) {
  // A missing file and an empty one both give an empty text here, which is why
  // stack_deploy_request looks for the file itself before it uses the text.
  for (const DownloadedFile& file : files)
    if (file.name == variant.compose) return downloaded_text(file.bytes);
  return {};
}

ComposeScan variant_compose_scan(const DockerVariant& variant, std::string_view compose_text) {
  std::vector<std::string> paths;
  paths.reserve(variant.files.size());
  for (const PackageFile& file : variant.files) paths.push_back(file.path);
  return scan_compose_file(compose_text, variant.compose, paths, variant.env_files);
}

// Changes nothing in the state, so it can run in each frame. The result is valid for the state it
// was made from; after an edit it has to be made again.
StackPlan stack_plan(const PackageDialogState& state, std::optional<uint64_t> saved_stack,
                     const DockerVariant& variant) {
  StackPlan plan;
  plan.saved_name = saved_stack_name(state.stacks, saved_stack);
  // The field follows the stack the app runs as.
  plan.wanted_name = plan.saved_name ? std::string(trim_unicode(*plan.saved_name))
                                     : std::string(trim_unicode(state.stack_name));
  // Searched by name for a saved stack too: with id 7 saved and listed as "web", wanted_name
  // becomes "web" and existing becomes 7, so the button offers an update.
  plan.existing = existing_stack(state.stacks, plan.wanted_name);
  static const std::vector<DownloadedFile> kNoFiles;
  // Both branches are lvalues, so the reference binds without copying the files. The empty list is
  // static to stay alive behind it while the download is pending or has failed.
  const std::vector<DownloadedFile>& files = state.files && *state.files ? **state.files : kNoFiles;
  plan.limits =
      stack_limits_text(variant_compose_scan(variant, variant_compose_text(files, variant)));
  // The saved stack is tested first because its name normally sets existing as well, and the last
  // note would then hide that the app itself runs there. Without a loaded list the note stays
  // empty and the section shows a spinner or the error in its place.
  if (loaded_stacks(state.stacks)) {
    if (plan.saved_name)
      plan.note = tr(
          "The app runs as this stack. Updating keeps its variables; another variant replaces the "
          "running one.");
    else if (!plan.existing)
      plan.note = tr("A new stack is created with the settings above.");
    else
      plan.note = tr("The stack exists – updating keeps its variables and adds new ones.");
  }
  // While the list is loading, existing is empty and the label says "Create"; the button is
  // disabled then, so this label cannot start anything.
  plan.button_label = tr(plan.existing ? "Update in Portainer" : "Create in Portainer");
  const bool valid = stack_name_valid(plan.wanted_name);
  // An empty name disables the button but is no error, so an untouched field shows no message.
  plan.name_error = !valid && !plan.wanted_name.empty();
  // A loaded list is required because without it a name already in use would look new. A running
  // stack_job blocks a second deployment.
  plan.enabled =
      valid && !state.stack_job && loaded_stacks(state.stacks) != nullptr && !plan.limits;
  return plan;
}

std::optional<StackDeployRequest> stack_deploy_request(const PackageDialogState& state,
                                                       const StackPlan& plan,
                                                       const DockerVariant& variant,
                                                       const PortainerSettings& connection) {
  // Enabling the button does not depend on these values, so they are checked here, before the
  // optionals are dereferenced.
  if (!state.portainer_endpoint || !state.files || !*state.files) return std::nullopt;
  const std::vector<DownloadedFile>& files = **state.files;
  bool downloaded = false;
  for (const DownloadedFile& file : files) downloaded = downloaded || file.name == variant.compose;
  if (!downloaded) return std::nullopt;
  const std::string text = variant_compose_text(files, variant);
  const ComposeScan scan = variant_compose_scan(variant, text);
  // One env file at most is carried on, the first that the scan reports: for {"app.env"} it is
  // "app.env", for an empty list none, and then the request has no variables.
  const std::optional<std::string> env_file =
      scan.env_files.empty() ? std::nullopt : std::optional<std::string>(scan.env_files.front());

  StackDeployRequest request;
  // Set, it names the stack to update; empty, it asks for a new one. This is the same value that
  // chose the button's label.
  request.existing_stack = plan.existing;
  request.connection = connection;
  request.endpoint_id = *state.portainer_endpoint;
  request.stack_name = plan.wanted_name;
  request.compose_text = rewrite_env_files(text, env_file);
  if (env_file)
    for (const EnvFileForm& form : state.env_files)
      if (form.name == *env_file) {
        // Values come from the form whose name equals the env file's; the other forms do not enter
        // the request.
        request.variables = collect_env_pairs(form.variables, form.values);
        break;
      }
  request.variant_id = variant.id;
  return request;
}

// ---- The section -----------------------------------------------------------------

namespace {

// The environment row; true when the user chose another environment.
bool environment_row(const std::string& app_id, const std::vector<Endpoint>& environments,
                     std::optional<uint64_t>& chosen) {
  // Stays empty when nothing is chosen or the chosen id is not listed, which leaves the closed
  // combo blank.
  std::string shown;
  for (const Endpoint& environment : environments)
    if (chosen && environment.id == *chosen) shown = environment.name;
  form_label(tr("Environment"));
  bool changed = false;
  // The app id becomes part of the widget's ImGui identity, so the combos of two apps do not share
  // their open state.
  ImGui::PushID("kvx-pkg-endpoint");
  ImGui::PushID(app_id.c_str());
  ImGui::SetNextItemWidth(220);
  if (ImGui::BeginCombo("##environment", shown.c_str())) {
    for (size_t i = 0; i < environments.size(); ++i) {
      const Endpoint& environment = environments[i];
      // ImGui derives an entry's identity from its label. The index keeps two environments of the
      // same name apart.
      ImGui::PushID(static_cast<int>(i));
      const bool selected = chosen && environment.id == *chosen;
      // Picking the entry already chosen reports no change, which spares the caller a reload of
      // the stacks.
      if (ImGui::Selectable(environment.name.c_str(), selected) && !selected) {
        chosen = environment.id;
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  // The two pops match the two pushes above and run whether or not the combo is open; EndCombo, in
  // contrast, may follow only a BeginCombo that returned true.
  ImGui::PopID();
  ImGui::PopID();
  return changed;
}

// The hint to connect a Portainer with its "Settings" button beside it, or
// below it where the body is too narrow for both.
void connect_hint_row(std::vector<UiAction>& actions) {
  const std::string_view hint =
      tr("Connect your Portainer in the settings to create and update this project as a stack from "
         "here.");
  const std::string_view label = tr("Settings");
  const FontRef font = body_font(12);
  // Measured as a single unwrapped line. The end pointer is passed because a string_view need not
  // end in a null byte.
  const ImVec2 text =
      font.font->CalcTextSizeA(font.size, FLT_MAX, 0, hint.data(), hint.data() + hint.size());
  const ImVec2 button_box = button_size(label);
  // With a text of 400, the gap of 12 and a button of 90, the row needs 502: a body of 520 puts
  // them side by side, one of 480 puts the button below.
  if (text.x + 12 + button_box.x <= ImGui::GetContentRegionAvail().x) {
    ImGui::BeginGroup();
    // Lowers the text to the middle of the button. ImGui adds the item spacing after the dummy, so
    // it is subtracted first: button 32, text 12 and spacing 4 give a dummy of 6 and an offset of
    // 10. The group lets SameLine place the button at the top of the row and not at the text's
    // height.
    ImGui::Dummy(ImVec2(0, (button_box.y - text.y) / 2 - ImGui::GetStyle().ItemSpacing.y));
    dp::label(hint, font, palette().faint_text);
    ImGui::EndGroup();
    ImGui::SameLine(0, 12);
  } else {
    muted_label(hint);
  }
  if (button(label, ButtonStyle::plain()).clicked)
    actions.push_back(UiAction{UiAction::OpenSettings{}});
}

}  // namespace

void portainer_section(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                       const DockerVariant& variant, std::vector<UiAction>& actions) {
  const Palette& p = palette();
  // Read before the button is drawn, so the progress text appears from the frame after the click.
  const bool deploying = state.stack_job.has_value();
  const RepaintRequest repaint = app.worker ? app.worker->gui : RepaintRequest{};
  caption("Portainer");
  const PortainerSettings& connection = app.settings.portainer;
  // An address of nothing but spaces counts as not connected.
  if (trim_unicode(connection.url).empty()) {
    connect_hint_row(actions);
    return;
  }
  if (portainer_address_unencrypted(connection.url)) warning_label(portainer_unencrypted_warning());

  // Without the check of environments_job each frame would start another request until the first
  // one answers. The lambda holds its own copy of the connection, so later changes to the settings
  // do not reach the running job.
  if (!state.environments) {
    if (!state.environments_job)
      state.environments_job =
          spawn(repaint, [connection] { return portainer_environments_job(connection); });
    dp::spinner_in(16, ACCENT);
    return;
  }
  if (!*state.environments) {
    error_label(state.environments->error());
    // Puts the state back to "not loaded"; the next frame then enters the branch above, which
    // starts a new job if none is pending.
    if (button(tr("Try again"), ButtonStyle::plain()).clicked) state.environments.reset();
    return;
  }
  const std::vector<Endpoint>& environments = **state.environments;
  if (environments.empty()) {
    muted_label(tr("Your Portainer has no environment."));
    return;
  }

  // The row is drawn first in any case; a changed environment or no list yet
  // fetches the stacks.
  if (environment_row(entry.id, environments, state.portainer_endpoint) ||
      (!state.stacks && !state.stacks_job))
    reload_stacks(app, state);

  // Made after the environment row so that it sees what a reload has left in the state.
  const StackPlan plan = stack_plan(state, saved_stack_of(app, entry.id), variant);
  // Keeps the field's text in step with the read-only name. If the saved stack is not found later,
  // for example in another environment, the field appears with this name.
  if (plan.saved_name) state.stack_name = *plan.saved_name;

  form_label(tr("Stack name"));
  {
    ScopedFont mono(mono_font(12.5f));
    if (plan.saved_name) {
      ImGui::AlignTextToFramePadding();
      dp::label(*plan.saved_name, mono_font(12.5f), p.text);
    } else {
      // Edits state.stack_name directly. The plan is already made, so the new text affects the
      // note and the button from the next frame on.
      dp::text_field("##kvx-pkg-stack", state.stack_name, 220);
    }
  }

  if (!state.stacks)
    dp::spinner_in(14, ACCENT);
  else if (!*state.stacks)
    error_label(state.stacks->error());
  else if (plan.note)
    muted_label(*plan.note);
  // Outside the chain above, since a limit comes from the compose file and applies even while the
  // stacks are loading.
  if (plan.limits) muted_label(*plan.limits);
  if (plan.name_error)
    error_label(tr("Use lower-case letters, digits, - and _ for the stack name."));

  // The second look at plan.enabled makes sure a disabled button deploys nothing, whatever the
  // click reports.
  if (button(plan.button_label, ButtonStyle::solid(ACCENT), plan.enabled).clicked && plan.enabled) {
    if (auto request = stack_deploy_request(state, plan, variant, connection))
      state.stack_job =
          spawn(repaint, [request = std::move(*request),
                          start = StackDeployStart{state.portainer_endpoint, state.release}] {
            return StackResult{start, deploy_stack(request)};
          });
  }
  if (deploying) {
    ImGui::SameLine(0, 10);
    dp::spinner_in(16, ACCENT);
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    dp::label(tr("Portainer pulls the images – this can take a while."), body_font(12),
              p.muted_text);
  }
}

void apply_environments_result(const LauncherApp&, PackageDialogState& state,
                               EnvironmentsResult result) {
  if (result) {
    const std::vector<Endpoint>& list = *result;
    bool listed = false;
    for (const Endpoint& environment : list)
      listed = listed || (state.portainer_endpoint && environment.id == *state.portainer_endpoint);
    // A choice that is still listed is kept. Otherwise the first environment takes over: with 3
    // chosen and 1 and 2 listed it becomes 1, and an empty list clears it. A failed request leaves
    // the choice alone.
    if (!listed)
      state.portainer_endpoint =
          list.empty() ? std::nullopt : std::optional<uint64_t>(list.front().id);
  }
  state.environments = std::move(result);
}

void apply_stacks_result(const LauncherApp& app, PackageDialogState& state, StacksResult result) {
  // Has to happen before the result is moved into the state. If the list failed or lacks the saved
  // stack, the typed name stays.
  if (result)
    if (auto saved_name = saved_stack_name(result, saved_stack_of(app, state.app_id)))
      state.stack_name = *saved_name;
  state.stacks = std::move(result);
}

void apply_stack_result(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                        StackResult result, std::vector<UiAction>& actions) {
  // Plain references: the lambda below uses them, and clang before 16
  // cannot capture a structured binding.
  const StackDeployStart& start = result.first;
  // Not const, because the error text is moved out of it below.
  auto& outcome = result.second;
  if (!outcome) {
    actions.push_back(
        UiAction{UiAction::ShowToast{ToastKind::Error, "Portainer", std::move(outcome.error())}});
    return;
  }
  // The endpoint and release are those from the start of the job, since the dialog may show others
  // by now. Without a release the recorded version stays as it was.
  save_package_local(app, actions, entry.id, [&](PackageLocal& record) {
    record.portainer_endpoint = start.endpoint_id;
    record.portainer_stack = outcome->stack_id;
    record.variant = outcome->variant_id;
    if (start.release) record.version = start.release->to_string();
  });
  // The app is const here and the save goes through the actions, so the record is read together
  // with that list.
  state.version_in_use = package_record_now(app, actions, entry.id).version.value_or(std::string());
  actions.push_back(
      UiAction{UiAction::ShowToast{ToastKind::Success, entry.name, outcome->message}});
  // The list in the state predates the deployment. A newly created stack has to appear in it
  // before stack_plan can match the saved id and show the name read-only.
  reload_stacks(app, state);
}

}  // namespace kvx
