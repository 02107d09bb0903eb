#include "ui/src/markdown.hpp"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

#include <imgui.h>
#include <md4c.h>

#include "base/src/threads.hpp"
#include "base/src/utf8.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

// ---- Parsing ------------------------------------------------------------------

bool is_web_address(std::string_view address) {
  auto starts_with_ci = [&](std::string_view prefix) {
    if (address.size() <= prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (!starts_with_ci("http://") && !starts_with_ci("https://")) return false;
  return std::none_of(address.begin(), address.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

namespace {

// The character of an HTML entity; the entity as written when unknown.
std::string decode_entity(std::string_view entity) {
  if (entity == "&amp;") return "&";
  if (entity == "&lt;") return "<";
  if (entity == "&gt;") return ">";
  if (entity == "&quot;") return "\"";
  if (entity == "&apos;") return "'";
  if (entity == "&nbsp;") return "\xC2\xA0";
  if (entity.size() > 3 && entity[1] == '#' && entity.back() == ';') {
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
    if (digits.empty() || digits.size() > 7) return std::string(entity);
    char* end = nullptr;
    const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    if (*end != '\0' || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return "\xEF\xBF\xBD";
    std::string out;
    append_utf8(out, static_cast<char32_t>(cp));
    return out;
  }
  return std::string(entity);
}

// The description shown for a picture without one that cannot be shown:
// its address, cut so that a long address used often adds little text.
std::string shown_address(std::string_view address) {
  constexpr size_t kMax = 200;
  if (address.size() <= kMax) return std::string(address);
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(address[cut]) & 0xC0) == 0x80) --cut;
  return std::string(address.substr(0, cut)) + "…";
}

// The addresses of a text, each kept once. md4c hands a reference's
// address as a pointer into the text unless it had to unescape it, so the
// pointer finds an address used again without reading it again; unescaped
// copies are found by their content (md4c read them just as long anyway).
struct AddressIndex {
  const char* text_begin = nullptr;
  const char* text_end = nullptr;
  size_t cap = 0;
  std::map<std::pair<const char*, size_t>, int> by_place;
  std::unordered_map<std::string, int> by_content;

  // The address's index in `list`; -1 when it is no web address or the
  // list is full.
  int intern(const MD_ATTRIBUTE& attribute, std::vector<std::string>& list) {
    const std::string_view address(attribute.text, attribute.size);
    const bool in_text =
        attribute.text >= text_begin && attribute.text + attribute.size <= text_end;
    if (in_text) {
      if (auto it = by_place.find({attribute.text, attribute.size}); it != by_place.end())
        return it->second;
    }
    int index = -1;
    if (auto it = by_content.find(std::string(address)); it != by_content.end()) {
      index = it->second;
    } else if (is_web_address(address) && list.size() < cap) {
      index = static_cast<int>(list.size());
      list.emplace_back(address);
      by_content.emplace(address, index);
    } else if (!is_web_address(address)) {
      by_content.emplace(address, -1);
    }
    if (in_text) by_place.emplace(std::pair{attribute.text, attribute.size}, index);
    return index;
  }
};

// The texts the parser writes itself (decoded entities, lines joined with a
// space, list numbers, picture descriptions), in chunks that never move, so
// that a view of one stays valid while more are added. The text added last
// grows in place, as a run gathers the pieces md4c hands over.
class TextStore {
 public:
  std::string_view add(std::string_view text) { return append({}, text); }
  // `text` followed by `more`: grown in place when `text` is the last text
  // added, else copied.
  std::string_view append(std::string_view text, std::string_view more) {
    const size_t need = text.size() + more.size();
    if (need == 0) return {};
    if (!chunks_.empty()) {
      Chunk& c = chunks_.back();
      const bool last = !text.empty() &&
                        std::less_equal<const char*>()(c.data.get(), text.data()) &&
                        text.data() + text.size() == c.data.get() + c.size;
      if (last && c.capacity - c.size >= more.size()) {
        if (!more.empty()) std::memcpy(c.data.get() + c.size, more.data(), more.size());
        c.size += more.size();
        return {text.data(), need};
      }
      if (last) c.size -= text.size();  // it moves on to a chunk with room to grow
    }
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().size < need) {
      // Twice what is needed, so that a long text that keeps growing is
      // copied a bounded number of times per byte.
      const size_t capacity = std::max(kChunk, 2 * need);
      chunks_.push_back(Chunk{std::unique_ptr<char[]>(new char[capacity]), 0, capacity});
    }
    Chunk& c = chunks_.back();
    char* at = c.data.get() + c.size;
    if (!text.empty()) std::memmove(at, text.data(), text.size());
    if (!more.empty()) std::memcpy(at + text.size(), more.data(), more.size());
    c.size += need;
    return {at, need};
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  struct Chunk {
    std::unique_ptr<char[]> data;
    size_t size = 0, capacity = 0;
  };
  std::vector<Chunk> chunks_;
};

// What the texts and runs of a document point into.
struct DocumentStorage {
  std::string source;  // the text parsed
  TextStore written;
  std::vector<MarkdownRun> runs;  // of every block, block after block
};

// The parser's state while md4c walks a text.
struct Builder {
  struct List {
    bool ordered = false;
    unsigned next = 1;
  };
  MarkdownDocument doc;
  DocumentStorage* storage = nullptr;
  size_t open_runs = 0;            // where the open block's runs begin in storage->runs
  std::vector<size_t> run_begins;  // where each block's runs begin, by block
  AddressIndex link_index;
  AddressIndex picture_index;
  std::vector<List> lists;
  int quote_depth = 0;
  std::string_view pending_marker;  // of the list item whose first block is to come
  std::optional<MarkdownBlock> open;
  std::uint8_t style = 0;
  std::vector<int> links;  // open link spans: their index or -1 for a plain one
  int image_depth = 0;
  int image_picture = -1;      // the picture's index; -1: shown as text
  std::string image_fallback;  // its address as shown when it has no description
  std::string image_alt;
  size_t pictures_before_image = 0;

  // md4c reads a link's or picture's address and title again at every use,
  // so a long reference definition used thousands of times costs the
  // product of both. What it has read is counted against a budget that
  // grows with the text; when it runs out md4c is stopped and the rest of
  // the text is shown as plain text.
  std::string_view source;
  std::uint64_t address_bytes = 0;
  std::uint64_t address_budget = 0;
  bool stopped = false;
  const char* last_text_end = nullptr;     // after the last text taken from the source
  const char* block_first_text = nullptr;  // the open block's first text from the source

  bool in_source(const char* p) const {
    return p >= source.data() && p <= source.data() + source.size();
  }
  bool in_source(std::string_view text) const {
    const std::less_equal<const char*> le;
    return le(source.data(), text.data()) &&
           le(text.data() + text.size(), source.data() + source.size());
  }
  // `piece` as a text of the document: where it lies in the source, else
  // written to the store.
  std::string_view keep(std::string_view piece) {
    return in_source(piece) ? piece : storage->written.add(piece);
  }
  // `text` followed by `more`. Pieces that follow each other in the source
  // (or whose bytes are the source's next ones) stay a view of it.
  std::string_view append(std::string_view text, std::string_view more) {
    if (more.empty()) return text;
    if (text.empty()) return keep(more);
    if (in_source(text)) {
      const char* end = text.data() + text.size();
      if (static_cast<size_t>(source.data() + source.size() - end) >= more.size() &&
          std::memcmp(end, more.data(), more.size()) == 0)
        return {text.data(), text.size() + more.size()};
    }
    return storage->written.append(text, more);
  }
  // After md4c was stopped: the text from where it stopped, as plain
  // paragraphs split at blank lines. Inside a block that already shows
  // text, the rest of that block goes on in it; otherwise the rest starts
  // with the line after the last text shown.
  void rest_as_text() {
    if (image_depth > 0 && doc.pictures.size() > pictures_before_image)
      doc.pictures.resize(pictures_before_image);  // the picture being read is not shown
    image_depth = 0;
    image_picture = -1;
    image_alt.clear();
    links.clear();
    style = 0;
    const char* begin = source.data();
    const char* end = source.data() + source.size();
    const char* from = last_text_end != nullptr ? last_text_end : begin;
    const bool go_on = open && block_first_text != nullptr &&
                       (open->kind == MarkdownBlock::Kind::Paragraph ||
                        open->kind == MarkdownBlock::Kind::Heading);
    if (!go_on) {
      close();
      if (from != begin && from[-1] != '\n') {
        from = std::find(from, end, '\n');
        if (from != end) ++from;
      }
    }
    // The rest stands outside every list and quote.
    lists.clear();
    quote_depth = 0;
    pending_marker = {};
    std::string_view rest(from, static_cast<size_t>(end - from));
    bool first = true;
    while (!rest.empty()) {
      if (!(first && go_on)) {
        const size_t start = rest.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
      }
      // One paragraph: up to a line of nothing but blanks.
      size_t pos = 0, cut = rest.size(), next = rest.size();
      while (pos < rest.size()) {
        size_t eol = rest.find('\n', pos);
        if (eol == std::string_view::npos) break;
        const size_t line = eol + 1;
        size_t after = rest.find('\n', line);
        if (after == std::string_view::npos) after = rest.size();
        const std::string_view following = rest.substr(line, after - line);
        if (following.find_first_not_of(" \t\r") == std::string_view::npos) {
          cut = eol;
          next = std::min(after + 1, rest.size());
          break;
        }
        pos = line;
      }
      const std::string_view paragraph_text = rest.substr(0, cut);
      if (!(first && go_on)) {
        close();
        open_block(MarkdownBlock::Kind::Paragraph);
      }
      first = false;
      if (paragraph_text.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos) {
        add_text(paragraph_text);
      } else {
        std::string text(paragraph_text);
        for (char& c : text)
          if (c == '\r' || c == '\0') c = ' ';
        add_text(text);
      }
      close();
      rest.remove_prefix(next);
    }
  }
  // Counts what md4c has read for one use; false when that is over budget.
  bool read_attributes(const MD_ATTRIBUTE& address, const MD_ATTRIBUTE& title) {
    address_bytes += address.size + title.size;
    if (address_bytes <= address_budget) return true;
    stopped = true;
    return false;
  }

  MarkdownBlock fresh(MarkdownBlock::Kind kind) {
    MarkdownBlock b;
    b.kind = kind;
    b.list_depth = static_cast<int>(lists.size());
    b.quote_depth = quote_depth;
    b.marker = pending_marker;
    pending_marker = {};
    return b;
  }
  // The block that text goes into until it is closed.
  void open_block(MarkdownBlock::Kind kind) {
    open = fresh(kind);
    open_runs = storage->runs.size();
  }
  // A finished block, whose runs are those from `runs_begin` on.
  void push_block(const MarkdownBlock& block, size_t runs_begin) {
    doc.blocks.push_back(block);
    run_begins.push_back(runs_begin);
  }
  void close() {
    if (!open) return;
    std::vector<MarkdownRun>& runs = storage->runs;
    const bool empty = open->kind == MarkdownBlock::Kind::Paragraph &&
                       std::all_of(runs.begin() + static_cast<std::ptrdiff_t>(open_runs),
                                   runs.end(), [](const MarkdownRun& r) { return r.text.empty(); });
    if (!empty || !open->marker.empty()) {
      push_block(*open, open_runs);
    } else {
      runs.resize(open_runs);
    }
    open.reset();
    block_first_text = nullptr;
  }
  // Once the text is parsed: each block's runs, now that they move no more.
  void finish() {
    close();
    const std::vector<MarkdownRun>& runs = storage->runs;
    for (size_t i = 0; i < doc.blocks.size(); ++i) {
      const size_t end = i + 1 < doc.blocks.size() ? run_begins[i + 1] : runs.size();
      doc.blocks[i].runs =
          std::span<const MarkdownRun>(runs.data() + run_begins[i], end - run_begins[i]);
    }
  }
  // The paragraph that inline text goes into: tight list items have none
  // of their own, and text after a picture starts a new one.
  MarkdownBlock& paragraph() {
    if (!open) open_block(MarkdownBlock::Kind::Paragraph);
    return *open;
  }
  int current_link() const { return links.empty() ? -1 : links.back(); }
  void add_text(std::string_view text) {
    if (image_depth > 0) {
      image_alt += text;
      return;
    }
    MarkdownBlock& b = paragraph();
    if (b.kind == MarkdownBlock::Kind::Code) {
      b.code = append(b.code, text);
      return;
    }
    const int link = current_link();
    std::vector<MarkdownRun>& runs = storage->runs;
    if (runs.size() > open_runs && runs.back().style == style && runs.back().link == link &&
        !runs.back().line_break) {
      runs.back().text = append(runs.back().text, text);
    } else {
      runs.push_back(MarkdownRun{keep(text), style, false, link});
    }
  }
};

int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& b = *static_cast<Builder*>(user);
  switch (type) {
    case MD_BLOCK_QUOTE:
      b.close();
      ++b.quote_depth;
      break;
    case MD_BLOCK_UL:
      b.close();
      b.lists.push_back({false, 1});
      break;
    case MD_BLOCK_OL:
      b.close();
      b.lists.push_back({true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start});
      break;
    case MD_BLOCK_LI:
      b.close();
      if (!b.lists.empty()) {
        Builder::List& list = b.lists.back();
        b.pending_marker = list.ordered ? b.storage->written.add(std::to_string(list.next++) + ".")
                                        : std::string_view("•");
      }
      break;
    case MD_BLOCK_HR:
      b.close();
      b.push_block(b.fresh(MarkdownBlock::Kind::Rule), b.storage->runs.size());
      break;
    case MD_BLOCK_H:
      b.close();
      b.open_block(MarkdownBlock::Kind::Heading);
      b.open->heading_level =
          std::clamp(static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level), 1, 6);
      break;
    case MD_BLOCK_CODE:
    case MD_BLOCK_HTML:  // raw HTML is shown as it is written
      b.close();
      b.open_block(MarkdownBlock::Kind::Code);
      break;
    case MD_BLOCK_P:
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      b.close();
      b.open_block(MarkdownBlock::Kind::Paragraph);
      break;
    default:
      break;
  }
  return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
  auto& b = *static_cast<Builder*>(user);
  switch (type) {
    case MD_BLOCK_QUOTE:
      b.close();
      b.quote_depth = std::max(0, b.quote_depth - 1);
      break;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      b.close();
      if (!b.lists.empty()) b.lists.pop_back();
      break;
    case MD_BLOCK_LI:
      b.close();
      if (!b.pending_marker.empty()) {
        // An empty item still shows its marker.
        b.open_block(MarkdownBlock::Kind::Paragraph);
        b.close();
      }
      break;
    case MD_BLOCK_CODE:
    case MD_BLOCK_HTML:
      if (b.open && !b.open->code.empty() && b.open->code.back() == '\n')
        b.open->code.remove_suffix(1);
      b.close();
      break;
    case MD_BLOCK_H:
    case MD_BLOCK_P:
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      b.close();
      break;
    default:
      break;
  }
  return 0;
}

// What a callback returns to stop md4c: it goes on after a positive value.
constexpr int kStop = -1;

int enter_span(MD_SPANTYPE type, void* detail, void* user) {
  auto& b = *static_cast<Builder*>(user);
  switch (type) {
    case MD_SPAN_EM:
      b.style |= kMdItalic;
      break;
    case MD_SPAN_STRONG:
      b.style |= kMdBold;
      break;
    case MD_SPAN_CODE:
      b.style |= kMdCode;
      break;
    case MD_SPAN_DEL:
      b.style |= kMdStrike;
      break;
    case MD_SPAN_A: {
      const auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
      if (!b.read_attributes(a->href, a->title)) return kStop;
      b.links.push_back(b.link_index.intern(a->href, b.doc.links));
      break;
    }
    case MD_SPAN_IMG:
      if (!b.read_attributes(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src,
                             static_cast<MD_SPAN_IMG_DETAIL*>(detail)->title))
        return kStop;
      if (b.image_depth++ == 0) {
        const MD_ATTRIBUTE& src = static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src;
        b.pictures_before_image = b.doc.pictures.size();
        b.image_picture = b.picture_index.intern(src, b.doc.pictures);
        b.image_fallback =
            b.image_picture < 0 ? shown_address(std::string_view(src.text, src.size)) : "";
        b.image_alt.clear();
      }
      break;
    default:
      break;
  }
  return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
  auto& b = *static_cast<Builder*>(user);
  switch (type) {
    case MD_SPAN_EM:
      b.style &= static_cast<std::uint8_t>(~kMdItalic);
      break;
    case MD_SPAN_STRONG:
      b.style &= static_cast<std::uint8_t>(~kMdBold);
      break;
    case MD_SPAN_CODE:
      b.style &= static_cast<std::uint8_t>(~kMdCode);
      break;
    case MD_SPAN_DEL:
      b.style &= static_cast<std::uint8_t>(~kMdStrike);
      break;
    case MD_SPAN_A:
      if (!b.links.empty()) b.links.pop_back();
      break;
    case MD_SPAN_IMG:
      if (--b.image_depth > 0) break;
      b.image_depth = 0;
      if (b.image_picture >= 0) {
        // A picture stands on its own: the paragraph around it is cut.
        MarkdownBlock picture = b.fresh(MarkdownBlock::Kind::Picture);
        if (b.open) {
          picture.marker = {};
          picture.list_depth = b.open->list_depth;
          picture.quote_depth = b.open->quote_depth;
        }
        b.close();
        picture.picture = b.image_picture;
        picture.alt = b.storage->written.add(b.image_alt);
        b.push_block(picture, b.storage->runs.size());
      } else {
        // Not a web address (or one picture too many): its description as
        // plain text, never a file.
        const std::string alt = std::move(b.image_alt);
        b.add_text(alt.empty() ? b.image_fallback : alt);
      }
      b.image_picture = -1;
      b.image_fallback.clear();
      b.image_alt.clear();
      break;
    default:
      break;
  }
  return 0;
}

int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto& b = *static_cast<Builder*>(user);
  const std::string_view s(text, size);
  if (b.in_source(text) && b.in_source(text + size)) {
    if (b.block_first_text == nullptr) b.block_first_text = text;
    if (b.last_text_end == nullptr || text + size > b.last_text_end) b.last_text_end = text + size;
  }
  switch (type) {
    case MD_TEXT_NULLCHAR:
      b.add_text("\xEF\xBF\xBD");
      break;
    case MD_TEXT_BR:
      if (b.image_depth > 0) {
        b.add_text(" ");
      } else if (b.open && b.open->kind == MarkdownBlock::Kind::Code) {
        b.add_text("\n");
      } else {
        b.paragraph();
        b.storage->runs.push_back(MarkdownRun{{}, b.style, true, b.current_link()});
      }
      break;
    case MD_TEXT_SOFTBR:
      b.add_text(b.open && b.open->kind == MarkdownBlock::Kind::Code ? "\n" : " ");
      break;
    case MD_TEXT_ENTITY: {
      const std::string decoded = decode_entity(s);
      b.add_text(decoded == s ? s : std::string_view(decoded));
      break;
    }
    default:
      b.add_text(s);
      break;
  }
  return 0;
}

}  // namespace

MarkdownDocument parse_markdown(std::string text_in) {
  auto storage = std::make_shared<DocumentStorage>();
  storage->source = std::move(text_in);
  const std::string_view text = storage->source;
  Builder builder;
  builder.storage = storage.get();
  builder.link_index = {text.data(), text.data() + text.size(), kMarkdownMaxLinks, {}, {}};
  builder.picture_index = {text.data(), text.data() + text.size(), kMarkdownMaxPictures, {}, {}};
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_NOHTML | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = enter_span;
  parser.leave_span = leave_span;
  parser.text = on_text;
  // md4c takes sizes of 32 bits; a longer text is cut (no such text comes
  // from the repository, whose files are far smaller).
  const auto size = static_cast<MD_SIZE>(std::min<size_t>(text.size(), 0x7FFFFFFF));
  builder.source = text.substr(0, size);
  builder.address_budget =
      kMarkdownAddressBytesPerByte * std::uint64_t(size) + kMarkdownAddressBytes;
  md_parse(text.data(), size, &parser, &builder);
  if (builder.stopped) builder.rest_as_text();
  builder.finish();
  MarkdownDocument doc = std::move(builder.doc);
  doc.storage = std::move(storage);
  return doc;
}

// ---- Layout -------------------------------------------------------------------

namespace {

constexpr float kListIndent = 22;
constexpr float kQuoteIndent = 16;
constexpr float kBlockGap = 8;
constexpr float kCodePadding = 10;

FontFamily family_of(std::uint8_t style, FontFamily base) {
  if (style & kMdCode) return FontFamily::Mono;
  if (style & kMdBold) return FontFamily::Heading;
  return base;
}

float size_of(std::uint8_t style, float base) {
  return (style & kMdCode) ? base - 1.5f : base;
}

// The fonts a layout thread measures with; none on the UI thread, which
// owns the fonts and measures through the context.
thread_local FontReader* t_reader = nullptr;

float text_width(FontFamily family, float size, std::string_view text) {
  if (t_reader != nullptr) return t_reader->text_width(family, size, text);
  const FontRef f = family_font(family, size);
  if (!f.font || text.empty()) return 0;
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// Length in bytes of the UTF-8 character starting at s[i] (1 for bad bytes).
size_t char_length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::min(n, s.size() - i);
}

float shape_top(const MarkdownShape& s) {
  return s.kind == MarkdownShape::Kind::Disc ? s.min.y - s.max.x : s.min.y;
}
float shape_bottom(const MarkdownShape& s) {
  return s.kind == MarkdownShape::Kind::Disc ? s.min.y + s.max.x : s.max.y;
}
// A shape at most this high is drawn when its top is near the view.
constexpr float kLowShape = 512;
bool is_low_shape(const MarkdownShape& s) {
  return shape_bottom(s) - shape_top(s) <= kLowShape;
}

// Lays out inline runs as wrapped rows.
struct Flow {
  MarkdownLayout& out;
  float left = 0, right = 0;
  float y = 0;
  float line_height = 0;
  FontFamily base_family = FontFamily::Body;
  float base_size = 14;
  MarkdownColor base_color = MarkdownColor::Body;
  float x = 0;
  size_t line_start = 0;  // first fragment of the current row
  bool row_empty = true;

  void new_row() {
    y += line_height;
    x = left;
    line_start = out.fragments.size();
    row_empty = true;
  }
  const MarkdownRun* last_run = nullptr;  // the run of the last fragment placed
  void place(std::string_view text, float width, const MarkdownRun& run) {
    // Words of one run on one row, with nothing but spaces between them,
    // make one fragment (spaces are as wide drawn as laid out); code keeps
    // a background per word.
    if (&run == last_run && out.fragments.size() > line_start && !(run.style & kMdCode)) {
      MarkdownFragment& last = out.fragments.back();
      const char* end = last.text.data() + last.text.size();
      if (text.data() >= end && std::all_of(end, text.data(), [](char c) { return c == ' '; })) {
        last.text = std::string_view(
            last.text.data(), static_cast<size_t>(text.data() + text.size() - last.text.data()));
        last.width = x + width - last.pos.x;
        x += width;
        row_empty = false;
        return;
      }
    }
    last_run = &run;
    MarkdownFragment f;
    f.family = family_of(run.style, base_family);
    f.size = size_of(run.style, base_size);
    f.pos = ImVec2(x, y + (line_height - f.size) / 2);
    f.width = width;
    f.text = text;
    f.style = run.style;
    f.link = static_cast<std::int16_t>(run.link);
    f.color = run.link >= 0           ? MarkdownColor::Link
              : (run.style & kMdCode) ? MarkdownColor::Text
                                      : base_color;
    if (run.style & kMdCode)
      out.shapes.push_back({MarkdownShape::Kind::Rect, ImVec2(x - 2, y + 1),
                            ImVec2(x + width + 2, y + line_height - 1), MarkdownColor::CodeBack,
                            3});
    out.fragments.push_back(f);
    x += width;
    row_empty = false;
  }
  // A word too wide for any row, cut into pieces that fit.
  void place_long(std::string_view word, const MarkdownRun& run) {
    const FontFamily family = family_of(run.style, base_family);
    const float size = size_of(run.style, base_size);
    size_t start = 0;
    while (start < word.size()) {
      size_t end = start;
      float width = 0;
      while (end < word.size()) {
        const size_t n = char_length(word, end);
        const float w = text_width(family, size, word.substr(start, end + n - start));
        if (w > right - x && end > start) break;
        width = w;
        end += n;
      }
      place(word.substr(start, end - start), width, run);
      start = end;
      if (start < word.size()) new_row();
    }
  }
  void add(const MarkdownRun& run) {
    if (run.line_break) {
      new_row();
      return;
    }
    const FontFamily family = family_of(run.style, base_family);
    const float size = size_of(run.style, base_size);
    const float space = text_width(family, size, " ");
    std::string_view text = run.text;
    size_t pos = 0;
    while (pos < text.size()) {
      if (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t') {
        // Spaces only between words on a row, never at its start.
        if (!row_empty) x += space;
        ++pos;
        continue;
      }
      size_t end = text.find_first_of(" \n\t", pos);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view word = text.substr(pos, end - pos);
      const float w = text_width(family, size, word);
      if (x + w > right && !row_empty) new_row();
      if (w > right - left) {
        place_long(word, run);
      } else {
        place(word, w, run);
      }
      pos = end;
    }
  }
};

}  // namespace

MarkdownLayout layout_markdown(const MarkdownDocument& doc, float width, float max_picture_width,
                               const PictureSizes& sizes, MarkdownLayoutSizes expected) {
  MarkdownLayout out;
  // Room for what the text held at another width (a quarter more, for a
  // narrower one), and at least a fragment per run.
  size_t runs = 0;
  for (const MarkdownBlock& block : doc.blocks) runs += block.runs.size();
  out.fragments.reserve(std::max(expected.fragments + expected.fragments / 4, runs));
  out.shapes.reserve(expected.shapes + expected.shapes / 4);
  width = std::max(width, 40.0f);
  out.width = width;
  out.font_generation = t_reader != nullptr ? t_reader->generation() : font_generation();
  float y = 0;
  bool first = true;
  for (size_t i = 0; i < doc.blocks.size(); ++i) {
    // Fonts built again meanwhile: this layout is dropped anyway.
    if (t_reader != nullptr && !t_reader->current()) break;
    const MarkdownBlock& block = doc.blocks[i];
    const float quote_left = kQuoteIndent * static_cast<float>(block.quote_depth);
    // Nested content keeps at least 40 points of row, however deep.
    const float left = std::min(quote_left + kListIndent * static_cast<float>(block.list_depth),
                                std::max(width - 40, 0.0f));
    const bool list_item = block.list_depth > 0;
    const bool previous_in_list = i > 0 && doc.blocks[i - 1].list_depth > 0;
    if (!first) {
      float gap = kBlockGap;
      if (block.kind == MarkdownBlock::Kind::Heading) gap = 14;
      if (list_item && previous_in_list && block.marker.empty()) gap = 4;
      if (list_item && previous_in_list && !block.marker.empty()) gap = 4;
      y += gap;
    }
    first = false;
    const float top = y;

    switch (block.kind) {
      case MarkdownBlock::Kind::Rule:
        y += 6;
        out.shapes.push_back({MarkdownShape::Kind::Line, ImVec2(left, y + 0.5f),
                              ImVec2(width, y + 0.5f), MarkdownColor::Line, 0});
        y += 7;
        break;
      case MarkdownBlock::Kind::Code: {
        const float size = 12.5f;
        const float line_height = std::round(size * 1.45f);
        Flow flow{out};
        flow.left = left + kCodePadding;
        flow.right = width - kCodePadding;
        flow.y = y + kCodePadding;
        flow.x = flow.left;
        flow.line_height = line_height;
        flow.base_family = FontFamily::Mono;
        flow.base_size = size;
        flow.base_color = MarkdownColor::Body;
        const size_t shape_index = out.shapes.size();
        out.shapes.push_back({MarkdownShape::Kind::Rect, ImVec2(left, y), ImVec2(width, y),
                              MarkdownColor::CodeBack, 4});
        std::string_view code = block.code;
        size_t pos = 0;
        bool first_line = true;
        while (pos <= code.size()) {
          size_t end = code.find('\n', pos);
          if (end == std::string_view::npos) end = code.size();
          if (!first_line) flow.new_row();
          first_line = false;
          const std::string_view line = code.substr(pos, end - pos);
          if (!line.empty()) {
            // Leading blanks keep their width; the rest wraps by characters.
            const MarkdownRun run{};
            const float w = text_width(FontFamily::Mono, size, line);
            if (w <= flow.right - flow.left) {
              flow.place(line, w, run);
            } else {
              flow.place_long(line, run);
            }
          }
          pos = end + 1;
        }
        y = flow.y + line_height + kCodePadding;
        out.shapes[shape_index].max.y = y;
        break;
      }
      case MarkdownBlock::Kind::Picture: {
        const float room = std::max(std::min(max_picture_width, width - left), 1.0f);
        std::optional<ImVec2> known =
            sizes && block.picture >= 0 && static_cast<size_t>(block.picture) < doc.pictures.size()
                ? sizes(doc.pictures[static_cast<size_t>(block.picture)])
                : std::nullopt;
        ImVec2 size = known && known->x > 0 && known->y > 0
                          ? *known
                          : ImVec2(room, std::round(room * 0.5625f));
        if (size.x > room) size = ImVec2(room, std::round(size.y * room / size.x));
        size.y = std::max(size.y, 1.0f);
        out.pictures.push_back({ImVec2(left, y), ImVec2(left + size.x, y + size.y), i});
        y += size.y;
        break;
      }
      case MarkdownBlock::Kind::Heading:
      case MarkdownBlock::Kind::Paragraph: {
        Flow flow{out};
        if (block.kind == MarkdownBlock::Kind::Heading) {
          static constexpr float kHeadingSizes[] = {22, 19, 16.5f, 14.5f, 14, 13.5f};
          flow.base_family = FontFamily::Heading;
          flow.base_size = kHeadingSizes[block.heading_level - 1];
          flow.base_color = MarkdownColor::Text;
        } else {
          flow.base_size = 14;
          flow.base_color = block.quote_depth > 0 ? MarkdownColor::Muted : MarkdownColor::Body;
        }
        flow.line_height = std::round(flow.base_size * 1.45f);
        flow.left = left;
        flow.right = width;
        flow.x = left;
        flow.y = y;
        flow.line_start = out.fragments.size();
        if (!block.marker.empty()) {
          const float marker_right = left - 6;
          if (block.marker == "•") {
            out.shapes.push_back({MarkdownShape::Kind::Disc,
                                  ImVec2(marker_right - 4, y + flow.line_height / 2),
                                  ImVec2(2.5f, 0), flow.base_color, 0});
          } else {
            const float w = text_width(flow.base_family, flow.base_size, block.marker);
            MarkdownFragment f;
            f.family = flow.base_family;
            f.size = flow.base_size;
            f.pos = ImVec2(std::max(marker_right - w, 0.0f), y + (flow.line_height - f.size) / 2);
            f.width = w;
            f.text = block.marker;
            f.color = flow.base_color;
            out.fragments.push_back(f);
          }
        }
        for (const MarkdownRun& run : block.runs) flow.add(run);
        y = flow.y + flow.line_height;
        break;
      }
    }
    // The bars of the block quotes around the block.
    for (int q = 0; q < block.quote_depth; ++q) {
      const float bx = kQuoteIndent * static_cast<float>(q) + 2;
      out.shapes.push_back({MarkdownShape::Kind::Rect, ImVec2(bx, top), ImVec2(bx + 3, y),
                            MarkdownColor::QuoteBar, 1});
    }
  }
  out.height = y;
  // For drawing only what is in view: the low shapes first, by their top,
  // then the few tall ones (code blocks and quote bars over many rows).
  auto low = std::stable_partition(out.shapes.begin(), out.shapes.end(), is_low_shape);
  std::stable_sort(out.shapes.begin(), low, [](const MarkdownShape& a, const MarkdownShape& b) {
    return shape_top(a) < shape_top(b);
  });
  // Cut short by a build of the fonts: of no generation at all.
  if (t_reader != nullptr && !t_reader->current()) out.font_generation = 0;
  return out;
}

// ---- Pictures -----------------------------------------------------------------

MarkdownPictures::MarkdownPictures(PictureRequest request, TextureManager* textures)
    : request_(std::move(request)), textures_(textures) {}

const MarkdownPicture* MarkdownPictures::find(const std::string& address) const {
  auto it = slots_.find(address);
  return it == slots_.end() ? nullptr : &it->second.picture;
}

void MarkdownPictures::want(const std::string& address) {
  auto [it, added] = slots_.try_emplace(address);
  if (!added) return;
  if (!request_ || !textures_ || !is_web_address(address)) {
    it->second.picture.state = MarkdownPicture::State::Failed;
    return;
  }
  request_(address);
}

void MarkdownPictures::deliver(const std::string& address, std::optional<ColorImage> image) {
  auto it = slots_.find(address);
  // An answer nobody waits for any more (its text went) is not kept.
  if (it == slots_.end() || it->second.picture.state != MarkdownPicture::State::Loading) return;
  MarkdownPicture& picture = it->second.picture;
  if (image && image->width > 0 && image->height > 0 && textures_) {
    picture.texture = register_texture(*textures_, "markdown:" + address, *image, TextureOptions{});
    picture.size = ImVec2(static_cast<float>(image->width), static_cast<float>(image->height));
    picture.bytes = std::uint64_t(image->width) * image->height * 4;
    picture.state = MarkdownPicture::State::Ready;
  } else {
    picture.state = MarkdownPicture::State::Failed;
  }
}

void MarkdownPictures::hold(const std::string& address) {
  if (auto it = slots_.find(address); it != slots_.end()) ++it->second.holders;
}

void MarkdownPictures::release(const std::string& address) {
  auto it = slots_.find(address);
  if (it == slots_.end()) return;
  if (--it->second.holders <= 0 && it->second.picture.state == MarkdownPicture::State::Ready)
    slots_.erase(it);
}

void MarkdownPictures::drop_unheld(const std::string& address) {
  auto it = slots_.find(address);
  if (it != slots_.end() && it->second.holders <= 0 &&
      it->second.picture.state == MarkdownPicture::State::Ready)
    slots_.erase(it);
}

std::uint64_t MarkdownPictures::kept_bytes() const {
  std::uint64_t sum = 0;
  for (const auto& [address, slot] : slots_) sum += slot.picture.bytes;
  return sum;
}

// ---- The viewer ---------------------------------------------------------------

namespace {
// Lets `what` go on one of the program's background threads: a layout or a
// parsed text of a long document takes a while to free, and the future of
// a thread still at work waits for it when destroyed. (Once the program is
// ending and no thread starts any more, it goes here.)
template <class T>
void let_go_elsewhere(T what) {
  background_threads().start([gone = std::move(what)] {});
}
}  // namespace

MarkdownCache::~MarkdownCache() {
  for (auto& [text, e] : entries_) let_go(e);
}

void MarkdownCache::set_pictures(std::shared_ptr<MarkdownPictures> pictures) {
  for (auto& [text, e] : entries_) {
    let_go(e);
    e.layout.reset();
  }
  pictures_ = std::move(pictures);
}

void MarkdownCache::let_go(Entry& e) {
  if (pictures_) {
    for (const std::string& address : e.shown_pictures) pictures_->release(address);
    if (e.doc)
      for (const std::string& address : e.doc->pictures) pictures_->drop_unheld(address);
  }
  e.shown_pictures.clear();
  e.refused_pictures.clear();
  e.picture_bytes = 0;
}

MarkdownCache::Entry& MarkdownCache::entry(std::string_view text) {
  return entry(text, text, false);
}

MarkdownCache::Entry& MarkdownCache::entry(std::string_view key_text, std::string_view text,
                                           bool background) {
  const std::string key(key_text);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    ages_.splice(ages_.begin(), ages_, it->second.age);
    return it->second;
  }
  while (entries_.size() >= kCapacity && !ages_.empty()) {
    auto oldest = entries_.find(ages_.back());
    if (oldest != entries_.end()) {
      let_go(oldest->second);
      auto gone = entries_.extract(oldest);
      if (gone.mapped().off_thread()) let_go_elsewhere(std::move(gone));
    }
    ages_.pop_back();
  }
  ages_.push_front(key);
  Entry& e = entries_[key];
  if (background) {
    // Copied for the parsing thread over the next frames (view).
    e.staging.reserve(text.size());
    e.staging_size = text.size();
  } else {
    e.doc = std::make_shared<MarkdownDocument>(parse_markdown(std::string(text)));
  }
  e.age = ages_.begin();
  return e;
}

namespace {

Color resolve(MarkdownColor c) {
  const Palette& p = palette();
  switch (c) {
    case MarkdownColor::Text:
      return p.text;
    case MarkdownColor::Body:
      return p.body_text;
    case MarkdownColor::Muted:
      return p.muted_text;
    case MarkdownColor::Link:
      return LINK;
    case MarkdownColor::Line:
      return p.line;
    case MarkdownColor::CodeBack:
      return is_light_mode() ? rgb(0xE9EDF3) : rgb(0x06090F);
    case MarkdownColor::QuoteBar:
      return p.strong_line;
  }
  return p.body_text;
}

}  // namespace

namespace {
std::future<MarkdownLayout> layout_in_background(std::shared_ptr<const MarkdownDocument> doc,
                                                 float width, float max_picture_width,
                                                 std::vector<ImVec2> sizes,
                                                 std::uint64_t generation,
                                                 MarkdownLayoutSizes expected) {
  return std::async(std::launch::async, [doc = std::move(doc), width, max_picture_width,
                                         sizes = std::move(sizes), generation, expected] {
    FontReader reader(generation);
    t_reader = &reader;
    struct Done {
      ~Done() { t_reader = nullptr; }
    } done;
    std::unordered_map<std::string_view, size_t> index;
    for (size_t p = 0; p < doc->pictures.size(); ++p) index.emplace(doc->pictures[p], p);
    return layout_markdown(
        *doc, width, max_picture_width,
        [&](const std::string& address) -> std::optional<ImVec2> {
          auto it = index.find(address);
          if (it == index.end() || sizes[it->second].x <= 0) return std::nullopt;
          return sizes[it->second];
        },
        expected);
  });
}

bool ready(const std::future<MarkdownLayout>& f) {
  return f.valid() && f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
}  // namespace

std::optional<std::string> markdown_view(MarkdownCache& cache, std::string_view text, float width,
                                         float max_picture_width) {
  auto shown = cache.view(text, text, width, max_picture_width, false);
  return shown ? *shown : std::nullopt;
}

std::optional<std::optional<std::string>> markdown_view_in_background(MarkdownCache& cache,
                                                                      std::string_view key,
                                                                      std::string_view text,
                                                                      float width,
                                                                      float max_picture_width) {
  return cache.view(key, text, width, max_picture_width, true);
}

std::string markdown_key(std::string_view name, std::string_view text) {
  // Every byte of a short text; a sample of a long one, so that naming it
  // costs the same in every frame whatever its size.
  constexpr size_t kWhole = 64 * 1024;
  std::uint64_t hash = 1469598103934665603ull;
  const size_t step = text.size() <= kWhole ? 1 : text.size() / 4096;
  for (size_t i = 0; i < text.size(); i += step)
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
  return std::string(name) + "\n" + std::to_string(text.size()) + "\n" + std::to_string(hash);
}

bool MarkdownCache::laying_out(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  return it != entries_.end() && (it->second.parsing.valid() || it->second.laying);
}

const MarkdownLayout* MarkdownCache::layout_of(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  return it == entries_.end() || !it->second.layout ? nullptr : &*it->second.layout;
}

std::optional<std::optional<std::string>> MarkdownCache::view(std::string_view key,
                                                              std::string_view text, float width,
                                                              float max_picture_width,
                                                              bool background) {
  MarkdownCache& cache = *this;
  // A short text costs less than a frame's margin in any case, and is
  // shown at once rather than after a frame of "Loading…".
  background = background && text.size() > kMarkdownInFrameBytes;
  MarkdownCache::Entry& e = cache.entry(key, text, background);
  width = std::max(width, 40.0f);
  if (!e.doc && !e.parsing.valid()) {
    // The text is copied for the parsing thread a bounded part per frame:
    // copying many megabytes at once (into memory the system has yet to
    // hand out) would hold the frame up.
    constexpr size_t kCopyPerFrame = 1u << 20;
    if (text.size() != e.staging_size) {
      e.staging.clear();
      e.staging_size = text.size();
    }
    const size_t from = e.staging.size();
    e.staging.append(text.substr(from, std::min(kCopyPerFrame, text.size() - from)));
    if (e.staging.size() < text.size()) {
      ui_repaint_after(0);
      return std::nullopt;
    }
    e.parsing = std::async(
        std::launch::async,
        [parse = parser_,
         copy = std::move(e.staging)]() mutable -> std::shared_ptr<const MarkdownDocument> {
          return std::make_shared<MarkdownDocument>(parse(std::move(copy)));
        });
    e.staging = std::string();
  }
  if (!e.doc) {
    if (!e.parsing.valid() ||
        e.parsing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // Drawn again soon, to show the text once it is ready.
      ui_repaint_after(kSpinnerRepaint);
      return std::nullopt;
    }
    e.doc = e.parsing.get();
  }
  const MarkdownDocument& doc = *e.doc;

  // The pictures as known now, in the order of the text: each is asked for
  // when the one before it has arrived (the worker fetches them one after
  // another anyway), and shown while the text's memory allows; a change of
  // their sizes lays the text out again.
  // Indexed as the document's pictures, each address once.
  std::vector<MarkdownPicture> pictures(doc.pictures.size());
  MarkdownPictures* source = cache.pictures_.get();
  bool earlier_loading = false;
  for (size_t p = 0; p < doc.pictures.size(); ++p) {
    MarkdownPicture& shown = pictures[p];
    shown.state = MarkdownPicture::State::Failed;
    const std::string& address = doc.pictures[p];
    const bool held = std::find(e.shown_pictures.begin(), e.shown_pictures.end(), address) !=
                      e.shown_pictures.end();
    if (source && !e.refused_pictures.count(address)) {
      const MarkdownPicture* known = source->find(address);
      const std::uint64_t room = kMarkdownPictureBytesPerText - e.picture_bytes;
      if (!known && !held) {
        if (room == 0) {
          e.refused_pictures.insert(address);
        } else {
          shown.state = MarkdownPicture::State::Loading;
          if (!earlier_loading) {
            source->want(address);
            known = source->find(address);
          }
        }
      }
      if (known) {
        if (known->state == MarkdownPicture::State::Ready && !held) {
          if (known->bytes <= room) {
            source->hold(address);
            e.shown_pictures.push_back(address);
            e.picture_bytes += known->bytes;
            shown = *known;
          } else {
            e.refused_pictures.insert(address);
            source->drop_unheld(address);
          }
        } else if (known->state != MarkdownPicture::State::Ready || held) {
          shown = *known;
        }
      }
    }
    if (shown.state == MarkdownPicture::State::Loading) earlier_loading = true;
  }
  std::vector<ImVec2> sizes;
  sizes.reserve(pictures.size());
  for (const MarkdownPicture& picture : pictures) sizes.push_back(picture.size);
  const std::uint64_t fonts = font_generation();
  if (!e.layout || std::fabs(e.layout->width - width) > 0.25f ||
      e.max_picture_width != max_picture_width || e.layout->font_generation != fonts ||
      !std::equal(sizes.begin(), sizes.end(), e.picture_sizes.begin(), e.picture_sizes.end(),
                  [](const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; })) {
    if (background) {
      // Another thread lays it out; the last layout is shown meanwhile.
      const bool asked =
          e.laying && std::fabs(e.laying->width - width) <= 0.25f &&
          e.laying->max_picture_width == max_picture_width && e.laying->font_generation == fonts &&
          e.laying->picture_sizes.size() == sizes.size() &&
          std::equal(sizes.begin(), sizes.end(), e.laying->picture_sizes.begin(),
                     [](const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; });
      if (!asked) {
        MarkdownCache::LayoutJob job{width, max_picture_width, fonts, sizes, {}};
        const MarkdownLayoutSizes expected =
            e.layout ? MarkdownLayoutSizes{e.layout->fragments.size(), e.layout->shapes.size()}
                     : MarkdownLayoutSizes{};
        job.result = layout_in_background(e.doc, width, max_picture_width, sizes, fonts, expected);
        // A job still running is left to finish on another thread.
        if (e.laying && e.laying->result.valid()) let_go_elsewhere(std::move(e.laying->result));
        e.laying = std::move(job);
      }
      if (ready(e.laying->result)) {
        MarkdownLayout made = e.laying->result.get();
        // Made with fonts built again since: measured with glyphs no longer
        // in use (and perhaps cut short).
        if (made.font_generation == font_generation()) {
          if (!e.layout) e.layout.emplace();
          std::swap(*e.layout, made);  // (made is now the old layout, if any)
          e.picture_sizes = e.laying->picture_sizes;
          e.max_picture_width = e.laying->max_picture_width;
        }
        // A large layout is let go on another thread: freeing millions of
        // fragments would hold the frame up.
        if (made.fragments.size() + made.shapes.size() > 20000) let_go_elsewhere(std::move(made));
        e.laying.reset();
      }
      if (e.laying) ui_repaint_after(kSpinnerRepaint);
      if (!e.layout) return std::nullopt;
    } else {
      std::unordered_map<std::string_view, size_t> index;
      for (size_t p = 0; p < doc.pictures.size(); ++p) index.emplace(doc.pictures[p], p);
      e.layout = layout_markdown(doc, width, max_picture_width,
                                 [&](const std::string& address) -> std::optional<ImVec2> {
                                   auto it = index.find(address);
                                   if (it == index.end() || sizes[it->second].x <= 0)
                                     return std::nullopt;
                                   return sizes[it->second];
                                 });
      e.picture_sizes = sizes;
      e.max_picture_width = max_picture_width;
    }
  }
  const MarkdownLayout& layout = *e.layout;

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, std::max(layout.height, 1.0f)));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float top = painter->GetClipRectMin().y - origin.y;
  const float bottom = painter->GetClipRectMax().y - origin.y;
  auto at = [&](ImVec2 p) { return ImVec2(origin.x + p.x, origin.y + p.y); };

  // Only the shapes in view: the low ones are ordered by their top, the
  // tall ones after them are few.
  const auto low_end =
      std::partition_point(layout.shapes.begin(), layout.shapes.end(), is_low_shape);
  const auto low_first =
      std::lower_bound(layout.shapes.begin(), low_end, top - kLowShape,
                       [](const MarkdownShape& s, float y) { return shape_top(s) < y; });
  for (auto it = low_first; it != layout.shapes.end(); ++it) {
    const MarkdownShape& s = *it;
    if (it < low_end && shape_top(s) > bottom) {
      it = low_end - 1;
      continue;
    }
    if (shape_bottom(s) < top || shape_top(s) > bottom) continue;
    const ImU32 c = to_imu32(resolve(s.color));
    switch (s.kind) {
      case MarkdownShape::Kind::Rect:
        painter->AddRectFilled(at(s.min), at(s.max), c, s.rounding);
        break;
      case MarkdownShape::Kind::Line:
        painter->AddLine(at(s.min), at(s.max), c, 1);
        break;
      case MarkdownShape::Kind::Disc:
        painter->AddCircleFilled(at(s.min), s.max.x, c, 12);
        break;
    }
  }

  // The pictures in view: they stand one below the other.
  const auto first_picture =
      std::lower_bound(layout.pictures.begin(), layout.pictures.end(), top,
                       [](const MarkdownPictureBox& b, float y) { return b.max.y < y; });
  for (auto it = first_picture; it != layout.pictures.end() && it->min.y <= bottom; ++it) {
    const MarkdownPictureBox& box = *it;
    if (box.max.y < top || box.min.y > bottom) continue;
    const MarkdownBlock& block = doc.blocks[box.block];
    if (block.picture < 0 || static_cast<size_t>(block.picture) >= pictures.size()) continue;
    const MarkdownPicture& picture = pictures[static_cast<size_t>(block.picture)];
    // A layout made before the picture's size was known has a box of a
    // guessed shape; until the layout with the real size is ready, the
    // picture would be drawn stretched into it, so the placeholder stays.
    const size_t p = static_cast<size_t>(block.picture);
    const bool laid_out_at_its_size =
        p < e.picture_sizes.size() && e.picture_sizes[p].x > 0 && e.picture_sizes[p].y > 0;
    if (picture.state == MarkdownPicture::State::Ready && picture.texture && laid_out_at_its_size) {
      painter->AddImage(
          reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(picture.texture->id())),
          at(box.min), at(box.max));
    } else {
      // Loading: a placeholder of the picture's size; failed: its
      // description in it.
      painter->AddRectFilled(at(box.min), at(box.max), to_imu32(resolve(MarkdownColor::CodeBack)),
                             4);
      if (picture.state == MarkdownPicture::State::Failed && !block.alt.empty()) {
        const FontRef f = body_font(12.5f);
        painter->PushClipRect(at(box.min), at(box.max), true);
        painter->AddText(f.font, f.size, at(ImVec2(box.min.x + 8, box.min.y + 6)),
                         to_imu32(resolve(MarkdownColor::Muted)), block.alt.data(),
                         block.alt.data() + block.alt.size());
        painter->PopClipRect();
      }
    }
  }

  // Only the fragments in view: they are ordered by their row.
  const auto first =
      std::lower_bound(layout.fragments.begin(), layout.fragments.end(), top - 64,
                       [](const MarkdownFragment& f, float y) { return f.pos.y + f.size < y; });
  const ImGuiIO& io = ImGui::GetIO();
  const bool window_hovered = ImGui::IsWindowHovered();
  // The link under a point, among the fragments in view.
  auto link_at = [&](ImVec2 point) -> int {
    for (auto it = first; it != layout.fragments.end() && it->pos.y <= bottom; ++it) {
      const MarkdownFragment& f = *it;
      if (f.link < 0) continue;
      // The space between two words of the same link on a row is the link's.
      float right = f.pos.x + f.width;
      if (auto next = std::next(it); next != layout.fragments.end() && next->link == f.link &&
                                     next->pos.y == f.pos.y && next->pos.x > right)
        right = next->pos.x;
      const ImVec2 min = at(f.pos), max = at(ImVec2(right, f.pos.y + f.size + 2));
      if (point.x >= min.x && point.x < max.x && point.y >= min.y && point.y < max.y) return f.link;
    }
    return -1;
  };
  const int hovered_link = window_hovered ? link_at(io.MousePos) : -1;
  for (auto it = first; it != layout.fragments.end() && it->pos.y <= bottom; ++it) {
    const MarkdownFragment& f = *it;
    const FontRef font = family_font(f.family, f.size);
    if (!font.font) continue;
    const ImU32 color = to_imu32(resolve(f.color));
    const ImVec2 pos = at(f.pos);
    const int first_vertex = painter->VtxBuffer.Size;
    painter->AddText(font.font, font.size, pos, color, f.text.data(),
                     f.text.data() + f.text.size());
    if (f.style & kMdItalic) {
      // No italic face: the glyphs are slanted instead.
      const float base = pos.y + f.size;
      for (int v = first_vertex; v < painter->VtxBuffer.Size; ++v)
        painter->VtxBuffer[v].pos.x += (base - painter->VtxBuffer[v].pos.y) * 0.2f;
    }
    if (f.style & kMdStrike) {
      const float y = pos.y + f.size * 0.55f;
      painter->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + f.width, y), color, 1);
    }
    if (f.link >= 0 && f.link == hovered_link) {
      const float y = pos.y + f.size + 1;
      painter->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + f.width, y), color, 1);
    }
  }
  std::optional<std::string> clicked;
  if (hovered_link >= 0) {
    const std::string& address = doc.links[static_cast<size_t>(hovered_link)];
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", address.c_str());
    // A click: pressed and released on the same link.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
        link_at(io.MouseClickedPos[ImGuiMouseButton_Left]) == hovered_link)
      clicked = address;
  }
  return clicked;
}

}  // namespace kvx
