#include "launcher/src/dialogs/document_dialog.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/src/utf8.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "ui/src/markdown.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace dp = dialog_parts;

float document_width(float window_width) {
  return dp::clamp_to(window_width - 140, 420, 860);
}

float document_height(float window_height) {
  return dp::clamp_to(window_height - 260, 200, 640);
}

std::vector<std::pair<size_t, size_t>> wrap_rows(std::string_view text, size_t columns) {
  columns = std::max<size_t>(columns, 1);
  std::vector<std::pair<size_t, size_t>> rows;
  size_t line_start = 0;
  while (line_start <= text.size()) {
    size_t line_end = text.find('\n', line_start);
    const bool last = line_end == std::string_view::npos;
    if (last) line_end = text.size();
    size_t end = line_end;
    if (!last && end > line_start && text[end - 1] == '\r') --end;
    size_t start = line_start;
    for (;;) {
      // The byte after `columns` characters from `start`, or the line's end.
      size_t cut = start;
      size_t count = 0;
      while (cut < end && count < columns) {
        cut += std::max<size_t>(1, utf8_sequence_length(text, cut));
        ++count;
      }
      cut = std::min(cut, end);
      if (cut >= end) {
        rows.emplace_back(start, end - start);
        break;
      }
      // Break after the last blank that fits, when there is one.
      const size_t blank = text.substr(start, cut - start + 1).find_last_of(' ');
      if (blank != std::string_view::npos && blank > 0) {
        rows.emplace_back(start, blank);
        start += blank + 1;
      } else {
        rows.emplace_back(start, cut - start);
        start = cut;
      }
    }
    if (last) break;
    line_start = line_end + 1;
  }
  // A final line break ends the last line; it starts no empty row.
  if (!text.empty() && text.back() == '\n' && rows.size() > 1 && rows.back().second == 0)
    rows.pop_back();
  return rows;
}

namespace {

// Names a document's text in the Markdown cache without hashing all of it
// in every frame: its title, size and a sample of its bytes.
std::string markdown_key(const DocumentDialog& document) {
  std::uint64_t hash = 1469598103934665603ull;
  const std::string& t = document.text;
  const size_t step = std::max<size_t>(1, t.size() / 4096);
  for (size_t i = 0; i < t.size(); i += step)
    hash = (hash ^ static_cast<unsigned char>(t[i])) * 1099511628211ull;
  return "document\n" + document.title + "\n" + std::to_string(t.size()) + "\n" +
         std::to_string(hash);
}

void plain_text_view(DocumentDialog& document) {
  const FontRef font = mono_font(12.5f);
  ScopedFont scoped(font);
  const float advance = std::max(1.0f, ImGui::CalcTextSize("M").x);
  const auto columns =
      static_cast<size_t>(std::max(1.0f, std::floor(ImGui::GetContentRegionAvail().x / advance)));
  if (columns != document.rows_columns || (document.rows.empty() && !document.text.empty())) {
    document.rows = wrap_rows(document.text, columns);
    document.rows_columns = columns;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(palette().body_text));
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(document.rows.size()), ImGui::GetTextLineHeightWithSpacing());
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const auto [offset, length] = document.rows[static_cast<size_t>(i)];
      const char* begin = document.text.data() + offset;
      ImGui::TextUnformatted(begin, begin + length);
    }
  clipper.End();
  ImGui::PopStyleColor();
}

}  // namespace

bool document_dialog(ViewCache& cache, DocumentDialog& document, std::vector<UiAction>& actions) {
  const ImVec2 window = ImGui::GetIO().DisplaySize;
  const float width = document_width(window.x);
  dp::fix_content_width(width);
  dialog_title(document.title);

  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + 16, start.y + 16));
  dp::bounded_scroll_area("##kvx-document", width - 32, document_height(window.y), [&] {
    if (document.markdown) {
      // Parsed and laid out on another thread: a long document never holds
      // the window up. Links open as every link of the window does.
      const auto shown =
          markdown_view_in_background(cache.markdown_cache, markdown_key(document), document.text,
                                      ImGui::GetContentRegionAvail().x, width - 60);
      if (!shown) {
        ImGui::Dummy(ImVec2(0, 12));
        dp::centered_label(tr("Loading the document…"), body_font(14), palette().muted_text);
        ImGui::Dummy(ImVec2(0, 12));
      } else if (*shown) {
        actions.push_back(UiAction{UiAction::OpenUrl{**shown}});
      }
    } else {
      plain_text_view(document);
    }
  });
  const float bottom = ImGui::GetItemRectMax().y + 16;
  // The child's own draw list is drawn after this window's, so the frame
  // painted now lies under the text.
  ImGui::GetWindowDrawList()->AddRectFilled(start, ImVec2(start.x + width, bottom),
                                            to_imu32(palette().sunken), 6);
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  ImGui::Dummy(ImVec2(0, 0));

  bool open = true;
  dialog_footer([&](DialogFooter& row) {
    if (row.button(tr("Close"), ButtonStyle::plain()).clicked) open = false;
    if (row.button(tr("Copy text"), ButtonStyle::plain()).clicked)
      ImGui::SetClipboardText(document.text.c_str());
  });
  return open;
}

bool draw_document_dialog(DocumentDialog& dialog, const LauncherApp&, ViewCache& cache,
                          std::vector<UiAction>& actions) {
  return document_dialog(cache, dialog, actions);
}

}  // namespace kvx
