// The package dialog's frame and the first half of its Docker body: the
// version and variant choice, the download of the variant's files and the
// settings form built from its env files.
#include "launcher/src/dialogs/package/package_dialog.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "base/src/files.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/docker.hpp"
#include "core/src/i18n.hpp"
#include "core/src/paths_check.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/sort.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/details_dialog.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "launcher/src/dialogs/package/package_common.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/repo/pending_jobs.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "launcher/src/views/view_paint.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace dp = dialog_parts;

namespace {

// Passwords the form makes up for secrets the template leaves empty.
constexpr size_t kSecretLength = 24;
// Has to match the 190-wide cell of form_label, so that the keys of the env form line up with
// "Version" and "Variant" above it.
constexpr float kLabelCell = 190;
// The floor for a form row's height as well: env_form_rows_drawn takes the largest of this, the
// text field and the refresh button.
constexpr float kLabelHeight = 24;
// Counted in the row height of env_form_rows_drawn too, so a bigger button makes the rows taller
// instead of overlapping the next one.
constexpr float kRefreshSide = 26;
// The help line under a field shows at most this much of the help's first
// line; a row is at most some hundred points wide, far less than this.
constexpr size_t kHelpShown = 1024;

// A result that changes the window (a saved choice, a toast) pushes it into
// `actions`; the dialog's own fields it sets at once.
void take_job_results(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                      std::vector<UiAction>& actions) {
  // Runs before anything of the frame is drawn, so a finished job shows in the same frame.
  take_result(state.files_job,
              [&](FilesJobResult r) { apply_files_result(app, entry, state, std::move(r)); });
  take_result(state.docker_check_job, [&](bool available) { state.docker_available = available; });
  take_result(state.version_check_job, [&](ServerCheckResult r) {
    apply_server_check_result(app, entry, state, std::move(r), actions);
  });
  take_result(state.environments_job,
              [&](EnvironmentsResult r) { apply_environments_result(app, state, std::move(r)); });
  take_result(state.stacks_job,
              [&](StacksResult r) { apply_stacks_result(app, state, std::move(r)); });
  take_result(state.stack_job,
              [&](StackResult r) { apply_stack_result(app, entry, state, std::move(r), actions); });
  take_result(state.compose_job, [&](ComposeResult r) {
    apply_compose_result(app, entry, state, std::move(r), actions);
  });
  take_result(state.pc_check_job, [&](PcCheckResult r) {
    apply_pc_check_result(app, entry, state, std::move(r), actions);
  });
}

// The active settings of the env file on this PC. Read line by line so that
// of two lines with the same key the later one wins, as it does for Docker.
std::map<std::string, std::string> existing_env_values(const std::filesystem::path& file) {
  // A file that is missing, unreadable or not valid UTF-8 gives an empty map, and prepare_files
  // then falls back on the template's values.
  std::map<std::string, std::string> values;
  Result<std::string> text = read_file(file);
  if (!text || !is_valid_utf8(*text)) return values;
  // Entries the reader marks optional are not taken as set. With PORT=80 and further down PORT=81,
  // the second assignment overwrites the first and the map holds 81.
  for (std::string_view line : split_lines(*text))
    for (EnvVariable& var : read_env_template(line))
      if (!var.optional) values[var.key] = std::move(var.value);
  return values;
}

std::string version_label(const Version& version) {
  return fmt::format("v{}", version.to_string());
}

// The "Version" row; true when the user chose another version.
bool version_row(const AppEntry& entry, PackageDialogState& state,
                 const std::vector<VersionEntry>& offered) {
  // Becomes true only for a version that differs from the selected one; picking the current entry
  // again changes nothing and starts no new download.
  bool changed = false;
  form_label(tr("Version"));
  // Both ids scope the combo to this row and this app, so that its popup state is not shared with
  // another app's row. The two PopID calls after the combo belong to them.
  ImGui::PushID("kvx-pkg-version");
  ImGui::PushID(entry.id.c_str());
  ImGui::SetNextItemWidth(200);
  const std::string shown = state.release ? version_label(*state.release) : std::string();
  if (ImGui::BeginCombo("##version", shown.c_str())) {
    for (size_t i = 0; i < offered.size(); ++i) {
      const VersionEntry& e = offered[i];
      const std::string text = e.beta ? fmt::format("v{} ({})", e.version.to_string(), "Beta")
                                      : version_label(e.version);
      // The index gives each entry an id of its own, whatever its text says.
      ImGui::PushID(static_cast<int>(i));
      const bool selected = state.release && *state.release == e.version;
      if (ImGui::Selectable(text.c_str(), selected) && !selected) {
        state.release = e.version;
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  ImGui::PopID();
  if (state.release) {
    // Only a version that a channel points to has its date at hand here; the first matching
    // channel supplies it. For any other version of the list the row ends after the combo.
    for (const auto& [channel, pointer] : entry.channels) {
      if (!(pointer.version == *state.release)) continue;
      ImGui::SameLine();
      ImGui::AlignTextToFramePadding();
      dp::label(date_text(pointer.released_at), body_font(12), palette().faint_text);
      break;
    }
  }
  return changed;
}

// Called only when the release has several variants. It writes the choice straight to
// state.variant, and the body looks the variant up after this call, so the rest of the same frame
// already works with the new one.
void variant_row(const AppEntry& entry, PackageDialogState& state,
                 const std::vector<DockerVariant>& variants) {
  const bool german = is_german();
  // Looked up before the combo is drawn: the preview and the compose file name beside it change in
  // the frame after a pick. Null leaves the preview blank.
  const DockerVariant* chosen = nullptr;
  for (const DockerVariant& v : variants)
    if (v.id == state.variant) chosen = &v;
  form_label(tr("Variant"));
  ImGui::PushID("kvx-pkg-variant");
  ImGui::PushID(entry.id.c_str());
  ImGui::SetNextItemWidth(200);
  const std::string shown = chosen ? variant_display_name(*chosen, german) : std::string();
  if (ImGui::BeginCombo("##variant", shown.c_str())) {
    for (size_t i = 0; i < variants.size(); ++i) {
      const DockerVariant& v = variants[i];
      ImGui::PushID(static_cast<int>(i));
      if (text_with_mono_suffix(variant_display_name(v, german), v.compose,
                                v.id == state.variant)) {
        state.variant = v.id;
        // ImGui closes a combo by itself when one of its own selectables is clicked; this row
        // comes from a helper, so the popup is closed explicitly.
        ImGui::CloseCurrentPopup();
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  ImGui::PopID();
  if (chosen) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    dp::label(chosen->compose, mono_font(12), palette().faint_text);
  }
}

// The variant the body works with: the chosen one when the release has it,
// else its default, else its first; empty without variants.
std::string effective_variant(const DockerRelease& release, const std::string& chosen) {
  // If "postgres" was chosen and the new release has only "sqlite", the result is "sqlite"; a
  // choice that the release still has survives a change of version.
  if (find_variant(release, chosen)) return chosen;
  const DockerVariant* fallback = default_variant(release);
  return fallback ? fallback->id : std::string();
}

// The key's cell of a form row: the key, "optional" after an optional one,
// and the whole help text while hovered. A key longer than the cell widens
// it rather than being cut.
void env_key_cell(const EnvVariable& var) {
  const Palette& p = palette();
  const FontRef key_font = mono_font(12);
  const FontRef note_font = body_font(11);
  const std::string_view note = var.optional ? tr("optional") : std::string_view();
  const float key_width = row_width(var.key, key_font, 0);
  const float note_width = note.empty() ? 0 : 6 + row_width(note, note_font, 0);
  // A key 150 wide with a note 40 wide needs 150 + 6 + 40 + 8 = 204 and gets 204; a key 80 wide
  // without a note needs 88 and gets the full 190.
  const float width = std::max(kLabelCell, key_width + note_width + 8);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Takes the space and the hover for the whole cell. The texts go through the draw list, which
  // neither moves the cursor nor reacts to the mouse.
  ImGui::InvisibleButton("##key", ImVec2(width, kLabelHeight));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float cy = at.y + kLabelHeight / 2;
  painter->AddText(key_font.font, key_font.size, ImVec2(at.x, cy - key_font.size / 2),
                   to_imu32(p.body_text), var.key.data(), var.key.data() + var.key.size());
  if (!note.empty())
    painter->AddText(note_font.font, note_font.size,
                     ImVec2(at.x + key_width + 6, cy - note_font.size / 2), to_imu32(p.faint_text),
                     note.data(), note.data() + note.size());
  // The help comes from the template and may hold percent signs; passed through "%s" it is shown
  // as it is and not read as a format.
  if (hovered && !var.help.empty()) ImGui::SetTooltip("%s", var.help.c_str());
  // 190 plus this gap of 8 is the 198 points of under_field_indent, which puts the help line
  // exactly under the field.
  ImGui::SameLine(0, 8);
}

// The help's first line under the field, on one line: cut with "…" when it
// is wider than the row, the whole help then shown while hovered.
void env_help_line(std::string_view help) {
  under_field_indent();
  const FontRef font = body_font(12);
  // Bounds the search for the line's end and the measuring below, so that a very long help text
  // costs a frame no more than a short one.
  const std::string_view shown = help.substr(0, std::min(help.size(), kHelpShown));
  const size_t line_end = shown.find('\n');
  const std::string_view first = shown.substr(0, line_end);
  // True when the shown part holds no line break and the help goes on after it, as with 3000 bytes
  // on one line: the text then counts as cut even if the part fits. Further lines after a break do
  // not count.
  const bool longer = line_end == std::string_view::npos && help.size() > shown.size();
  const char* begin = first.data();
  const char* end = begin + first.size();
  const float room = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const char* fits = end;
  // Measuring with a maximum width stops at the last character that fits and reports that place in
  // `fits`; when all of it fits, `fits` equals `end`.
  font.font->CalcTextSizeA(font.size, room, 0, begin, end, &fits);
  const bool cut = fits != end || longer;
  constexpr std::string_view kEllipsis = "…";
  if (cut) {
    const float ellipsis = row_width(kEllipsis, font, 0);
    // Measured a second time with the ellipsis taken off the room, so that text and "…" together
    // stay inside the row.
    font.font->CalcTextSizeA(font.size, std::max(0.0f, room - ellipsis), 0, begin, end, &fits);
  }
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // One item exactly one font size high: env_form_rows_drawn reckons with this height for a help
  // line. The hover test further down refers to this item too.
  ImGui::Dummy(ImVec2(room, font.size));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImU32 color = to_imu32(palette().faint_text);
  painter->AddText(font.font, font.size, at, color, begin, fits);
  if (cut) {
    const float x = at.x + font.font->CalcTextSizeA(font.size, FLT_MAX, 0, begin, fits).x;
    painter->AddText(font.font, font.size, ImVec2(x, at.y), color, kEllipsis.data(),
                     kEllipsis.data() + kEllipsis.size());
    // The copy gives the tooltip a terminated string, which a string_view does not promise. A help
    // that is not cut has no tooltip here; the key's cell still shows it whole.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(help).c_str());
  }
}

void env_variable_row(EnvFileForm& form, const EnvVariable& var, bool show_passwords) {
  // A reference into the form, so what is typed lands there at once; a key without a value gets an
  // empty one.
  std::string& value = form.values[var.key];
  const bool secret = var.kind == EnvKind::Secret;
  ImGui::PushID(var.key.c_str());
  env_key_cell(var);
  // A secret leaves 40 points for the refresh button of 26 and the gap before it. In a narrow
  // window the field keeps at least 60.
  const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x - (secret ? 40 : 0));
  {
    ScopedFont mono(mono_font(12.5f));
    // An optional setting shows its template value as the placeholder while the field is empty;
    // the value itself stays empty, which tells "keep the default" from a typed text. The scope
    // ends the monospace font before the button is drawn.
    dp::text_field("##value", value, width, var.optional ? std::string_view(var.value) : "",
                   secret && !show_passwords);
  }
  if (secret) {
    ImGui::SameLine();
    const Response refresh = icon_button(Icon::Refresh, kRefreshSide);
    tooltip(refresh, tr("New random value"));
    // When no random value can be made, the field keeps what it has.
    if (refresh.clicked)
      if (Result<std::string> fresh = random_secret(kSecretLength)) value = std::move(*fresh);
  }
  // The same test as in env_form_rows, which counts help lines for the row positions; if the two
  // differed, rows would overlap or leave gaps.
  if (!var.help.empty()) env_help_line(var.help);
  ImGui::PopID();
}

// The first index in lo..hi at which `past` holds, for a test that holds
// from some index on.
template <class Past>
size_t first_where(size_t lo, size_t hi, Past past) {
  // Halves the range each time. In 0..8 with the test true from 5 on: 4 fails, so lo is 5; 6
  // holds, so hi is 6; 5 holds, so hi is 5, the result. When the test never holds, or the range is
  // empty, the result is hi as passed in.
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (past(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// The rows of one form. Every row has the same height, plus one help line
// when its variable has help, so only the rows inside the scroll area's
// visible band are drawn and the rest is empty space of the right height:
// a template of a hundred thousand variables costs a frame no more than one
// of twenty.
void env_form_rows_drawn(EnvFileForm& form, bool show_passwords) {
  const size_t count = form.variables.size();
  // Forms are built with their rows; one made without them gets them here.
  if (form.rows.help_lines_before.size() != count + 1) form.rows = env_form_rows(form.variables);
  const ImGuiStyle& style = ImGui::GetStyle();
  // The tallest of the three parts plus the gap ImGui puts after an item. With a frame padding of
  // 3 and a spacing of 4 that is max(24, 18.5, 26) + 4 = 30.
  const double line =
      std::max({kLabelHeight, mono_font(12.5f).size + 2 * style.FramePadding.y, kRefreshSide}) +
      style.ItemSpacing.y;
  const double help = body_font(12).size + style.ItemSpacing.y;
  const std::vector<std::uint32_t>& helps = form.rows.help_lines_before;
  // Row i starts below i field lines and the help lines of the rows before it. With 30 per line,
  // 16 per help line and 3 helps before row 10, it starts at 10 * 30 + 3 * 16 = 348. The sum is
  // made in double and rounded to float once, so errors do not build up over many rows. i may be
  // `count`, which gives the total height.
  auto row_top = [&](size_t i) {
    return static_cast<float>(static_cast<double>(i) * line + helps[i] * help);
  };

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // The visible band measured from the form's own top; negative while the form starts below the
  // top of the scroll area.
  const float clip_top = painter->GetClipRectMin().y - origin.y;
  const float clip_bottom = painter->GetClipRectMax().y - origin.y;
  // The first row whose bottom edge lies below the band's top. Row tops rise with the index, which
  // is what the halving search relies on.
  const size_t first = first_where(0, count, [&](size_t i) { return row_top(i + 1) > clip_top; });
  // One past the last visible row. A form wholly above or below the band gets first == last and
  // draws no row.
  const size_t last =
      first_where(first, count, [&](size_t i) { return row_top(i) >= clip_bottom; });
  {
    // The rows place the cursor themselves, and the space after this block is counted from the
    // form's top, so their moves must not outlast the block.
    view::CursorKeeper keep;
    for (size_t i = first; i < last; ++i) {
      ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + row_top(i)));
      env_variable_row(form, form.variables[i], show_passwords);
    }
  }
  // Stands for the full height of all rows, drawn or not, so that the scroll range stays the same
  // while scrolling. One spacing is taken off because ImGui adds it after this item. `count` is at
  // least 1 here, as settings_form skips forms without variables.
  ImGui::Dummy(ImVec2(0, row_top(count) - style.ItemSpacing.y));
}

// Goes over the forms twice: first to learn whether there is anything to show and which notes
// apply, then to draw. Without a single variable not even the heading appears.
void settings_form(PackageDialogState& state) {
  size_t with_variables = 0;
  bool any_secret = false, any_optional = false;
  for (EnvFileForm& form : state.env_files) {
    if (form.variables.empty()) continue;
    ++with_variables;
    // A cheap check of the size, normally already met by prepare_files; it keeps the flags read
    // below in step with the variables.
    if (form.rows.help_lines_before.size() != form.variables.size() + 1)
      form.rows = env_form_rows(form.variables);
    any_secret |= form.rows.any_secret;
    any_optional |= form.rows.any_optional;
  }
  if (with_variables == 0) return;
  caption(tr("Settings"));
  for (size_t i = 0; i < state.env_files.size(); ++i) {
    EnvFileForm& form = state.env_files[i];
    if (form.variables.empty()) continue;
    // Two env files may hold the same key; the file's index keeps the ids of their fields apart.
    ImGui::PushID(static_cast<int>(i));
    // With a single file its name would add nothing, so it is shown only to tell several apart.
    if (with_variables > 1) dp::label(form.name, mono_font(11.5f), palette().faint_text);
    env_form_rows_drawn(form, state.show_passwords);
    ImGui::PopID();
  }
  // One switch for the secrets of all files, as show_passwords belongs to the dialog and not to a
  // form.
  if (any_secret) ImGui::Checkbox(tr("Show passwords").data(), &state.show_passwords);
  if (state.passwords_generated) muted_label(tr("Empty passwords were filled with random values."));
  if (any_optional)
    muted_label(tr("Optional settings: leave them empty to keep the default shown in grey."));
}

// Starts downloading the chosen variant's files unless they were asked for
// already; nothing without a worker, whose repository client the job needs.
void request_files(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                   const DockerVariant& variant) {
  if (!app.worker) return;
  // Version and variant together decide which files are needed. The caller must have a release
  // set; the body returns earlier when there is none.
  FilesKey key{*state.release, variant.id};
  if (state.requested_files == key) return;
  // Noted before the job starts, so the following frames do not start it again. A failed download
  // stays noted too, and is repeated only after the key is cleared or another version or variant
  // is chosen.
  state.requested_files = key;
  // Old files and forms go at once: the body shows the spinner instead of settings that belong to
  // another variant.
  state.files.reset();
  state.env_files.clear();
  // Captures copies, since the job runs outside the frame and may outlast the entry and the
  // dialog's state. Forms are prepared inside the job, and only after a successful download; an
  // error passes through `map` untouched.
  state.files_job = spawn(app.worker->gui, [repo = app.worker->repo, paths = app.paths,
                                            id = entry.id, version = key.version, variant] {
    return package_files_job(repo, paths, id, version, variant)
        .map([&](std::vector<DownloadedFile> files) {
          return prepare_files(std::move(files), variant, docker_folder(paths.dir, id));
        });
  });
}

// Leaves 60 points on either side within the limits: a display 800 wide gives 680, one of 1280
// gives the maximum of 800, one of 600 the minimum of 560.
float package_dialog_width(float display_width) {
  return dp::clamp_to(display_width - 120, 560, 800);
}

// The 250 points are left to what stands around the scrolled body, such as header and footer. A
// display 720 high gives 470, one of 1080 gives 640, one of 400 gives 240.
float package_body_max_height(float display_height) {
  return dp::clamp_to(display_height - 250, 240, 640);
}

}  // namespace

// Running counts, so that a row's position needs no walk over the rows before it. For variables
// with help, without, with help the list is 0, 1, 1, 2. It has one entry more than there are
// variables, the last being the total; without variables it is a single 0.
EnvFormRows env_form_rows(const std::vector<EnvVariable>& variables) {
  EnvFormRows rows;
  rows.help_lines_before.reserve(variables.size() + 1);
  std::uint32_t helps = 0;
  rows.help_lines_before.push_back(0);
  for (const EnvVariable& var : variables) {
    if (!var.help.empty()) ++helps;
    rows.help_lines_before.push_back(helps);
    rows.any_secret |= var.kind == EnvKind::Secret;
    rows.any_optional |= var.optional;
  }
  return rows;
}

PreparedFiles prepare_files(std::vector<DownloadedFile> files, const DockerVariant& variant,
                            const std::filesystem::path& local_folder) {
  PreparedFiles prepared;
  // The variant's list sets the order of the forms. A listed name missing from the download is
  // skipped without an error.
  for (const std::string& name : variant.env_files) {
    auto file = std::find_if(files.begin(), files.end(),
                             [&](const DownloadedFile& f) { return f.name == name; });
    if (file == files.end()) continue;
    EnvFileForm form;
    form.name = name;
    form.template_text = downloaded_text(file->bytes);
    form.variables = read_env_template(form.template_text);
    const std::map<std::string, std::string> existing =
        existing_env_values(join_relative_path(local_folder, name));
    for (const EnvVariable& var : form.variables) {
      std::string value;
      // What stands on this PC comes first, even when it is empty: a secret deliberately left
      // blank there is neither refilled nor counted as generated.
      if (auto it = existing.find(var.key); it != existing.end()) {
        value = it->second;
      } else if (var.optional) {
        // The default is not copied into the field; env_variable_row shows it in grey instead.
        value.clear();
      } else if (var.kind == EnvKind::Secret && trim_unicode(var.value).empty()) {
        // A value of blanks alone counts as empty too. If no random value can be made, the field
        // stays empty and the note about filled passwords is not caused by it.
        if (Result<std::string> secret = random_secret(kSecretLength)) {
          value = std::move(*secret);
          prepared.passwords_generated = true;
        }
      } else {
        value = var.value;
      }
      form.values[var.key] = std::move(value);
    }
    // Counted here, on the job's thread, so that the first frame with the form need not go through
    // all its variables.
    form.rows = env_form_rows(form.variables);
    prepared.env_files.push_back(std::move(form));
  }
  // Last, because the loop above still reads the files' bytes through iterators into this list.
  prepared.files = std::move(files);
  return prepared;
}

void apply_files_result(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                        FilesJobResult result) {
  // Stays null when the job failed or the release or variant can't be found now; the dialog's
  // forms are then left as they are.
  const DockerVariant* variant = nullptr;
  std::optional<DockerRelease> release;
  if (result && state.release) {
    release = docker_release_for_version(app, entry, *state.release);
    if (release) variant = find_variant(*release, state.variant);
  }
  if (variant) {
    // The forms were built for the variant the files were asked for, which
    // is the chosen one; taken by the names it lists, in its order.
    state.env_files.clear();
    state.passwords_generated = result->passwords_generated;
    for (const std::string& name : variant->env_files) {
      auto form = std::find_if(result->env_files.begin(), result->env_files.end(),
                               [&](const EnvFileForm& f) { return f.name == name; });
      // Moved and not copied, which keeps the cost in the frame independent of the template's
      // length.
      if (form != result->env_files.end()) state.env_files.push_back(std::move(*form));
    }
  }
  // Set in every case, success or error: this is what ends the spinner in package_dialog_body.
  if (result)
    state.files = FilesResult(std::move(result->files));
  else
    state.files = FilesResult(tl::unexpected(std::move(result.error())));
}

// The channel is reduced to beta or not, the only distinction the version row and the filter below
// need.
std::vector<VersionEntry> release_versions(const ReleaseIndex& releases) {
  std::vector<VersionEntry> out;
  for (const ReleaseInfo& r : releases.releases)
    if (!r.yanked) out.push_back({r.version, r.channel == Channel::Beta});
  return out;
}

std::vector<VersionEntry> version_choices(const std::vector<VersionEntry>& entries) {
  std::vector<VersionEntry> out;
  for (const VersionEntry& e : entries)
    if (!e.beta) out.push_back(e);
  return out;
}

std::vector<VersionEntry> offered_version_list(const LauncherApp& app, const AppEntry& entry) {
  // While the release list is not loaded, or failed to load, the versions the channels point to
  // are offered, so the combo is not empty during the wait.
  std::vector<VersionEntry> list;
  auto loaded = app.releases.find(entry.id);
  if (loaded != app.releases.end() && loaded->second) {
    list = release_versions(*loaded->second);
  } else {
    for (const auto& [channel, pointer] : entry.channels)
      list.push_back({pointer.version, channel == Channel::Beta});
  }
  // Users without the beta setting get stable versions only: 1.3.0 beta, 1.2.0 and 1.1.0 become
  // 1.2.0 and 1.1.0. An app that has nothing but betas keeps its whole list, since otherwise there
  // would be nothing to choose.
  if (!wants_beta(app.settings, entry.id)) {
    std::vector<VersionEntry> stable = version_choices(list);
    if (!stable.empty()) list = std::move(stable);
  }
  // Must come before `unique`, which removes only neighbouring duplicates. Two channels may point
  // to the same version, say 1.4.0, which is then offered once.
  sort_versions_desc(list, [](const VersionEntry& e) -> const Version& { return e.version; });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const VersionEntry& a, const VersionEntry& b) {
                           return a.version == b.version;
                         }),
             list.end());
  return list;
}

bool offered_versions(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state) {
  return version_row(entry, state, offered_version_list(app, entry));
}

void package_dialog_body(const LauncherApp& app, const AppEntry& entry, PackageDialogState& state,
                         std::vector<UiAction>& actions) {
  const Palette& p = palette();
  const bool german = is_german();
  caption(tr("Version and variant"));
  // Clearing the key makes request_files further down fetch the files for the new version in this
  // same frame.
  if (offered_versions(app, entry, state)) state.requested_files.reset();

  const std::optional<DockerRelease> release =
      state.release ? docker_release_for_version(app, entry, *state.release) : std::nullopt;
  if (!release) {
    muted_label(tr("Loading the release…"));
    return;
  }
  // Written back in each frame, because a new version may lack the variant chosen before;
  // apply_files_result and the sections then find a variant that exists.
  state.variant = effective_variant(*release, state.variant);
  const bool several = release->variants.size() > 1;
  if (several) variant_row(entry, state, release->variants);
  const DockerVariant* found = find_variant(*release, state.variant);
  // A release whose Docker part lists no variant has nothing to set up.
  if (!found) return;
  const DockerVariant variant = *found;
  if (const std::string description = variant_description(variant, german); !description.empty())
    muted_label(description);
  if (several) {
    const PackageLocal* saved = nullptr;
    if (auto it = app.settings.packages.find(entry.id); it != app.settings.packages.end())
      saved = &it->second;
    // Null when nothing was saved or the saved variant is not in this release; the general hint
    // then stands in place of the warning.
    const DockerVariant* last = saved ? find_variant(*release, saved->variant) : nullptr;
    if (last && last->id != variant.id)
      warning_label(tr_fmt(
          "Set up last: {}. Switching replaces it – on a server use the setup command, it writes "
          "the settings of this variant.",
          variant_display_name(*last, german)));
    else
      muted_label(
          tr("Only one variant runs at a time: starting one removes the containers of the other – "
             "volumes and files stay."));
  }

  // Before the test of state.files: after a change it empties them, so the frame goes to the
  // spinner and never pairs the old forms with the new variant.
  request_files(app, entry, state, variant);
  if (!state.files) {
    dp::spinner_in(16, ACCENT);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    dp::label(tr("Loading the files…"), body_font(12.5f), p.muted_text);
    return;
  }
  // The outer optional says whether the job is done, the inner result whether it succeeded.
  if (!*state.files) {
    error_label(state.files->error());
    // Only forgets the request; the next frame's request_files sees no matching key, drops the
    // error and starts the download again.
    if (button(tr("Try again"), ButtonStyle::plain()).clicked) state.requested_files.reset();
    return;
  }

  if (std::optional<std::string> notes = release_notes_text(app, entry.id, *state.release)) {
    ImGui::Dummy(ImVec2(0, 6));
    wrapped_label(*notes, body_font(12.5f), p.body_text);
  }
  // Drawn before the sections, so that they work with the values as edited in this frame.
  settings_form(state);
  server_section(app, entry, state, variant, actions);
  portainer_section(app, entry, state, variant, actions);
  version_in_use_section(app, entry, state, actions);
}

bool package_dialog(const LauncherApp& app, ViewCache& cache, PackageDialogState& state,
                    std::vector<UiAction>& actions) {
  // Without a catalog, or once the app is gone from it or has another kind, the dialog closes
  // before any job result is taken.
  if (!app.catalog) return false;
  const AppEntry* found = find_package_app(*app.catalog, state.app_id);
  if (!found || found->kind != state.kind) return false;
  // A copy: the frame's actions may replace the catalog after drawing.
  const AppEntry entry = *found;
  // Needs the entry and must come before drawing. Saved choices and toasts land in `actions` ahead
  // of those the user's clicks add below.
  take_job_results(app, entry, state, actions);

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  set_dialog_width(package_dialog_width(display.x));
  package_dialog_header(app, cache, entry);
  ImGui::Dummy(ImVec2(0, 10));
  // Only the body scrolls; header and footer stand outside this area and stay in view.
  dialog_scroll_area("##kvx-package-body", package_body_max_height(display.y),
                     [&] { package_panel_body(app, cache, entry, state, actions); });

  return package_footer(entry, actions);
}

bool draw_package_dialog(PackageDialog& dialog, const LauncherApp& app, ViewCache& cache,
                         std::vector<UiAction>& actions) {
  // A dialog without state has nothing to show and reports itself closed.
  return dialog.state && package_dialog(app, cache, *dialog.state, actions);
}

}  // namespace kvx
