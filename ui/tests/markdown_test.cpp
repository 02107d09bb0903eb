/*
 * Checks the Markdown path from text to screen: parsing into blocks and runs, layout into
 * positioned fragments, and the view that draws them. The parser tests look at a MarkdownDocument
 * directly, where runs and picture blocks refer to their addresses by index into the document's
 * links and pictures. The view tests draw frames through an ImGuiHarness and keep a MarkdownCache
 * between them, because pictures, background layouts and clicks take effect over several frames.
 * There the tests play the picture loader themselves: a callback records what is asked for, and
 * deliver() hands in the result. The background tests depend on order: a job has to be running
 * before fonts are rebuilt or its text is pushed out.
 */
#include "ui/src/markdown.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/src/threads.hpp"
#include "testing/imgui_harness.hpp"
#include "ui/tests/image_fixtures.hpp"

namespace kvx {
namespace {

using testing::ImGuiHarness;
using Kind = MarkdownBlock::Kind;

// Joins the runs' text without their styles, so a test can compare a block with one plain string.
// A line-break run counts as a newline, whatever its text holds.
std::string all_runs(const MarkdownBlock& b) {
  std::string s;
  for (const MarkdownRun& r : b.runs) s += r.line_break ? "\n" : r.text;
  return s;
}

TEST(Markdown, BlocksAndInlineStyles) {
  const MarkdownDocument doc = parse_markdown(
      "# Title\n\nSome *soft* and **strong** `code` ~~gone~~.\n\n"
      "- one\n- two\n  - nested\n\n3. third\n4. fourth\n\n> quoted\n> > deeper\n\n"
      "```\nint x;\n  y();\n```\n\n---\n\n<b>raw</b> &amp; &#x263A;\n");
  // One expected block. Depths count nesting, so the item under "two" has list depth 2, and
  // ordered items carry the number from the source as their marker: the list starting at 3 gives
  // "3." and "4.".
  struct Want {
    Kind kind;
    int list, quote;
    const char* marker;
    const char* text;
  } want[] = {
      {Kind::Heading, 0, 0, "", "Title"},
      {Kind::Paragraph, 0, 0, "", "Some soft and strong code gone."},
      {Kind::Paragraph, 1, 0, "•", "one"},
      {Kind::Paragraph, 1, 0, "•", "two"},
      {Kind::Paragraph, 2, 0, "•", "nested"},
      {Kind::Paragraph, 1, 0, "3.", "third"},
      {Kind::Paragraph, 1, 0, "4.", "fourth"},
      {Kind::Paragraph, 0, 1, "", "quoted"},
      {Kind::Paragraph, 0, 2, "", "deeper"},
      {Kind::Code, 0, 0, "", "int x;\n  y();"},
      {Kind::Rule, 0, 0, "", ""},
      {Kind::Paragraph, 0, 0, "", "<b>raw</b> & \u263A"},
  };
  // Stops here when the counts differ, since the loop below indexes doc.blocks by the positions of
  // the table.
  ASSERT_EQ(doc.blocks.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const MarkdownBlock& b = doc.blocks[i];
    EXPECT_EQ(b.kind, want[i].kind) << "block " << i;
    EXPECT_EQ(b.list_depth, want[i].list) << "block " << i;
    EXPECT_EQ(b.quote_depth, want[i].quote) << "block " << i;
    EXPECT_EQ(b.marker, want[i].marker) << "block " << i;
    // A code block keeps its text in b.code, not in runs, with its inner indentation but without
    // the newline before the closing fence.
    EXPECT_EQ(b.kind == Kind::Code ? b.code : all_runs(b), want[i].text) << "block " << i;
  }
  EXPECT_EQ(doc.blocks[0].heading_level, 1);
  const auto& runs = doc.blocks[1].runs;
  // The plain text between the styled words forms runs of its own: "Some ", soft, " and ", strong,
  // " ", code, " ", gone, ".". That makes nine, with the styled ones at the odd indexes read
  // below.
  ASSERT_EQ(runs.size(), 9u);
  EXPECT_EQ(runs[1].style, kMdItalic);
  EXPECT_EQ(runs[3].style, kMdBold);
  EXPECT_EQ(runs[5].style, kMdCode);
  EXPECT_EQ(runs[7].style, kMdStrike);
}

TEST(Markdown, OnlyWebAddressesAreLinksOrPictures) {
  // A refused address leaves its label behind as plain text. A refused picture shows its
  // description, or the address itself when the description is empty, as for /etc/hostname.
  struct Case {
    const char* text;
    std::vector<std::string> links;
    std::vector<std::string> pictures;
    const char* shown;  // the paragraph's text, when there is one
  } cases[] = {
      {"[site](https://tarnwick.example/a)", {"https://tarnwick.example/a"}, {}, "site"},
      {"[site](HTTP://x.test)", {"HTTP://x.test"}, {}, "site"},
      {"[local](notes.md)", {}, {}, "local"},
      {"[file](file:///etc/passwd)", {}, {}, "file"},
      {"[js](javascript:alert(1))", {}, {}, "js"},
      {"[empty](https://)", {}, {}, "empty"},
      {"see https://tarnwick.example/x now", {"https://tarnwick.example/x"}, {}, nullptr},
      {"![shot](https://tarnwick.example/s.png)", {}, {"https://tarnwick.example/s.png"}, nullptr},
      {"![shot](shot.png)", {}, {}, "shot"},
      {"![](/etc/hostname)", {}, {}, "/etc/hostname"},
      {"![pic](file:///tmp/a.png)", {}, {}, "pic"},
  };
  for (const Case& c : cases) {
    const MarkdownDocument doc = parse_markdown(c.text);
    EXPECT_EQ(doc.links, c.links) << c.text;
    std::vector<std::string> pictures;
    // Pictures are collected through the blocks' indexes rather than read from doc.pictures, so a
    // wrong index shows up too; at() throws on one out of range.
    for (const MarkdownBlock& b : doc.blocks)
      if (b.kind == Kind::Picture) pictures.push_back(doc.pictures.at(size_t(b.picture)));
    EXPECT_EQ(pictures, c.pictures) << c.text;
    if (c.shown) {
      ASSERT_FALSE(doc.blocks.empty()) << c.text;
      EXPECT_EQ(all_runs(doc.blocks[0]), c.shown) << c.text;
      for (const MarkdownRun& r : doc.blocks[0].runs) {
        // Text of a refused address must carry no link index at all, or a click on it could still
        // lead somewhere.
        if (c.links.empty()) {
          EXPECT_EQ(r.link, -1) << c.text;
        }
      }
    }
  }
  // A web scheme alone is not enough: a space inside the address rules it out, as does an address
  // that starts at the host without naming a scheme.
  EXPECT_TRUE(is_web_address("https://a"));
  EXPECT_FALSE(is_web_address("https://a b"));
  EXPECT_FALSE(is_web_address("ftp://a"));
  EXPECT_FALSE(is_web_address("//host/a"));
}

// A picture is a block, not a run, so a paragraph with one in its middle becomes three blocks. The
// spaces next to the picture stay with the text on either side.
TEST(Markdown, PictureCutsItsParagraph) {
  const MarkdownDocument doc = parse_markdown("before ![alt text](https://x.test/p.png) after");
  ASSERT_EQ(doc.blocks.size(), 3u);
  EXPECT_EQ(all_runs(doc.blocks[0]), "before ");
  EXPECT_EQ(doc.blocks[1].kind, Kind::Picture);
  EXPECT_EQ(doc.blocks[1].alt, "alt text");
  EXPECT_EQ(all_runs(doc.blocks[2]), " after");
}

TEST(Markdown, LayoutWrapsWithinTheWidth) {
  ImGuiHarness ui;
  // The layout is computed here outside any frame, so the harness's ImGui context has to be made
  // current by hand before text is measured.
  ui.make_current();
  // A word without any place to break, so wrapping has to cut inside it. The same word returns
  // inside a quote, where the indentation leaves less room.
  const std::string long_word(500, 'W');
  const std::string text =
      "# A heading that is long enough to wrap\n\n" + long_word +
      "\n\nשלום עולם مرحبا e\u0301\u0301\u0301 words words words words words words words\n\n"
      "- item with `inline code` and a [link](https://x.test) inside\n\n"
      "```\n" +
      std::string(300, 'c') + "\n```\n\n> " + long_word + "\n";
  const MarkdownDocument doc = parse_markdown(text);
  for (float width : {40.0f, 120.0f, 300.0f, 800.0f}) {
    const MarkdownLayout l = layout_markdown(doc, width, width, {});
    EXPECT_GT(l.height, 0);
    float last_y = -1;
    for (const MarkdownFragment& f : l.fragments) {
      // Half a pixel of slack allows for rounding in the measured widths. The limit holds for code
      // lines as well as for paragraphs.
      EXPECT_LE(f.pos.x + f.width, width + 0.5f) << f.text << " at width " << width;
      EXPECT_GE(f.pos.x, 0) << f.text;
      // last_y is the lowest position so far, not that of the previous fragment. Fragments may
      // start up to 20 pixels above it, so pieces of one row need not share the same top.
      EXPECT_GE(f.pos.y + 0.01f, last_y - 20) << "rows go down";
      last_y = std::max(last_y, f.pos.y);
    }
  }
  // Narrower is taller.
  EXPECT_GT(layout_markdown(doc, 120, 120, {}).height, layout_markdown(doc, 800, 800, {}).height);
}

TEST(Markdown, PictureBoxesKeepTheirProportionsWithinTheLimit) {
  ImGuiHarness ui;
  ui.make_current();
  const MarkdownDocument doc = parse_markdown(
      "![a](https://x.test/big.png)\n\n![b](https://x.test/small.png)\n\n"
      "![c](https://x.test/loading.png)");
  // Stands in for the loaded pictures' sizes. No value means the size is not known yet, which is
  // the case for loading.png.
  const PictureSizes sizes = [](const std::string& address) -> std::optional<ImVec2> {
    if (address.ends_with("big.png")) return ImVec2(1200, 600);
    if (address.ends_with("small.png")) return ImVec2(100, 50);
    return std::nullopt;
  };
  // The text may be 500 wide but pictures only 300, so the boxes below show which of the two
  // limits applies to them.
  const MarkdownLayout l = layout_markdown(doc, 500, 300, sizes);
  ASSERT_EQ(l.pictures.size(), 3u);
  auto size = [&](size_t i) {
    return ImVec2(l.pictures[i].max.x - l.pictures[i].min.x,
                  l.pictures[i].max.y - l.pictures[i].min.y);
  };
  // 1200 × 600 is scaled by 300 / 1200 = 0.25 to 300 × 150.
  EXPECT_EQ(size(0).x, 300);
  EXPECT_EQ(size(0).y, 150);
  // Already below the limit, so it keeps its own size: pictures are shrunk, not enlarged.
  EXPECT_EQ(size(1).x, 100);
  EXPECT_EQ(size(1).y, 50);
  // While the size is unknown: the largest width, 16:9.
  EXPECT_EQ(size(2).x, 300);
  // 300 × 9 / 16 is 168.75, rounded to a whole 169.
  EXPECT_EQ(size(2).y, 169);
}

// Hands out a fresh id for each texture, starting at 101, and uploads nothing. Freeing does not
// give an id back, so two textures of one test cannot share one.
struct FakeUploader : TextureUploader {
  TextureId create_texture(std::string_view, const ColorImage&, const TextureOptions&) override {
    return ++next;
  }
  void free_texture(TextureId) noexcept override {}
  std::atomic<TextureId> next{100};  // clear of the font atlas's id
};

// A picture of `width` × `height` as the worker hands it over.
std::string fill(const char* n) {
  return std::string("https://x.test/") + n + ".png";
}

// Four bytes per pixel, all of the same value. The size is computed as size_t so that large sides
// do not overflow 32 bits, and it is what kept_bytes() is compared with: 40 × 20 gives 3200 bytes.
ColorImage picture(std::uint32_t width, std::uint32_t height) {
  return ColorImage{width, height, std::vector<std::uint8_t>(size_t(width) * height * 4, 200)};
}

// Whether the last frame drew a texture other than the font atlas's.
bool drew_picture(ImGuiHarness&) {
  // Reads the draw data of the current ImGui context, so it has to be called after a frame was
  // drawn. Without draw data the answer is false.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer)
      if (cmd.TextureId != ImGui::GetIO().Fonts->TexID && cmd.ElemCount > 0) return true;
  return false;
}

TEST(Markdown, PicturesAreAskedForOnceInTheirOrderAndShown) {
  ImGuiHarness ui;
  TextureManager textures(std::make_shared<FakeUploader>());
  std::vector<std::string> asked;
  // The callback only records the address and loads nothing. Each picture therefore stays
  // outstanding until the test calls deliver() for it.
  auto pictures = std::make_shared<MarkdownPictures>(
      [&](const std::string& address) { asked.push_back(address); }, &textures);
  MarkdownCache cache;
  cache.set_pictures(pictures);
  const std::string text =
      "![first](https://x.test/a.png)\n\n![broken picture](https://x.test/b.png)\n\n"
      "![again](https://x.test/a.png)\n\n![local](file:///etc/c.png)\n\n"
      "![last](https://x.test/c.png)";
  auto body = [&] { markdown_view(cache, text, 600, 300); };
  ui.frame_in_window(body);
  ui.frame_in_window(body);
  // One after another: the next only once the one before has arrived.
  EXPECT_EQ(asked, std::vector<std::string>{"https://x.test/a.png"});
  EXPECT_FALSE(drew_picture(ui));

  pictures->deliver("https://x.test/a.png", picture(40, 20));
  ui.frame_in_window(body);
  EXPECT_TRUE(drew_picture(ui));
  EXPECT_EQ(asked, (std::vector<std::string>{"https://x.test/a.png", "https://x.test/b.png"}));
  // No picture means that loading failed. The description then takes its place, and the queue
  // moves on to the next address instead of stopping.
  pictures->deliver("https://x.test/b.png", std::nullopt);
  ui.frame_in_window(body);
  ui.frame_in_window(body);
  EXPECT_TRUE(ui.find_text("broken picture")) << ui.all_text();
  // The local picture is never asked for: its description stands as text.
  EXPECT_EQ(asked, (std::vector<std::string>{"https://x.test/a.png", "https://x.test/b.png",
                                             "https://x.test/c.png"}));
  EXPECT_TRUE(ui.find_text("local")) << ui.all_text();
  // Another text with the same picture takes it as it is.
  ui.frame_in_window([&] { markdown_view(cache, "![a](https://x.test/a.png)", 600, 300); });
  EXPECT_TRUE(drew_picture(ui));
  EXPECT_EQ(asked.size(), 3u);
  // Only a.png holds memory: b.png failed and c.png was not delivered. The uses of a.png in both
  // texts share one copy.
  EXPECT_EQ(pictures->kept_bytes(), 40u * 20 * 4);
}

TEST(Markdown, OneTextHoldsAtMostItsPictureMemory) {
  ImGuiHarness ui;
  TextureManager textures(std::make_shared<FakeUploader>());
  std::vector<std::string> asked;
  auto pictures = std::make_shared<MarkdownPictures>(
      [&](const std::string& address) { asked.push_back(address); }, &textures);
  MarkdownCache cache;
  cache.set_pictures(pictures);
  // Each picture takes a little more than a third of what one text may hold.
  const auto side = static_cast<std::uint32_t>(std::sqrt(kMarkdownPictureBytesPerText / 4 / 3)) + 8;
  // Because side is rounded up past the exact third, two pictures fit into the limit and a third
  // exceeds it. The first factor is widened to 64 bits before multiplying.
  const std::uint64_t one = std::uint64_t(side) * side * 4;
  const std::string text =
      "![one](https://x.test/1.png)\n\n![two](https://x.test/2.png)\n\n"
      "![three is too much](https://x.test/3.png)\n\n![four](https://x.test/4.png)";
  auto body = [&] { markdown_view(cache, text, 600, 300); };
  // Each round draws a frame, which asks for the next picture, and then delivers it. The third is
  // delivered like the others but is over the limit, so it has to be refused on arrival.
  for (const char* n : {"1", "2", "3"}) {
    ui.frame_in_window(body);
    ASSERT_EQ(asked.back(), fill(n));
    pictures->deliver(asked.back(), picture(side, side));
  }
  ui.frame_in_window(body);
  ui.frame_in_window(body);
  EXPECT_EQ(pictures->kept_bytes(), 2 * one);
  EXPECT_TRUE(ui.find_text("three is too much")) << ui.all_text();
  // Room is left for a small one.
  ASSERT_EQ(asked.size(), 4u);
  // 8 × 8 × 4 is 256 bytes. A refused picture must not keep later, smaller ones out.
  pictures->deliver(asked.back(), picture(8, 8));
  ui.frame_in_window(body);
  EXPECT_EQ(pictures->kept_bytes(), 2 * one + 8 * 8 * 4);

  // Once the text leaves the cache, its pictures go with it.
  ui.frame_in_window([&] {
    // As many new texts as the cache has places, so the text with the pictures cannot keep its
    // own.
    for (size_t i = 0; i < MarkdownCache::kCapacity; ++i)
      markdown_view(cache, "text " + std::to_string(i), 300, 300);
  });
  EXPECT_EQ(pictures->kept_bytes(), 0u);
}

TEST(Markdown, ViewHandsBackOnlyClickedWebLinksAndDrawsOnlyWhatIsVisible) {
  ImGuiHarness ui;
  MarkdownCache cache;
  std::vector<std::string> opened;
  const std::string text = "[Open site](https://tarnwick.example/x) and [local](notes.md)";
  auto body = [&] {
    // The view returns an address only in the frame where a link was clicked; other frames add
    // nothing to opened.
    if (auto link = markdown_view(cache, text, 600, 300)) opened.push_back(*link);
  };
  ui.frame_in_window(body);
  auto site = ui.find_text("Open site");
  // The refused link is plain text, so it is found as one piece with the word before it.
  auto local = ui.find_text("and local");
  ASSERT_TRUE(site && local) << ui.all_text();
  // The middle of the link, between its two words, is the link too.
  ui.click(ImVec2((site->min.x + site->max.x) / 2, (site->min.y + site->max.y) / 2), body);
  EXPECT_EQ(opened, std::vector<std::string>{"https://tarnwick.example/x"});
  // Three pixels in from the right edge, so the click lands on "local" and not on "and".
  ui.click(ImVec2(local->max.x - 3, (local->min.y + local->max.y) / 2), body);
  EXPECT_EQ(opened.size(), 1u);
  // Every frame so far showed the same text, which takes one place in the cache however often it
  // is drawn.
  EXPECT_EQ(cache.size(), 1u);

  // A long text: rows below the window are not drawn.
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "Row " + std::to_string(i) + "\n\n";
  ui.frame_in_window([&] { markdown_view(cache, many, 600, 300); });
  EXPECT_TRUE(ui.find_text("Row 0")) << ui.all_text().substr(0, 200);
  EXPECT_FALSE(ui.find_text("Row 1999"));
  // Far fewer than the 2000 rows, with room for differences in row height.
  EXPECT_LT(ui.texts().size(), 200u);
}

TEST(Markdown, CacheKeepsAtMostItsCapacity) {
  ImGuiHarness ui;
  MarkdownCache cache;
  ui.frame_in_window([&] {
    for (size_t i = 0; i < MarkdownCache::kCapacity + 10; ++i)
      markdown_view(cache, "text " + std::to_string(i), 300, 300);
  });
  EXPECT_EQ(cache.size(), MarkdownCache::kCapacity);
}

TEST(Markdown, ReferenceAddressesAreKeptOnce) {
  // One long address used thousands of times, as a link and as a picture.
  const std::string address = "https://x.test/" + std::string(20000, 'a');
  // Each address is about 20,000 bytes, so a copy for each of the 5000 uses would come to some 100
  // MB.
  std::string text = "[a]: " + address + "\n[p]: " + address + ".png\n\n";
  for (int i = 0; i < 5000; ++i) text += "[t" + std::to_string(i % 7) + "][a] ";
  text +=
      "\n\n![one][p] ![two][p]\n\n[escaped](https://x.test/\\(b\\)) "
      "[again](https://x.test/\\(b\\))\n";
  const MarkdownDocument doc = parse_markdown(text);
  // Addresses are compared after their escapes are resolved: \(b\) becomes (b), and its two uses
  // share the second entry.
  EXPECT_EQ(doc.links, (std::vector<std::string>{address, "https://x.test/(b)"}));
  EXPECT_EQ(doc.pictures, std::vector<std::string>{address + ".png"});
  size_t link_runs = 0, picture_blocks = 0;
  for (const MarkdownBlock& b : doc.blocks) {
    if (b.kind == Kind::Picture) {
      EXPECT_EQ(b.picture, 0);
      ++picture_blocks;
    }
    for (const MarkdownRun& r : b.runs) link_runs += r.link == 0;
  }
  // The pictures stand after the 5000 links, so the reading budget must still have room when the
  // parser gets to them.
  EXPECT_EQ(picture_blocks, 2u);
  EXPECT_GE(link_runs, 1u);
}

TEST(Markdown, MuchUsedReferencesKeepTheirTargets) {
  // Two long definitions used alternately, as links and as pictures, in
  // paragraphs and lists: every use finds its own address.
  const std::string a = "https://x.test/a/" + std::string(3000, 'a');
  const std::string b = "https://x.test/b/" + std::string(3000, 'b');
  std::string text;
  // Even numbers make a paragraph line and odd ones a list item. An even line directly after an
  // item continues that item's paragraph by Markdown's rules, so uses of both addresses also meet
  // within one block.
  for (int i = 0; i < 2000; ++i)
    text += i % 2 ? "- [b" + std::to_string(i) + "][b]\n" : "[a" + std::to_string(i) + "][a]\n\n";
  // The definitions come after their uses. The second is written in angle brackets with a title,
  // neither of which may end up in the address.
  text += "\n![pa][a] ![pb][b]\n\n[a]: " + a + "\n[b]: <" + b + "> \"title\"\n";
  const MarkdownDocument doc = parse_markdown(text);
  ASSERT_EQ(doc.links, (std::vector<std::string>{a, b}));
  EXPECT_EQ(doc.pictures, (std::vector<std::string>{a, b}));
  size_t uses = 0, pictures = 0;
  for (const MarkdownBlock& block : doc.blocks) {
    if (block.kind == Kind::Picture) {
      // The counter is still 0 at the first picture, which has to be a, and 1 at the second, which
      // has to be b.
      EXPECT_EQ(doc.pictures.at(size_t(block.picture)), pictures++ ? b : a);
      continue;
    }
    for (const MarkdownRun& r : block.runs) {
      // Empty runs and those made of spaces only separate the uses and belong to no link.
      if (r.text.find_first_not_of(' ') == std::string::npos) continue;
      ASSERT_GE(r.link, 0) << r.text;
      // Each label starts with the letter of its definition, so the text itself tells which
      // address is right.
      EXPECT_EQ(doc.links.at(size_t(r.link)), r.text[0] == 'a' ? a : b) << r.text;
      ++uses;
    }
  }
  EXPECT_EQ(uses, 2000u);
  EXPECT_EQ(pictures, 2u);
}

TEST(Markdown, ReferencesBeyondTheReadingBudgetShowTheRestAsText) {
  // md4c reads a long address again at every use: once what it read passes
  // the budget, the rest of the text is plain, whether the budget ends
  // inside a paragraph or at the start of one.
  const std::string address = "https://x.test/" + std::string(64 * 1024, 'a');
  const size_t uses = 2500;
  // With a space the uses form one long paragraph, so the budget ends inside it; with a blank line
  // each use is a paragraph of its own.
  for (const char* between : {" ", "\n\n"}) {
    std::string text = "# Head\n\n[a]: " + address + "\n\n";
    for (size_t i = 0; i < uses; ++i) text += std::string("[t][a]") + between;
    text += "\n\nThe *end*.\n";
    const std::uint64_t budget = kMarkdownAddressBytesPerByte * text.size() + kMarkdownAddressBytes;
    // Each resolved use costs one full reading of the address, and the division rounds down
    // because a use that does not fit whole stays plain. With 65,551 bytes per address, a budget
    // of 10 MiB would pay for 159 uses.
    const size_t resolved = size_t(budget / address.size());
    // Some uses must be left over, or the test would not reach the end of the budget and the
    // subtraction below would wrap around.
    ASSERT_LT(resolved, uses);
    const MarkdownDocument doc = parse_markdown(text);
    EXPECT_EQ(doc.links, std::vector<std::string>{address});
    size_t link_runs = 0, plain_uses = 0;
    std::string shown;
    for (const MarkdownBlock& b : doc.blocks) {
      EXPECT_NE(b.kind, Kind::Picture);
      const std::string runs = all_runs(b);
      shown += runs + "\n";
      // An unresolved use keeps its brackets, so it can be counted in the shown text, while a
      // resolved one shows just "t".
      for (size_t at = runs.find("[t][a]"); at != std::string::npos;
           at = runs.find("[t][a]", at + 1))
        ++plain_uses;
      for (const MarkdownRun& r : b.runs) {
        if (r.link == 0) {
          EXPECT_EQ(r.text, "t");
          ++link_runs;
        }
      }
    }
    EXPECT_EQ(link_runs, resolved) << "between " << between;
    EXPECT_EQ(plain_uses, uses - resolved) << "between " << between;
    EXPECT_EQ(doc.blocks.front().kind, Kind::Heading);
    // The stars are still there: past the budget, emphasis is no longer interpreted either.
    EXPECT_NE(shown.find("The *end*."), std::string::npos);
    EXPECT_EQ(shown.find(address), std::string::npos) << "the definition is never shown";
  }
}

// Draws frames until `done` holds (or a minute passes, which fails).
template <class Frame, class Done>
bool frames_until(Frame frame, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    // Draws before asking, so the condition is checked against a frame that has already picked up
    // finished background work.
    frame();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(Markdown, ALayoutMeasuredWithFontsBuiltAgainIsNeverShown) {
  ImGuiHarness ui(ImVec2(800, 600));
  std::string text;
  // At least 1 MiB of text, so that its layout keeps the background thread busy while the test
  // goes on.
  for (int i = 0; text.size() < (1u << 20); ++i)
    text += "Paragraph " + std::to_string(i) + " with *some* words, `code` and more words.\n\n";
  MarkdownCache cache;
  // The frame lambda captures this by reference, so assigning a new width changes the next frame.
  float width = 600;
  auto frame = [&] {
    ui.frame_in_window([&] { markdown_view_in_background(cache, "big", text, width, 300); });
  };
  ASSERT_TRUE(frames_until(frame, [&] { return cache.layout_of("big") != nullptr; }));
  EXPECT_EQ(cache.layout_of("big")->width, 600);
  EXPECT_EQ(cache.layout_of("big")->font_generation, font_generation());

  // A new width is laid out on its thread while the fonts are built again
  // at another scale (and the harness builds them back at its own).
  width = 500;
  frame();
  // The job has to be still running here; otherwise the fonts would change after the measuring and
  // the test would prove nothing.
  ASSERT_TRUE(cache.laying_out("big"));
  const std::uint64_t before = font_generation();
  build_font_atlas(*ImGui::GetIO().Fonts, 1.5f);
  use_installed_fonts(ImGui::GetIO());
  // Until the new width shows, the old layout stays; the one shown is never
  // one measured with fonts of an earlier build.
  bool stale_shown = false;
  ASSERT_TRUE(frames_until(frame, [&] {
    const MarkdownLayout* shown = cache.layout_of("big");
    // A layout 500 wide is the new one. Showing it with another font generation means it was
    // measured before the rebuild and should have been laid out again.
    if (shown->width == 500 && shown->font_generation != font_generation()) stale_shown = true;
    return shown->width == 500;
  }));
  EXPECT_FALSE(stale_shown);
  EXPECT_GT(font_generation(), before);
  EXPECT_EQ(cache.layout_of("big")->font_generation, font_generation());
  EXPECT_GT(cache.layout_of("big")->height, 0);
}

TEST(Markdown, ATextLeavingTheCacheNeverWaitsForItsParsing) {
  ImGuiHarness ui;
  MarkdownCache cache;
  // The parsing of the long text waits at a gate until the test opens it;
  // should the cache wait for it, a watchdog opens it instead (and the test
  // fails) rather than the test hanging.
  struct Gate {
    // The mutex guards all three flags. The gate is shared by the test, the watchdog and the
    // parser, so it lives until the last of them lets go.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false, by_watchdog = false, parsed = false;
  };
  auto gate = std::make_shared<Gate>();
  cache.set_parser([gate](std::string text) {
    {
      std::unique_lock lock(gate->mutex);
      gate->changed.wait(lock, [&] { return gate->open; });
    }
    // Parses without holding the mutex; it is taken again only to report the end.
    MarkdownDocument doc = parse_markdown(std::move(text));
    std::lock_guard lock(gate->mutex);
    gate->parsed = true;
    gate->changed.notify_all();
    return doc;
  });
  std::thread watchdog([gate] {
    std::unique_lock lock(gate->mutex);
    // wait_for returns false only if the gate is still closed after a minute, so by_watchdog stays
    // unset when the test opens it in time.
    if (!gate->changed.wait_for(lock, std::chrono::minutes(1), [&] { return gate->open; })) {
      gate->open = gate->by_watchdog = true;
      gate->changed.notify_all();
    }
  });
  // Eight times what is handled within a frame, so this text goes to a background thread.
  const std::string text(kMarkdownInFrameBytes * 8, 'x');
  ui.frame_in_window([&] { markdown_view_in_background(cache, "held", text, 600, 300); });
  ASSERT_TRUE(cache.laying_out("held"));

  // Texts shown after it push it out of the cache while it is parsed.
  ui.frame_in_window([&] {
    // With the gate closed, this frame can finish promptly only if dropping the held text does not
    // wait for its thread.
    for (size_t i = 0; i < MarkdownCache::kCapacity; ++i)
      markdown_view(cache, "text " + std::to_string(i), 300, 300);
  });
  EXPECT_FALSE(cache.laying_out("held"));
  EXPECT_EQ(cache.size(), MarkdownCache::kCapacity);
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_FALSE(gate->by_watchdog) << "the cache waited for the parsing";
    // Opened under the same lock as the check above, so the watchdog cannot step in between the
    // two. This also wakes the watchdog, which lets join() return.
    gate->open = true;
    gate->changed.notify_all();
  }
  watchdog.join();
  // The parsing ends on its own thread, and what it made is let go there.
  {
    std::unique_lock lock(gate->mutex);
    EXPECT_TRUE(
        gate->changed.wait_for(lock, std::chrono::minutes(1), [&] { return gate->parsed; }));
  }
  // Waits until the background threads have ended, so none is left running into the next test.
  // There is nothing to draw, hence the empty frame.
  EXPECT_TRUE(frames_until([] {}, [] { return background_threads().running() == 0; }));
}

TEST(Markdown, LinksAndPicturesBeyondTheLimitAreText) {
  std::string text;
  // Each address is different; repeated ones would share an entry and not reach the limit.
  for (size_t i = 0; i < kMarkdownMaxLinks + 5; ++i)
    text += "[L" + std::to_string(i) + "](https://x.test/" + std::to_string(i) + ") ";
  text += "\n\n";
  for (size_t i = 0; i < kMarkdownMaxPictures + 3; ++i)
    text += "![P" + std::to_string(i) + "](https://x.test/" + std::to_string(i) + ".png)\n\n";
  const MarkdownDocument doc = parse_markdown(text);
  ASSERT_EQ(doc.links.size(), kMarkdownMaxLinks);
  // The first addresses are kept and later ones dropped, so the last entry has index
  // kMarkdownMaxLinks - 1.
  EXPECT_EQ(doc.links.back(), "https://x.test/" + std::to_string(kMarkdownMaxLinks - 1));
  EXPECT_EQ(doc.pictures.size(), kMarkdownMaxPictures);
  // The first paragraph shows every link's text; those past the limit plain.
  ASSERT_FALSE(doc.blocks.empty());
  const std::string shown = all_runs(doc.blocks[0]);
  const std::string past = "L" + std::to_string(kMarkdownMaxLinks + 4);
  EXPECT_NE(shown.find(past), std::string::npos);
  for (const MarkdownRun& r : doc.blocks[0].runs) {
    // Searches within the run instead of comparing it whole, since plain text past the limit may
    // be joined with its neighbours.
    if (r.text.find(past) != std::string::npos) {
      EXPECT_EQ(r.link, -1);
    }
  }
  // Pictures past the limit show their description as text.
  size_t picture_blocks = 0;
  bool last_as_text = false;
  for (const MarkdownBlock& b : doc.blocks) {
    picture_blocks += b.kind == Kind::Picture;
    // The numbering starts at 0, so of the kMarkdownMaxPictures + 3 pictures this is the last one.
    if (b.kind == Kind::Paragraph && all_runs(b) == "P" + std::to_string(kMarkdownMaxPictures + 2))
      last_as_text = true;
  }
  EXPECT_EQ(picture_blocks, kMarkdownMaxPictures);
  EXPECT_TRUE(last_as_text);
}

}  // namespace
}  // namespace kvx
