// The release-notes dialog of a Windows program: every release of its
// release list in file order, withdrawn ones included, each with its
// channel, date and notes. Also the pieces the version choice and the
// details dialog share: the state of an app's release list and the notes of
// one release in the language in use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/src/releases.hpp"
#include "ui/src/theme.hpp"

namespace kvx {

struct LauncherApp;

// An app's release list as the window holds it: not arrived yet (or not
// asked for), failed with a text, or loaded.
struct ReleaseListView {
  enum class State { Loading, Failed, Loaded };
  State state = State::Loading;
  const std::string* error = nullptr;   // Failed
  const ReleaseIndex* index = nullptr;  // Loaded
};
ReleaseListView release_list_view(const LauncherApp& app, std::string_view app_id);

// "Stable" in green or "Beta" in amber: the same words in both languages.
struct ChannelPill {
  std::string_view text{};
  Color color{};
};
ChannelPill channel_pill(Channel channel);

// A release's notes in the language in use (trimmed; the other language's
// when the own is empty), or "No notes." when both are empty.
std::string release_notes_or_none(const ReleaseInfo& release, bool german);

// One release of the release-notes dialog.
struct ReleaseNoteRow {
  std::string version{};  // "v1.2.0"
  ChannelPill channel{};
  bool withdrawn = false;
  std::string date{};
  std::string notes{};
};
std::vector<ReleaseNoteRow> release_note_rows(const ReleaseIndex& index, bool german);

}  // namespace kvx
