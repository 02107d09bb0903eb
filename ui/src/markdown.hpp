// The Markdown viewer of the window: news posts, documents and release notes
// are Markdown texts from the repository. md4c parses a text into blocks
// (headings, paragraphs with emphasis, code and links, list items, block
// quotes, code blocks, rules and pictures); the blocks are laid out for a
// width with the window's fonts and drawn with its colours. Parsed texts
// and their layout are kept in a cache, so that a frame only draws.
//
// A text from the repository must never make the program read or open a
// local file: only http and https addresses are links or pictures; any other
// link is plain text and any other picture shows its description as plain
// text. Pictures are fetched in the background by a fetch function that the
// window gives the cache, decoded within the image limits (the size is
// checked from the header before anything is decoded) and shown as textures;
// while one loads, a placeholder of its size (when known, else of the
// largest picture width) holds its place.
//
// UI thread only, apart from the fetch and decoding, which run on the
// one-shot job threads.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "base/src/error.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/images.hpp"
#include "ui/src/pending.hpp"
#include "ui/src/textures.hpp"

namespace kvx {

// ---- Parsed text -------------------------------------------------------------

// Inline styles, combined as bits.
enum MarkdownStyleBits : std::uint8_t {
  kMdBold = 1,
  kMdItalic = 2,
  kMdCode = 4,
  kMdStrike = 8,
};

// A piece of inline text in one style; `link` indexes the document's links
// (-1: none).
struct MarkdownRun {
  std::string text{};
  std::uint8_t style = 0;
  int link = -1;
  bool line_break = false;  // a hard break before nothing: the run is empty
  friend bool operator==(const MarkdownRun&, const MarkdownRun&) = default;
};

struct MarkdownBlock {
  enum class Kind { Paragraph, Heading, Code, Rule, Picture };
  Kind kind = Kind::Paragraph;
  int heading_level = 0;            // 1 … 6
  int list_depth = 0;               // how many lists the block is in
  int quote_depth = 0;              // how many block quotes the block is in
  std::string marker{};             // list item marker of the item's first block: "•", "3."
  std::vector<MarkdownRun> runs{};  // paragraphs and headings
  std::string code{};               // code blocks
  std::string picture{};            // picture address (http or https only)
  std::string alt{};                // picture description
  friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

struct MarkdownDocument {
  std::vector<MarkdownBlock> blocks{};
  std::vector<std::string> links{};  // http and https addresses only
};

// Parses CommonMark (with strikethrough and URL autolinks; raw HTML is
// shown as text). Never fails: any text gives some document.
MarkdownDocument parse_markdown(std::string_view text);

// Whether an address may be opened or loaded: "http://" or "https://" (any
// case) followed by at least one character and no white space or control
// characters.
bool is_web_address(std::string_view address);

// ---- Layout -------------------------------------------------------------------

// Colour roles, resolved against the palette when drawn so that a change of
// theme shows at once.
enum class MarkdownColor : std::uint8_t { Text, Body, Muted, Link, Line, CodeBack, QuoteBar };

struct MarkdownFragment {
  ImVec2 pos{};  // top-left, relative to the view's origin
  float width = 0, height = 0;
  std::string text{};
  FontFamily family = FontFamily::Body;
  float size = 14;
  std::uint8_t style = 0;
  int link = -1;
  MarkdownColor color = MarkdownColor::Body;
};

struct MarkdownShape {
  enum class Kind { Rect, Line, Disc };
  Kind kind = Kind::Rect;
  ImVec2 min{}, max{};  // relative; a line from min to max; a disc's centre is min, radius max.x
  MarkdownColor color = MarkdownColor::Line;
  float rounding = 0;
};

struct MarkdownPictureBox {
  ImVec2 min{}, max{};
  size_t block = 0;  // the picture block
};

struct MarkdownLayout {
  float width = 0;
  float height = 0;
  std::vector<MarkdownFragment> fragments{};  // top to bottom
  std::vector<MarkdownShape> shapes{};
  std::vector<MarkdownPictureBox> pictures{};
};

// A picture's size in points as the layout takes it; none while unknown.
using PictureSizes = std::function<std::optional<ImVec2>(const std::string& address)>;

// Lays the document out at `width` (at least 40) with pictures at most
// `max_picture_width` wide; needs the fonts of the current context.
MarkdownLayout layout_markdown(const MarkdownDocument& doc, float width, float max_picture_width,
                               const PictureSizes& sizes);

// ---- Pictures -----------------------------------------------------------------

// Fetches the bytes at an http or https address; runs on a job thread.
using PictureFetch = std::function<Result<std::string>(const std::string& address)>;

// What the view knows of one picture.
struct MarkdownPicture {
  enum class State { Loading, Ready, Failed };
  State state = State::Loading;
  std::optional<TextureHandle> texture{};
  ImVec2 size{};  // in points; 0 × 0 while unknown
};

// The pictures of every Markdown text of a window, by address: each is
// fetched once, decoded off the UI thread and kept as a texture.
class MarkdownPictures {
 public:
  MarkdownPictures(PictureFetch fetch, RepaintRequest repaint, TextureManager* textures);
  // The picture's state; asks for it the first time. UI thread.
  MarkdownPicture get(const std::string& address);

 private:
  struct Slot {
    std::optional<Pending<std::optional<ColorImage>>> job{};
    MarkdownPicture picture{};
  };
  PictureFetch fetch_;
  RepaintRequest repaint_;
  TextureManager* textures_ = nullptr;
  std::unordered_map<std::string, Slot> slots_;
};

// ---- The viewer ---------------------------------------------------------------

// The parsed texts and their layouts, shared by every Markdown view of a
// window, and what the views need of the window: the picture source and
// the link opener.
class MarkdownCache {
 public:
  MarkdownCache() = default;
  MarkdownCache(MarkdownCache&&) = default;
  MarkdownCache& operator=(MarkdownCache&&) = default;

  // Pictures are fetched through `pictures`; without it they show their
  // description. A click on a link calls `open_link` with its address.
  void set_pictures(std::shared_ptr<MarkdownPictures> pictures) { pictures_ = std::move(pictures); }
  void set_link_opener(std::function<void(const std::string&)> open_link) {
    open_link_ = std::move(open_link);
  }

  // How many texts it holds at most; the least recently shown goes first.
  static constexpr size_t kCapacity = 64;
  size_t size() const { return entries_.size(); }

 private:
  friend void markdown_view(MarkdownCache&, std::string_view, float, float);
  struct Entry {
    MarkdownDocument doc{};
    std::optional<MarkdownLayout> layout{};
    float max_picture_width = 0;
    float font_scale = 0;
    std::map<std::string, ImVec2> picture_sizes{};  // the sizes the layout used
    std::list<std::string>::iterator age{};
  };
  Entry& entry(std::string_view text);

  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> ages_;  // most recent first
  std::shared_ptr<MarkdownPictures> pictures_;
  std::function<void(const std::string&)> open_link_;
};

// Draws `text` at the cursor of the current window, `width` wide, pictures at
// most `max_picture_width` wide, and takes its height. Only the rows inside
// the window's visible area are drawn.
void markdown_view(MarkdownCache& cache, std::string_view text, float width,
                   float max_picture_width);

}  // namespace kvx
