/*
 * Sorts catalog records into document kinds and app lists, and turns the bytes of a catalog into a
 * Catalog. The records with a field table in the header are read from that table; a version source
 * needs the hand-written codec at the end, because which member it must have depends on its
 * "type". That codec walks the object once, keeps the place of each other member, and goes back
 * for the one it needs. The functions before it are lookups that keep no state.
 */
#include "core/src/catalog.hpp"

#include "base/src/utf8.hpp"

namespace kvx {

std::optional<DocKind> document_kind_of(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return std::nullopt;
  // Only the last ending counts: in "a.tar.pdf" the last '.' is at 5, so the text from 6 on,
  // "pdf", decides.
  std::string ext = ascii_lower(file_name.substr(dot + 1));
  if (ext == "pdf") return DocKind::Pdf;
  if (ext == "md" || ext == "markdown") return DocKind::Markdown;
  if (ext == "txt") return DocKind::Text;
  return std::nullopt;
}

std::optional<DocKind> document_kind(const AppDoc& doc) {
  // A file with an ending that is not known gives none too, so an empty result does not prove that
  // the file and the link are both missing.
  if (doc.file && !doc.url) return document_kind_of(doc.file->name);
  if (doc.url && !doc.file) return DocKind::Link;
  return std::nullopt;
}

AppList app_list_of(const AppEntry& app) {
  switch (app.kind) {
    case AppKind::App:
    case AppKind::Launcher:
      return AppList::Apps;
    case AppKind::Docker:
    case AppKind::Pypi:
      return AppList::Packages;
    case AppKind::Android:
      return AppList::Android;
    case AppKind::Play:
      // The one kind whose list depends on more than the kind: adding or removing the Android
      // settings moves the entry to the other list.
      return app.android ? AppList::Play : AppList::Upcoming;
  }
  // Each enumerator returns above, so only a value outside the enum gets here.
  return AppList::Apps;
}

// The result refers into `catalog`, so it must not outlive it; do not pass a temporary.
const std::vector<AppEntry>& catalog_list(const Catalog& catalog, AppList list) {
  switch (list) {
    case AppList::Apps:
      return catalog.apps;
    case AppList::Packages:
      return catalog.packages;
    case AppList::Android:
      return catalog.android;
    case AppList::Play:
      return catalog.play;
    case AppList::Upcoming:
      return catalog.upcoming;
  }
  return catalog.apps;
}

std::string_view app_list_name(AppList list) {
  switch (list) {
    case AppList::Apps:
      return "apps";
    case AppList::Packages:
      return "packages";
    case AppList::Android:
      return "android";
    case AppList::Play:
      return "play";
    case AppList::Upcoming:
      return "upcoming";
  }
  return {};
}

std::string_view app_kind_name(AppKind kind) {
  return json::enum_text(kind);
}

Result<Catalog> read_catalog(std::string_view bytes) {
  return json::read<Catalog>(bytes);
}

}  // namespace kvx

namespace kvx::json {
namespace {

enum class SourceKind { Json, Text, Regex, Header };

// The order here is also the order in which the accepted names go into the message for an unknown
// tag.
constexpr std::array<std::pair<std::string_view, SourceKind>, 4> kSourceKinds = {
    {{"json", SourceKind::Json},
     {"text", SourceKind::Text},
     {"regex", SourceKind::Regex},
     {"header", SourceKind::Header}}};

// A member kept aside until the tag is known: its key and where its value
// starts, so that it can be read later at its true place.
struct KeptMember {
  std::string key;
  // Offset in the reader's input of the value's first character, behind any white space.
  size_t value_at;
};

// Reads the kind's one member from the members kept aside: exactly one
// occurrence, a JSON text.
std::string read_kind_member(Reader& r, const std::vector<KeptMember>& kept, std::string_view key,
                             size_t end) {
  const KeptMember* found = nullptr;
  for (const KeptMember& m : kept) {
    if (m.key != key) continue;
    // The error points at the later of the two values. Members with other keys are passed over
    // without an error.
    if (found) r.fail_at(m.value_at, "duplicate field `" + std::string(key) + "`");
    found = &m;
  }
  // There is no value to point at, so the error stands at the object's end. `found` is
  // dereferenced next, which relies on this call not returning.
  if (!found) r.fail_at(end, "missing field `" + std::string(key) + "`");
  Reader value(r.input(), found->value_at);
  return value.read_string();
}

}  // namespace

// For {"field":"a.b","type":"json"} the member "field" is kept with offset 9, then the tag selects
// Json, and the text is read from offset 9 to give Json{"a.b"}.
void Codec<VersionSource>::read(Reader& r, VersionSource& out) {
  r.begin_object("internally tagged enum VersionSource");
  std::optional<SourceKind> kind;
  std::vector<KeptMember> kept;
  bool first = true;
  std::string_view key;
  std::string scratch;
  while (r.next_key(first, key, scratch)) {
    if (key == "type") {
      if (kind) r.fail("duplicate field `type`");
      r.skip_ws();
      // Taken after the white space and before the read, so that an unknown tag is reported where
      // its text begins.
      const size_t at = r.position();
      std::string text = r.read_string("a string naming one of the values");
      for (const auto& [name, value] : kSourceKinds)
        if (name == text) kind = value;
      if (!kind) {
        std::vector<std::string_view> accepted;
        for (const auto& k : kSourceKinds) accepted.push_back(k.first);
        r.fail_at(at, unknown_variant_message(text, accepted));
      }
    } else {
      // The key may point into `scratch` or the input; keep a copy.
      std::string name(key);
      r.skip_ws();
      const size_t at = r.position();
      // The value is passed over whatever its type; that it is a string is required only if the
      // kind asks for this member.
      r.skip_value();
      kept.push_back({std::move(name), at});
    }
  }
  const size_t end = r.position();
  // Checked only after the loop, since the tag may be the last member.
  if (!kind) r.fail("missing field `type`");
  switch (*kind) {
    case SourceKind::Json:
      out.value = VersionSource::Json{read_kind_member(r, kept, "field", end)};
      break;
    case SourceKind::Text:
      // This kind has no member of its own, so whatever was kept is ignored.
      out.value = VersionSource::Text{};
      break;
    case SourceKind::Regex:
      out.value = VersionSource::Regex{read_kind_member(r, kept, "pattern", end)};
      break;
    case SourceKind::Header:
      out.value = VersionSource::Header{read_kind_member(r, kept, "name", end)};
      break;
  }
}

}  // namespace kvx::json
