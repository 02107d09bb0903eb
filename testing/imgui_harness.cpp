/*
 * Drives ImGui without a window: input goes straight into the context's IO fields, a frame runs
 * the body between NewFrame and Render, and the results are read back from the vertex buffers.
 * Vertices whose texture coordinates match a glyph of the atlas are joined into text runs; the
 * others count as shapes. The installed font atlas and the current context are shared by the whole
 * process, so frames and input first make both this harness's own. The readers only switch the
 * context, which keeps the fonts that the last frame was drawn with.
 */
#include "testing/imgui_harness.hpp"

#include <GLFW/glfw3.h>  // key codes only; nothing of GLFW is linked

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include <imgui_internal.h>

#include "base/src/utf8.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx::testing {
namespace {

// One atlas per scale for the whole test program: building it takes a while
// and every harness of that scale draws with the same fonts.
ImFontAtlas* shared_atlas(float scale) {
  // Contexts keep the raw pointer, so the atlases live until the program ends. The key is the
  // exact float.
  static std::map<float, std::unique_ptr<ImFontAtlas>> atlases;
  auto& slot = atlases[scale];
  if (!slot) slot = std::make_unique<ImFontAtlas>();
  return slot.get();
}

// The atlas must be the one the toolkit's font accessors serve. True when
// it was built again: its fonts are new, and a context's default font must
// be set again (the one it had went with the old build).
bool ensure_fonts(ImFontAtlas* atlas, float scale) {
  if (kvx::installed_font_atlas() == atlas && kvx::ui_scale() == scale) return false;
  kvx::build_font_atlas(*atlas, scale);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // ImGui builds the texture here if that has not happened yet; the pixels themselves are not
  // used.
  atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
  atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
  return true;
}

struct GlyphRef {
  const ImFont* font = nullptr;
  const ImFontGlyph* glyph = nullptr;
};

// Packs the bits of both floats, so only exactly equal coordinates match. That works because ImGui
// copies a glyph's corners into its vertices unchanged. For example (0.5, 0.25) gives
// 0x3F0000003E800000.
std::uint64_t uv_key(ImVec2 uv) {
  std::uint32_t u = 0, v = 0;
  std::memcpy(&u, &uv.x, 4);
  std::memcpy(&v, &uv.y, 4);
  return (static_cast<std::uint64_t>(u) << 32) | v;
}

// Blank glyphs such as the space draw no quad and are left out. The pointers last only until the
// atlas is built again, so the map is made afresh for each walk.
std::unordered_map<std::uint64_t, GlyphRef> glyphs_by_uv(const ImFontAtlas* atlas) {
  std::unordered_map<std::uint64_t, GlyphRef> map;
  for (const ImFont* font : atlas->Fonts)
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) map.emplace(uv_key(ImVec2(g.U0, g.V0)), GlyphRef{font, &g});
  return map;
}

// Walks the vertices of the last frame: glyph quads (four vertices whose
// texture coordinates are one glyph's corners) and everything else.
template <class OnGlyph, class OnShape>
void walk_draw_data(const ImFontAtlas* atlas, OnGlyph on_glyph, OnShape on_shape) {
  const ImDrawData* data = ImGui::GetDrawData();
  // There is no valid draw data before the first Render, nor between NewFrame and Render; the walk
  // then reports nothing.
  if (data == nullptr || !data->Valid) return;
  auto glyphs = glyphs_by_uv(atlas);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    const auto& v = list->VtxBuffer;
    for (int i = 0; i < v.Size;) {
      if (i + 3 < v.Size) {
        auto it = glyphs.find(uv_key(v[i].uv));
        if (it != glyphs.end()) {
          const ImFontGlyph* g = it->second.glyph;
          // ImGui writes a glyph's corners clockwise from the top left, so vertex 0 is the minimum
          // and vertex 2 the maximum. A glyph trimmed at a clip edge has other coordinates and
          // falls through to the shapes, one vertex at a time.
          if (v[i + 1].uv.x == g->U1 && v[i + 1].uv.y == g->V0 && v[i + 2].uv.x == g->U1 &&
              v[i + 2].uv.y == g->V1) {
            on_glyph(l, it->second, v[i].pos, v[i + 2].pos, v[i].col);
            i += 4;
            continue;
          }
        }
      }
      on_shape(DrawnVertex{v[i].pos, v[i].col});
      ++i;
    }
  }
}

void map_keys(ImGuiIO& io) {
  const std::pair<ImGuiKey, int> keys[] = {
      {ImGuiKey_Tab, GLFW_KEY_TAB},
      {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
      {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
      {ImGuiKey_UpArrow, GLFW_KEY_UP},
      {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
      {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
      {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN},
      {ImGuiKey_Home, GLFW_KEY_HOME},
      {ImGuiKey_End, GLFW_KEY_END},
      {ImGuiKey_Insert, GLFW_KEY_INSERT},
      {ImGuiKey_Delete, GLFW_KEY_DELETE},
      {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
      {ImGuiKey_Space, GLFW_KEY_SPACE},
      {ImGuiKey_Enter, GLFW_KEY_ENTER},
      {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
      {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
      {ImGuiKey_A, GLFW_KEY_A},
      {ImGuiKey_C, GLFW_KEY_C},
      {ImGuiKey_V, GLFW_KEY_V},
      {ImGuiKey_X, GLFW_KEY_X},
      {ImGuiKey_Y, GLFW_KEY_Y},
      {ImGuiKey_Z, GLFW_KEY_Z},
  };
  // KeyMap holds indexes into KeysDown: with Tab mapped to 258, key_down(GLFW_KEY_TAB) sets
  // KeysDown[258], and ImGui finds it there.
  for (auto [imgui_key, glfw_key] : keys) io.KeyMap[imgui_key] = glfw_key;
}

}  // namespace

ImGuiHarness::ImGuiHarness(ImVec2 display, float scale) : scale_(scale) {
  atlas_ = shared_atlas(scale);
  (void)ensure_fonts(atlas_, scale);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext(atlas_);
  // CreateContext does not switch when another context is current, and the setup below must reach
  // the new one. The previous context comes back at the end; without one, this one stays current.
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Without file names ImGui neither loads nor saves window settings, so no state passes from one
  // run to the next.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  io.DeltaTime = 1.0f / 60.0f;
  // ImGui's value for no mouse: nothing is hovered until move_mouse.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  map_keys(io);
  kvx::use_installed_fonts(io);
  kvx::set_light_mode(false);
  // A new context is a new window: a repaint that an earlier test's frames
  // asked for and never took is not this window's to see.
  (void)kvx::take_ui_repaint_after();
  if (previous != nullptr) ImGui::SetCurrentContext(previous);
}

// The atlas was handed to the context from outside, so ImGui leaves it alone and other harnesses
// can go on using it.
ImGuiHarness::~ImGuiHarness() {
  // Restores whichever context was current, unless it was this one.
  ImGui::DestroyContext(context_);
}

ImGuiIO& ImGuiHarness::io() {
  make_current();
  return ImGui::GetIO();
}

void ImGuiHarness::make_current() {
  ImGui::SetCurrentContext(context_);
  // After a harness of another scale has run, its atlas is the installed one and this one is built
  // again. The context must already be current, since the new default font goes into its IO.
  if (ensure_fonts(atlas_, scale_)) kvx::use_installed_fonts(ImGui::GetIO());
}

void ImGuiHarness::frame(const Body& body) {
  make_current();
  ImGui::NewFrame();
  if (body) body();
  ImGui::Render();
  // Kept here because the next NewFrame resets ImGui's cursor to the arrow.
  cursor_ = ImGui::GetMouseCursor();
}

void ImGuiHarness::frame_in_window(const Body& body) {
  frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("harness", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Begin has already taken the padding and border, so popping here lets the body draw with the
    // normal style.
    ImGui::PopStyleVar(2);
    if (body) body();
    ImGui::End();
  });
}

void ImGuiHarness::frames(int count, const Body& body) {
  for (int i = 0; i < count; ++i) frame(body);
}

// Stays in force for later frames; ImGui asserts that it is positive.
void ImGuiHarness::set_delta_time(float seconds) {
  io().DeltaTime = seconds;
}

double ImGuiHarness::time() const {
  return context_->Time;
}

void ImGuiHarness::move_mouse(ImVec2 pos) {
  io().MousePos = pos;
}
void ImGuiHarness::mouse_down(int button) {
  io().MouseDown[button] = true;
}
void ImGuiHarness::mouse_up(int button) {
  io().MouseDown[button] = false;
}
// A key stays down until key_up. Going down and up with no frame between leaves ImGui nothing to
// see.
void ImGuiHarness::key_down(int glfw_key) {
  io().KeysDown[glfw_key] = true;
}
void ImGuiHarness::key_up(int glfw_key) {
  io().KeysDown[glfw_key] = false;
}

// Sets all four at once, so a modifier not passed as true is released.
void ImGuiHarness::set_modifiers(bool ctrl, bool shift, bool alt, bool super) {
  ImGuiIO& i = io();
  i.KeyCtrl = ctrl;
  i.KeyShift = shift;
  i.KeyAlt = alt;
  i.KeySuper = super;
}

// The copy supplies the terminating zero that ImGui needs; text after an embedded zero is dropped.
void ImGuiHarness::type_text(std::string_view utf8) {
  io().AddInputCharactersUTF8(std::string(utf8).c_str());
}

// Afterwards the button is up, but the mouse stays at the position and keeps hovering there in
// later frames.
void ImGuiHarness::click(ImVec2 pos, const Body& body) {
  move_mouse(pos);
  frame_in_window(body);
  frame_in_window(body);
  mouse_down(0);
  frame_in_window(body);
  mouse_up(0);
  frame_in_window(body);
}

void ImGuiHarness::press_key(int glfw_key, const Body& body) {
  key_down(glfw_key);
  frame_in_window(body);
  key_up(glfw_key);
  frame_in_window(body);
}

// Rebuilds text by undoing each glyph's placement to get its scale, pen position and line top,
// then compares these with where the previous glyph ended. Spaces at the start or end of a text
// leave no trace.
std::vector<DrawnText> ImGuiHarness::texts() const {
  ImGui::SetCurrentContext(context_);
  std::vector<DrawnText> runs;
  int run_list = -1;
  float pen_x = 0, line_top = 0, scale = 0;
  const ImFont* run_font = nullptr;
  walk_draw_data(
      atlas_,
      [&](int list, GlyphRef ref, ImVec2 min, ImVec2 max, ImU32 col) {
        const ImFontGlyph* g = ref.glyph;
        // A glyph 10 units high drawn 20 points high has scale 2, so a 16 point font is reported
        // as size 32. Flat glyphs use their width instead.
        float s = g->Y1 > g->Y0 ? (max.y - min.y) / (g->Y1 - g->Y0)
                                : (max.x - min.x) / std::max(1e-6f, g->X1 - g->X0);
        float pen = min.x - g->X0 * s;
        // Taking off the glyph's own offset gives the same top for tall and low letters of a row.
        float top = min.y - g->Y0 * s;
        float space = ref.font->GetCharAdvance(' ') * s;
        // With a space advance of 4, a gap of 2.8 up to just under 16 adds one space, however many
        // were written; from 16 on a new run starts. A change of colour, font or draw list starts
        // one too.
        bool same_run = !runs.empty() && list == run_list && ref.font == run_font &&
                        col == runs.back().color && std::fabs(s - scale) < 1e-3f &&
                        std::fabs(top - line_top) < 1.0f && pen >= pen_x - 1.0f &&
                        pen - pen_x < 4 * space;
        if (!same_run) {
          runs.push_back(DrawnText{"", min, max, col, ref.font, s * ref.font->FontSize});
          run_list = list;
          run_font = ref.font;
          scale = s;
          line_top = top;
        } else if (pen - pen_x >= 0.7f * space) {
          // Glyphs of a run sit at their exact advances (only the run's
          // start is on a whole pixel); a gap of most of a space's advance is
          // a space, while letter spacing stays far below it.
          runs.back().text += ' ';
        }
        DrawnText& run = runs.back();
        kvx::append_utf8(run.text, g->Codepoint);
        run.min = ImVec2(std::min(run.min.x, min.x), std::min(run.min.y, min.y));
        run.max = ImVec2(std::max(run.max.x, max.x), std::max(run.max.y, max.y));
        // Where the next glyph's pen would be if it followed directly.
        pen_x = pen + g->AdvanceX * s;
      },
      [](const DrawnVertex&) {});
  return runs;
}

// Compares the whole run and its case: "Install" does not find "INSTALL".
std::optional<DrawnText> ImGuiHarness::find_text(std::string_view text) const {
  for (DrawnText& t : texts())
    if (t.text == text) return t;
  return std::nullopt;
}

std::string ImGuiHarness::all_text() const {
  std::string out;
  for (const DrawnText& t : texts()) {
    if (!out.empty()) out += " | ";
    out += t.text;
  }
  return out;
}

// Vertices come in drawing order and clip rectangles are not applied, so parts that a window would
// hide are included.
std::vector<DrawnVertex> ImGuiHarness::shape_vertices() const {
  ImGui::SetCurrentContext(context_);
  std::vector<DrawnVertex> out;
  walk_draw_data(
      atlas_, [](int, GlyphRef, ImVec2, ImVec2, ImU32) {},
      [&](const DrawnVertex& v) { out.push_back(v); });
  return out;
}

std::optional<std::pair<ImVec2, ImVec2>> ImGuiHarness::color_bounds(ImU32 color) const {
  std::optional<std::pair<ImVec2, ImVec2>> b;
  for (const DrawnVertex& v : shape_vertices()) {
    if (v.color != color) continue;
    if (!b) {
      // The first match sets both corners, so the box does not stretch to the origin: (10, 5) and
      // (4, 9) give (4, 5) to (10, 9).
      b.emplace(v.pos, v.pos);
    } else {
      b->first = ImVec2(std::min(b->first.x, v.pos.x), std::min(b->first.y, v.pos.y));
      b->second = ImVec2(std::max(b->second.x, v.pos.x), std::max(b->second.y, v.pos.y));
    }
  }
  return b;
}

// Tests vertices, not covered area: a plain rectangle from (0, 0) to (100, 100) is not found in
// (40, 40) to (60, 60). The edges of the area count as inside.
bool ImGuiHarness::has_color_in(ImU32 color, ImVec2 min, ImVec2 max) const {
  for (const DrawnVertex& v : shape_vertices())
    if (v.color == color && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y &&
        v.pos.y <= max.y)
      return true;
  return false;
}

}  // namespace kvx::testing
