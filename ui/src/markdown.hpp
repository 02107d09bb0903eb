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
// text. A click on a link is handed back to the caller, which opens it the
// way the window opens every link. Pictures are asked for through a request
// function that the window gives the cache (its worker fetches and decodes
// them, one after another, and hands them back), each address once; a text
// holds at most kMarkdownPictureBytesPerText of decoded pictures. While one
// loads, a placeholder of its size (when known, else of the largest picture
// width) holds its place.
//
// UI thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "base/src/error.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/images.hpp"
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
// (-1: none). Its text points into its document (see MarkdownDocument).
struct MarkdownRun {
  std::string_view text{};
  std::uint8_t style = 0;
  bool line_break = false;  // a hard break before nothing: the run is empty
  int link = -1;
  friend bool operator==(const MarkdownRun& a, const MarkdownRun& b) {
    return a.text == b.text && a.style == b.style && a.line_break == b.line_break &&
           a.link == b.link;
  }
};

// One block of a document; its texts point into the document.
struct MarkdownBlock {
  enum class Kind : std::uint8_t { Paragraph, Heading, Code, Rule, Picture };
  Kind kind = Kind::Paragraph;
  int heading_level = 0;                // 1 … 6
  int list_depth = 0;                   // how many lists the block is in
  int quote_depth = 0;                  // how many block quotes the block is in
  int picture = -1;                     // picture: its index in the document's pictures
  std::string_view marker{};            // list item marker of the item's first block: "•", "3."
  std::span<const MarkdownRun> runs{};  // paragraphs and headings
  std::string_view code{};              // code blocks
  std::string_view alt{};               // picture description
  friend bool operator==(const MarkdownBlock& a, const MarkdownBlock& b) {
    return a.kind == b.kind && a.heading_level == b.heading_level && a.list_depth == b.list_depth &&
           a.quote_depth == b.quote_depth && a.picture == b.picture && a.marker == b.marker &&
           a.code == b.code && a.alt == b.alt &&
           std::equal(a.runs.begin(), a.runs.end(), b.runs.begin(), b.runs.end());
  }
};

// Each address is kept once, however often the text uses it (a reference
// definition may be used thousands of times).
//
// The texts of the blocks are no copies: they point into the text that was
// parsed, which the document keeps, or, where the text shown differs from
// the text written (entities, escapes, lines joined, list numbers), into
// one store of such texts; the runs of all blocks lie in one array. So a
// document of millions of runs is a few large allocations, made and freed
// at little cost. Copies of a document share that storage, which never
// changes once parsed.
struct MarkdownDocument {
  std::vector<MarkdownBlock> blocks{};
  std::vector<std::string> links{};       // http and https addresses only, each once
  std::vector<std::string> pictures{};    // likewise, in the order of first use
  std::shared_ptr<const void> storage{};  // what the blocks' texts and runs point into
};

// The most distinct links and pictures one text holds; a link beyond it
// is plain text and a picture beyond it shows its description.
inline constexpr size_t kMarkdownMaxLinks = 2000;
inline constexpr size_t kMarkdownMaxPictures = 200;

// md4c reads the address and title of a link or picture again at every
// use, so a long reference definition used thousands of times would cost
// the product of both. The bytes it reads for all uses together are
// bounded by kMarkdownAddressBytesPerByte × the text's size +
// kMarkdownAddressBytes; where that runs out, the rest of the text is shown
// as plain text (no document written by hand comes near it).
inline constexpr std::uint64_t kMarkdownAddressBytesPerByte = 16;
inline constexpr std::uint64_t kMarkdownAddressBytes = 128ull << 20;

// Parses CommonMark (with strikethrough and URL autolinks; raw HTML is
// shown as text). Never fails: any text gives some document. The work is
// linear in the text's size. The document keeps `text`.
MarkdownDocument parse_markdown(std::string text);

// Whether an address may be opened or loaded: "http://" or "https://" (any
// case) followed by at least one character and no white space or control
// characters.
bool is_web_address(std::string_view address);

// ---- Layout -------------------------------------------------------------------

// Colour roles, resolved against the palette when drawn so that a change of
// theme shows at once.
enum class MarkdownColor : std::uint8_t { Text, Body, Muted, Link, Line, CodeBack, QuoteBar };

// A fragment's text points into the laid out document, which must outlive
// the layout. A long document has millions of fragments, so one is kept
// small: its height is its font's size, and its link fits 16 bits
// (kMarkdownMaxLinks).
struct MarkdownFragment {
  ImVec2 pos{};  // top-left, relative to the view's origin
  float width = 0;
  float size = 14;
  std::string_view text{};
  FontFamily family = FontFamily::Body;
  std::int16_t link = -1;
  std::uint8_t style = 0;
  MarkdownColor color = MarkdownColor::Body;
};
static_assert(kMarkdownMaxLinks <= 0x7FFF);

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
  std::uint64_t font_generation = 0;          // the fonts it was measured with (font_generation)
  std::vector<MarkdownFragment> fragments{};  // top to bottom
  std::vector<MarkdownShape> shapes{};
  std::vector<MarkdownPictureBox> pictures{};
};

// A picture's size in points as the layout takes it; none while unknown.
using PictureSizes = std::function<std::optional<ImVec2>(const std::string& address)>;

// How much a layout of the same text held before: a new layout reserves
// that much at once, since growing its arrays step by step would leave each
// smaller copy behind as freed but resident memory.
struct MarkdownLayoutSizes {
  size_t fragments = 0, shapes = 0;
};

// Lays the document out at `width` (at least 40) with pictures at most
// `max_picture_width` wide; needs the fonts of the current context.
MarkdownLayout layout_markdown(const MarkdownDocument& doc, float width, float max_picture_width,
                               const PictureSizes& sizes, MarkdownLayoutSizes expected = {});

// ---- Pictures -----------------------------------------------------------------

// The most decoded picture memory that one text holds: a picture that would
// take more than what is left is shown by its description, and no picture
// larger than this is decoded at all.
inline constexpr std::uint64_t kMarkdownPictureBytesPerText = 64ull * 1024 * 1024;

// Asks for the picture at an http or https address; UI thread. The answer
// comes back later through MarkdownPictures::deliver.
using PictureRequest = std::function<void(const std::string& address)>;

// What the view knows of one picture.
struct MarkdownPicture {
  enum class State { Loading, Ready, Failed };
  State state = State::Loading;
  std::optional<TextureHandle> texture{};
  ImVec2 size{};            // in points; 0 × 0 while unknown
  std::uint64_t bytes = 0;  // its decoded size
};

// The pictures of every Markdown text of a window, by address: each is asked
// for once, fetched and decoded in the background by whoever answers the
// request, and kept as a texture while a text shows it. UI thread only.
class MarkdownPictures {
 public:
  MarkdownPictures(PictureRequest request, TextureManager* textures);
  // The picture as known now; none when it was never asked for.
  const MarkdownPicture* find(const std::string& address) const;
  // Asks for the picture once; an address that is no web address, or with
  // nobody to ask, fails at once.
  void want(const std::string& address);
  // The answer to a request: the decoded picture, or none when it could not
  // be fetched or decoded.
  void deliver(const std::string& address, std::optional<ColorImage> image);
  // A text that shows a picture holds it; a picture that no text holds any
  // more is let go (and asked for again when a text wants it later).
  void hold(const std::string& address);
  void release(const std::string& address);
  // Lets a picture go that arrived but that no text holds.
  void drop_unheld(const std::string& address);
  // The decoded size of the pictures kept.
  std::uint64_t kept_bytes() const;

 private:
  struct Slot {
    MarkdownPicture picture{};
    int holders = 0;
  };
  PictureRequest request_;
  TextureManager* textures_ = nullptr;
  std::unordered_map<std::string, Slot> slots_;
};

// ---- The viewer ---------------------------------------------------------------

// The parsed texts and their layouts, shared by every Markdown view of a
// window, and the window's picture source.
class MarkdownCache {
 public:
  MarkdownCache() = default;
  ~MarkdownCache();
  MarkdownCache(MarkdownCache&&) = default;
  MarkdownCache& operator=(MarkdownCache&&) = default;

  // Pictures come from `pictures`; without it they show their description.
  void set_pictures(std::shared_ptr<MarkdownPictures> pictures);
  MarkdownPictures* pictures() const { return pictures_.get(); }

  // How texts are parsed on other threads: parse_markdown, unless a test
  // holds the parsing at a gate of its own.
  using Parser = std::function<MarkdownDocument(std::string text)>;
  void set_parser(Parser parser) { parser_ = std::move(parser); }

  // How many texts it holds at most; the least recently shown goes first,
  // and with it its pictures. A text parsed on another thread is let go on
  // another thread too: its parsing or layout may still be at work (and is
  // left to finish there), and freeing a long text takes a while.
  static constexpr size_t kCapacity = 64;
  size_t size() const { return entries_.size(); }
  // Whether the text named `key` is being parsed or laid out on another
  // thread, and the layout it shows (none before the first).
  bool laying_out(std::string_view key) const;
  const MarkdownLayout* layout_of(std::string_view key) const;

 private:
  friend std::optional<std::string> markdown_view(MarkdownCache&, std::string_view, float, float);
  friend std::optional<std::optional<std::string>> markdown_view_in_background(MarkdownCache&,
                                                                               std::string_view,
                                                                               std::string_view,
                                                                               float, float);
  std::optional<std::optional<std::string>> view(std::string_view key, std::string_view text,
                                                 float width, float max_picture_width,
                                                 bool background);
  // A layout made on another thread, for these parameters.
  struct LayoutJob {
    float width = 0, max_picture_width = 0;
    std::uint64_t font_generation = 0;
    std::vector<ImVec2> picture_sizes{};
    std::future<MarkdownLayout> result{};
  };
  struct Entry {
    // Shared with a thread that parses or lays it out; empty while parsing.
    std::shared_ptr<const MarkdownDocument> doc{};
    std::future<std::shared_ptr<const MarkdownDocument>> parsing{};
    // The text copied for the parsing thread, a bounded part in each frame.
    std::string staging{};
    size_t staging_size = 0;
    std::optional<LayoutJob> laying{};
    std::optional<MarkdownLayout> layout{};
    float max_picture_width = 0;
    std::vector<ImVec2> picture_sizes{};  // the sizes the layout used, by picture
    std::list<std::string>::iterator age{};
    // The pictures this text shows (held), those over its memory limit, and
    // the decoded bytes it holds.
    std::vector<std::string> shown_pictures{};
    std::set<std::string> refused_pictures{};
    std::uint64_t picture_bytes = 0;
    // Parsed on another thread: a long text, perhaps still at work.
    bool off_thread() const { return staging_size > 0 || parsing.valid() || laying.has_value(); }
  };
  Entry& entry(std::string_view text);
  Entry& entry(std::string_view key, std::string_view text, bool background);
  void let_go(Entry& e);

  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> ages_;  // most recent first
  std::shared_ptr<MarkdownPictures> pictures_;
  Parser parser_ = parse_markdown;
};

// Draws `text` at the cursor of the current window, `width` wide, pictures at
// most `max_picture_width` wide, and takes its height. Only the rows inside
// the window's visible area are drawn. The result is the address of the link
// clicked in this frame (http and https only); opening it is the caller's.
std::optional<std::string> markdown_view(MarkdownCache& cache, std::string_view text, float width,
                                         float max_picture_width);

// The same for a text from the repository (documents, news posts, release
// notes), whose size no frame can afford: the text, named by `key`, is
// parsed on another thread and laid out there for each new width, the last
// layout shown meanwhile. None while there is nothing to show yet (the
// caller shows that it is loading); else the link clicked, if any. Layouts
// measured with fonts that were built again since are dropped. A text of
// at most kMarkdownInFrameBytes is parsed and laid out in the frame: its
// work is bounded by that size (well under a millisecond).
inline constexpr size_t kMarkdownInFrameBytes = 4096;
std::optional<std::optional<std::string>> markdown_view_in_background(MarkdownCache& cache,
                                                                      std::string_view key,
                                                                      std::string_view text,
                                                                      float width,
                                                                      float max_picture_width);

// A name for a text in the cache: `name`, the text's size and a hash of
// its bytes (of a sample of them for a long text, so that naming it takes
// the same time in every frame).
std::string markdown_key(std::string_view name, std::string_view text);

}  // namespace kvx
