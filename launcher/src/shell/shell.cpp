#include "launcher/src/shell/shell.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// OpenGL beyond 1.1 (GL_CLAMP_TO_EDGE): the system's gl.h on Windows has no more.
#define GLFW_INCLUDE_GLEXT
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "base/src/files.hpp"
#include "launcher/src/shell/shell_native.hpp"
#include "launcher/src/views/input.hpp"
#include "sys/src/termination.hpp"
#include "sys/src/window_manager.hpp"
#include "ui/src/fonts.hpp"

namespace kvx {

constexpr double kNever = std::numeric_limits<double>::infinity();

// ---- Decisions --------------------------------------------------------------

WindowSizes fit_window_sizes(float width, float height, float min_width, float min_height,
                             float pixel_scale, const WindowRect& work_area) {
  auto pixels = [&](float points, int limit) {
    int p = points > 0 ? static_cast<int>(std::lround(points * pixel_scale)) : 0;
    return limit > 0 ? std::min(p, limit) : p;
  };
  return {pixels(width, work_area.width), pixels(height, work_area.height),
          pixels(min_width, work_area.width), pixels(min_height, work_area.height)};
}

std::pair<int, int> centered_position(const WindowRect& area, int width, int height) {
  return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2};
}

WindowRect follow_pointer(const WindowRect& start, std::optional<ResizeDirection> resize, int dx,
                          int dy, int min_width, int min_height) {
  WindowRect r = start;
  if (!resize) {
    r.x += dx;
    r.y += dy;
    return r;
  }
  bool west = false, east = false, north = false, south = false;
  switch (*resize) {
    case ResizeDirection::North:
      north = true;
      break;
    case ResizeDirection::South:
      south = true;
      break;
    case ResizeDirection::East:
      east = true;
      break;
    case ResizeDirection::West:
      west = true;
      break;
    case ResizeDirection::NorthEast:
      north = east = true;
      break;
    case ResizeDirection::NorthWest:
      north = west = true;
      break;
    case ResizeDirection::SouthEast:
      south = east = true;
      break;
    case ResizeDirection::SouthWest:
      south = west = true;
      break;
  }
  const int min_w = std::max(min_width, 1);
  const int min_h = std::max(min_height, 1);
  if (east) r.width = std::max(start.width + dx, min_w);
  if (south) r.height = std::max(start.height + dy, min_h);
  if (west) {
    r.width = std::max(start.width - dx, min_w);
    r.x = start.x + start.width - r.width;
  }
  if (north) {
    r.height = std::max(start.height - dy, min_h);
    r.y = start.y + start.height - r.height;
  }
  return r;
}

std::optional<double> wait_before_frame(double now, double next_due) {
  if (std::isinf(next_due)) return std::nullopt;
  return std::max(0.0, next_due - now);
}

PointerInput next_pointer_input(std::deque<PointerButtonEvent>& pending, std::array<bool, 5>& shown,
                                const PointerInput& now) {
  if (pending.empty()) {
    shown = now.down;
    return now;
  }
  const PointerButtonEvent event = pending.front();
  pending.pop_front();
  PointerInput input{event.x, event.y, shown};
  if (event.button >= 0 && event.button < static_cast<int>(input.down.size()))
    input.down[static_cast<size_t>(event.button)] = event.down;
  shown = input.down;
  return input;
}

// ---- The shell's state --------------------------------------------------------

namespace detail {
namespace {

// GLFW reports its failures through a callback; the last text is the
// shell's error when a call fails.
std::mutex g_error_mutex;
std::string g_last_error;

void remember_glfw_error(int, const char* description) {
  std::lock_guard lock(g_error_mutex);
  g_last_error = description ? description : "";
}

std::string take_glfw_error(std::string_view fallback) {
  std::lock_guard lock(g_error_mutex);
  std::string text = g_last_error.empty() ? std::string(fallback) : g_last_error;
  g_last_error.clear();
  return text;
}

// Renderer textures over OpenGL. Textures are made on the UI thread;
// handles may be dropped on any thread, so their textures are freed by the
// UI thread at the start of the next frame.
class GlTextureUploader final : public TextureUploader {
 public:
  TextureId create_texture(std::string_view, const ColorImage& image,
                           const TextureOptions& options) override {
    // The renderer blends with straight alpha (source alpha, one minus
    // source alpha), so the premultiplied pixels go back to straight form.
    std::vector<std::uint8_t> pixels(image.pixels);
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
      const unsigned a = pixels[i + 3];
      if (a == 0 || a == 255) continue;
      for (size_t c = 0; c < 3; ++c)
        pixels[i + c] =
            static_cast<std::uint8_t>(std::min(255u, (pixels[i + c] * 255u + a / 2) / a));
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    auto filter = [](TextureFilter f) {
      return f == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR;
    };
    GLint min_filter = filter(options.minification);
    if (options.mipmaps)
      min_filter = options.minification == TextureFilter::Nearest ? GL_NEAREST_MIPMAP_NEAREST
                                                                  : GL_LINEAR_MIPMAP_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(options.magnification));
    const GLint wrap = options.wrap == TextureWrap::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width),
                 static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.empty() ? nullptr : pixels.data());
    ++generation_;
    if (options.mipmaps) {
      using GenerateMipmap = void (*)(GLenum);
      if (auto generate = reinterpret_cast<GenerateMipmap>(glfwGetProcAddress("glGenerateMipmap")))
        generate(GL_TEXTURE_2D);
    }
    return id;
  }

  void free_texture(TextureId id) noexcept override {
    std::lock_guard lock(mutex_);
    if (!alive_) return;
    try {
      doomed_.push_back(static_cast<GLuint>(id));
    } catch (const std::bad_alloc&) {
      // Called from a destructor: without room to note it, the texture
      // stays until the context goes, which frees it with all others.
    }
  }

  // UI thread, with the context current.
  void free_doomed() {
    std::vector<GLuint> ids;
    {
      std::lock_guard lock(mutex_);
      ids.swap(doomed_);
    }
    if (!ids.empty()) {
      glDeleteTextures(static_cast<GLsizei>(ids.size()), ids.data());
      ++generation_;
    }
  }
  // Changes whenever a texture is made or freed: a texture number can come
  // back with other content.
  std::uint64_t generation() const { return generation_; }
  // The context is going: later frees have nothing left to free.
  void shut_down() {
    free_doomed();
    std::lock_guard lock(mutex_);
    alive_ = false;
    doomed_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<GLuint> doomed_;
  bool alive_ = true;
  std::uint64_t generation_ = 0;  // UI thread only
};

}  // namespace

// What other threads may touch: the wake-up requests. Shared with every
// handle given out, so a handle used after the window closed finds the
// shell gone and does nothing.
struct WakeState {
  std::mutex mutex;
  bool alive = true;
  std::atomic<bool> repaint{false};
  std::atomic<bool> focus{false};
  // Ctrl+C or SIGTERM: a close as the window manager's.
  std::atomic<bool> close{false};

  void wake(std::atomic<bool>& flag) {
    std::lock_guard lock(mutex);
    if (!alive) return;
    flag.store(true);
    glfwPostEmptyEvent();
  }
};

// A move or resize that the shell carries out itself, where no window
// manager does it.
struct HandDrag {
  std::optional<ResizeDirection> resize{};
  int pointer_x = 0;
  int pointer_y = 0;
  WindowRect start{};
};

struct ShellState {
  ShellOptions options{};
  GLFWwindow* window = nullptr;
  sys::NativeWindow native{};
  std::shared_ptr<WakeState> wake = std::make_shared<WakeState>();
  std::shared_ptr<GlTextureUploader> uploader = std::make_shared<GlTextureUploader>();
  std::optional<TextureManager> textures{};

  double opened_at = 0;
  std::uint64_t frame = 0;
  // The digest of the frame last put on screen.
  std::uint64_t last_drawn = 0;
  // Repaint wishes: of the frame being drawn, and the one now in force.
  double frame_due = kNever;
  double next_due = 0;
  bool repaint_now = false;
  // Input arrived since the last frame.
  bool input = false;
  // One more frame after input, so that what the input changed (hover,
  // layout) is drawn settled.
  int settle_frames = 0;

  bool close_requested = false;
  bool close_cancelled = false;
  bool close_asked = false;  // request_close: seen by the next frame
  bool close_now = false;

  float ui_scale = 1.0f;
  float content_scale = 1.0f;
  bool fonts_dirty = false;
  // The work area of the monitor the window opened on; its sizes never
  // exceed it.
  WindowRect work_area{};
  ImageFit picture_bounds = kDefaultPictureBounds;

  int applied_cursor = -1;
  std::array<sys::NativeCursor, 3> extra_cursors{};
  std::array<GLFWcursor*, 4> standard_cursors{};

  // Keys that went down since the last frame, with the modifiers held at
  // the press. The toolkit's backend only tells a frame which keys are down
  // when it starts, so a press whose release came in the same batch of
  // events (a quick tap while a frame comes late) would be lost.
  std::vector<std::pair<int, int>> key_taps{};
  // Keys shown as down in the last frame for such a tap, to be put back.
  std::vector<int> shown_taps{};

  // Mouse button events since the last frame, each with the pointer's place
  // at the last move before it (next_pointer_input), and the buttons as the
  // last frame had them. Bounded: a frame takes one, and far more than a
  // hand makes between two frames is dropped.
  std::deque<PointerButtonEvent> pointer_buttons{};
  std::array<bool, 5> shown_buttons{};
  std::optional<std::pair<double, double>> pointer_at{};

  std::optional<HandDrag> drag{};
  // A move or resize took over a press: the primary button counts as up
  // until the window sees it again (a window manager that does the move
  // keeps the release, so that may be the next press).
  bool primary_taken = false;

  double now() const { return glfwGetTime() - opened_at; }
  float pixel_scale() const { return ui_scale * content_scale; }
  WindowSizes sizes() const {
    return fit_window_sizes(options.width, options.height, options.min_width, options.min_height,
                            pixel_scale(), work_area);
  }
};

}  // namespace detail

using detail::ShellState;

// ---- Shell ------------------------------------------------------------------

namespace {

// The shell of the real window.
class WindowShell final : public Shell {
 public:
  explicit WindowShell(ShellState& state) : state_(state) {}

  double time() const override;
  std::uint64_t frame_number() const override;
  void request_repaint() override;
  void request_repaint_after(double seconds) override;
  RepaintRequest repaint_handle() const override;
  std::function<void()> focus_handle() const override;
  bool close_requested() const override;
  void cancel_close() override;
  void request_close() override;
  void close() override;
  void begin_move() override;
  void begin_resize(ResizeDirection direction) override;
  bool maximized() const override;
  void toggle_maximized() override;
  void minimize() override;
  void set_cursor(CursorKind cursor) override;
  std::string clipboard_text() const override;
  void set_clipboard_text(std::string_view text) override;
  TextureManager& textures() override;
  void set_ui_scale(float scale) override;
  float ui_scale() const override;
  float pixel_scale() const override;
  ImageFit picture_bounds() const override { return state_.picture_bounds; }

 private:
  ShellState& state_;
};

}  // namespace

double WindowShell::time() const {
  return state_.now();
}
std::uint64_t WindowShell::frame_number() const {
  return state_.frame;
}

void WindowShell::request_repaint() {
  state_.repaint_now = true;
}

void WindowShell::request_repaint_after(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  state_.frame_due = std::min(state_.frame_due, state_.now() + seconds);
}

RepaintRequest WindowShell::repaint_handle() const {
  return [wake = state_.wake] { wake->wake(wake->repaint); };
}

std::function<void()> WindowShell::focus_handle() const {
  return [wake = state_.wake] { wake->wake(wake->focus); };
}

bool WindowShell::close_requested() const {
  return state_.close_requested;
}
void WindowShell::cancel_close() {
  state_.close_cancelled = true;
}
void WindowShell::request_close() {
  state_.close_asked = true;
  state_.repaint_now = true;
}
void WindowShell::close() {
  state_.close_now = true;
}

namespace {

// The pointer on the screen and the window's rectangle.
std::pair<int, int> pointer_on_screen(GLFWwindow* window) {
  int wx = 0, wy = 0;
  double cx = 0, cy = 0;
  glfwGetWindowPos(window, &wx, &wy);
  glfwGetCursorPos(window, &cx, &cy);
  return {wx + static_cast<int>(std::floor(cx)), wy + static_cast<int>(std::floor(cy))};
}

WindowRect window_rect(GLFWwindow* window) {
  WindowRect r;
  glfwGetWindowPos(window, &r.x, &r.y);
  glfwGetWindowSize(window, &r.width, &r.height);
  return r;
}

sys::MoveResize move_resize_of(ResizeDirection d) {
  switch (d) {
    case ResizeDirection::North:
      return sys::MoveResize::North;
    case ResizeDirection::South:
      return sys::MoveResize::South;
    case ResizeDirection::East:
      return sys::MoveResize::East;
    case ResizeDirection::West:
      return sys::MoveResize::West;
    case ResizeDirection::NorthEast:
      return sys::MoveResize::NorthEast;
    case ResizeDirection::NorthWest:
      return sys::MoveResize::NorthWest;
    case ResizeDirection::SouthEast:
      return sys::MoveResize::SouthEast;
    case ResizeDirection::SouthWest:
      return sys::MoveResize::SouthWest;
  }
  return sys::MoveResize::Move;
}

void begin_drag(ShellState& s, std::optional<ResizeDirection> resize) {
  // Only while the primary button is down: a window manager would
  // otherwise wait for a release that has already happened.
  if (glfwGetMouseButton(s.window, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS || s.drag) return;
  if (resize && glfwGetWindowAttrib(s.window, GLFW_MAXIMIZED)) return;
  auto [px, py] = pointer_on_screen(s.window);
  const auto what = resize ? move_resize_of(*resize) : sys::MoveResize::Move;
  if (!sys::begin_native_move_resize(s.native, what, px, py, 1))
    s.drag = detail::HandDrag{resize, px, py, window_rect(s.window)};
  // The press moves or resizes the window and nothing else: from here until
  // its release the widgets see the button up.
  s.primary_taken = true;
  hide_primary_button();
}

}  // namespace

void WindowShell::begin_move() {
  begin_drag(state_, std::nullopt);
}
void WindowShell::begin_resize(ResizeDirection direction) {
  begin_drag(state_, direction);
}

bool WindowShell::maximized() const {
  return glfwGetWindowAttrib(state_.window, GLFW_MAXIMIZED) != 0;
}

void WindowShell::toggle_maximized() {
  if (maximized())
    glfwRestoreWindow(state_.window);
  else
    glfwMaximizeWindow(state_.window);
}

void WindowShell::minimize() {
  glfwIconifyWindow(state_.window);
}

int toolkit_cursor(CursorKind cursor) {
  ImGuiMouseCursor c = ImGuiMouseCursor_Arrow;
  switch (cursor) {
    case CursorKind::Default:
      c = ImGuiMouseCursor_Arrow;
      break;
    case CursorKind::PointingHand:
      c = ImGuiMouseCursor_Hand;
      break;
    case CursorKind::Text:
      c = ImGuiMouseCursor_TextInput;
      break;
    case CursorKind::ResizeHorizontal:
      c = ImGuiMouseCursor_ResizeEW;
      break;
    case CursorKind::ResizeVertical:
      c = ImGuiMouseCursor_ResizeNS;
      break;
    case CursorKind::ResizeNwSe:
      c = ImGuiMouseCursor_ResizeNWSE;
      break;
    case CursorKind::ResizeNeSw:
      c = ImGuiMouseCursor_ResizeNESW;
      break;
    case CursorKind::Move:
      c = ImGuiMouseCursor_ResizeAll;
      break;
    case CursorKind::NotAllowed:
      c = ImGuiMouseCursor_NotAllowed;
      break;
  }
  return c;
}

void WindowShell::set_cursor(CursorKind cursor) {
  ImGui::SetMouseCursor(toolkit_cursor(cursor));
}

std::string WindowShell::clipboard_text() const {
  const char* text = glfwGetClipboardString(state_.window);
  return text ? std::string(text) : std::string();
}

void WindowShell::set_clipboard_text(std::string_view text) {
  glfwSetClipboardString(state_.window, std::string(text).c_str());
}

TextureManager& WindowShell::textures() {
  return *state_.textures;
}

void WindowShell::set_ui_scale(float scale) {
  if (!(scale > 0) || scale == state_.ui_scale) return;
  state_.ui_scale = scale;
  state_.fonts_dirty = true;
  state_.repaint_now = true;
}

float WindowShell::ui_scale() const {
  return state_.ui_scale;
}
float WindowShell::pixel_scale() const {
  return state_.pixel_scale();
}

// ---- The window and its loop --------------------------------------------------

namespace {

ShellState& state_of(GLFWwindow* window) {
  return *static_cast<ShellState*>(glfwGetWindowUserPointer(window));
}

void note_input(GLFWwindow* window) {
  state_of(window).input = true;
}

void install_input_callbacks(GLFWwindow* window) {
  // Installed before the GUI toolkit's own, which passes each event on to
  // these after it took it.
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    auto& s = state_of(w);
    s.input = true;
    s.pointer_at = std::pair(x, y);
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int) {
    auto& s = state_of(w);
    s.input = true;
    if (button == GLFW_MOUSE_BUTTON_LEFT) s.primary_taken = false;
    // Where the pointer was at the button: the last move reported before it
    // (the events come in order), or where it is when none was.
    double x = 0, y = 0;
    if (s.pointer_at)
      std::tie(x, y) = *s.pointer_at;
    else
      glfwGetCursorPos(w, &x, &y);
    constexpr size_t kMostPending = 64;
    if (s.pointer_buttons.size() < kMostPending)
      s.pointer_buttons.push_back(PointerButtonEvent{button, action == GLFW_PRESS, x, y});
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
    auto& s = state_of(w);
    s.input = true;
    if (action == GLFW_PRESS && key >= 0) s.key_taps.emplace_back(key, mods);
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned) { note_input(w); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_input(w); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_input(w); });
  glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { note_input(w); });
  glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { note_input(w); });
  glfwSetWindowMaximizeCallback(window, [](GLFWwindow* w, int) { note_input(w); });
  glfwSetWindowCloseCallback(window, [](GLFWwindow* w) { note_input(w); });
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float x, float) {
    auto& s = state_of(w);
    if (x > 0 && x != s.content_scale) {
      s.content_scale = x;
      s.fonts_dirty = true;
    }
    s.input = true;
  });
}

void apply_size_limits(ShellState& s) {
  const WindowSizes sizes = s.sizes();
  if (sizes.min_width > 0 || sizes.min_height > 0) {
    glfwSetWindowSizeLimits(s.window, sizes.min_width > 0 ? sizes.min_width : GLFW_DONT_CARE,
                            sizes.min_height > 0 ? sizes.min_height : GLFW_DONT_CARE,
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
  }
}

void rebuild_fonts_at_scale(ShellState& s) {
  s.fonts_dirty = false;
  s.last_drawn = 0;  // the atlas is new: draw even an equal frame
  rebuild_fonts(s.pixel_scale());
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  apply_size_limits(s);
}

void bring_to_front(ShellState& s) {
  if (glfwGetWindowAttrib(s.window, GLFW_ICONIFIED))
    glfwRestoreWindow(s.window);
  else
    glfwShowWindow(s.window);
  glfwFocusWindow(s.window);
}

// Where no window manager moves the window, it follows the pointer until
// the primary button is released. The last moves and the release can come
// in one batch of events: the place where the button was let go still
// counts, so the window ends where the pointer did.
void follow_hand_drag(ShellState& s) {
  if (!s.drag) return;
  const bool released = glfwGetMouseButton(s.window, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS;
  auto [px, py] = pointer_on_screen(s.window);
  const WindowSizes sizes = s.sizes();
  WindowRect r = follow_pointer(s.drag->start, s.drag->resize, px - s.drag->pointer_x,
                                py - s.drag->pointer_y, sizes.min_width, sizes.min_height);
  WindowRect now = window_rect(s.window);
  if (r.x != now.x || r.y != now.y) glfwSetWindowPos(s.window, r.x, r.y);
  if (r.width != now.width || r.height != now.height)
    glfwSetWindowSize(s.window, r.width, r.height);
  if (released) s.drag.reset();
}

// The GUI toolkit's cursor of this frame on the window. GLFW 3.3 has only
// the arrow, text, hand, cross and the horizontal and vertical resize
// shapes; the diagonal resize arrows and the move cross come from the
// window system through the OS layer.
void apply_cursor(ShellState& s) {
  const int c = ImGui::GetMouseCursor();
  if (c == s.applied_cursor) return;
  s.applied_cursor = c;
  int extra = -1;
  GLFWcursor* standard = nullptr;
  switch (c) {
    case ImGuiMouseCursor_TextInput:
      standard = s.standard_cursors[0];
      break;
    case ImGuiMouseCursor_Hand:
      standard = s.standard_cursors[1];
      break;
    case ImGuiMouseCursor_ResizeEW:
      standard = s.standard_cursors[2];
      break;
    case ImGuiMouseCursor_ResizeNS:
      standard = s.standard_cursors[3];
      break;
    case ImGuiMouseCursor_ResizeNWSE:
      extra = 0;
      break;
    case ImGuiMouseCursor_ResizeNESW:
      extra = 1;
      break;
    case ImGuiMouseCursor_ResizeAll:
      extra = 2;
      break;
    default:
      break;
  }
  // GLFW keeps its own idea of the window's cursor; it is set to the
  // default before a cursor of the window system replaces it. A cursor of
  // the window system is taken back first: on Windows it would otherwise
  // stay over GLFW's (on X11 GLFW's own replaces it either way).
  sys::set_window_cursor(s.native, 0);
  glfwSetCursor(s.window, standard);
  if (extra >= 0) {
    auto& cursor = s.extra_cursors[static_cast<size_t>(extra)];
    if (cursor == 0) {
      static constexpr sys::ExtraCursor kinds[] = {
          sys::ExtraCursor::ResizeNwSe, sys::ExtraCursor::ResizeNeSw, sys::ExtraCursor::Move};
      cursor = sys::create_cursor(s.native, kinds[extra]);
    }
    if (cursor != 0) sys::set_window_cursor(s.native, cursor);
  }
}

// The modifiers as the toolkit's backend derives them from the keys down.
void modifiers_from_keys(ImGuiIO& io) {
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

// Every key pressed since the last frame is pressed in this one, with the
// modifiers of its press: also when it was released before the frame, and
// also when it was still down in the last frame and has been released and
// pressed again since. A key shown as down although it was released is back
// in its real state in the next frame.
void apply_key_taps(ShellState& s, ImGuiIO& io) {
  constexpr int kKeys = IM_ARRAYSIZE(io.KeysDown);
  if (!s.shown_taps.empty()) {
    for (int key : s.shown_taps) io.KeysDown[key] = glfwGetKey(s.window, key) == GLFW_PRESS;
    s.shown_taps.clear();
    modifiers_from_keys(io);
  }
  for (const auto& [key, mods] : s.key_taps) {
    if (key >= kKeys) continue;
    if (glfwGetKey(s.window, key) != GLFW_PRESS) s.shown_taps.push_back(key);
    io.KeysDown[key] = true;
    // The toolkit counts a press when a key's time held starts at zero in
    // this frame, which it does after a time of "up".
    io.KeysDownDuration[key] = -1.0f;
    io.KeyCtrl = io.KeyCtrl || (mods & GLFW_MOD_CONTROL);
    io.KeyShift = io.KeyShift || (mods & GLFW_MOD_SHIFT);
    io.KeyAlt = io.KeyAlt || (mods & GLFW_MOD_ALT);
    io.KeySuper = io.KeySuper || (mods & GLFW_MOD_SUPER);
  }
  s.key_taps.clear();
}

// The frame's pointer and buttons: the next button event that waits, with
// the pointer where it happened; with none, as the toolkit's backend read
// them. A frame follows while more wait.
void apply_pointer_buttons(ShellState& s, ImGuiIO& io) {
  PointerInput now{io.MousePos.x, io.MousePos.y, {}};
  for (size_t i = 0; i < now.down.size(); ++i) now.down[i] = io.MouseDown[i];
  const bool replayed = !s.pointer_buttons.empty();
  const PointerInput input = next_pointer_input(s.pointer_buttons, s.shown_buttons, now);
  if (!replayed) return;
  // The backend leaves the place unknown while the window has neither the
  // focus nor the pointer; a button event came from over the window.
  io.MousePos = ImVec2(static_cast<float>(input.x), static_cast<float>(input.y));
  for (size_t i = 0; i < input.down.size(); ++i) io.MouseDown[i] = input.down[i];
  // And one more frame after, with the pointer and buttons as they are.
  s.repaint_now = true;
}

void write_first_frame_marker(const std::filesystem::path& file) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double seconds = std::chrono::duration<double>(now).count();
  // Only a measurement reads it; the window does not depend on it.
  (void)write_file_atomic(file, fmt::format("{:.6f}\n", seconds));
}

// A digest of everything a frame would put on screen.
std::uint64_t draw_data_digest(const ImDrawData& data, int fb_w, int fb_h) {
  auto bytes = [](const void* p, size_t n) {
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p), n));
  };
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(static_cast<std::uint64_t>(fb_w) << 32 | static_cast<std::uint32_t>(fb_h));
  mix(bytes(&data.DisplayPos, sizeof data.DisplayPos));
  mix(bytes(&data.DisplaySize, sizeof data.DisplaySize));
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    mix(bytes(list.VtxBuffer.Data, size_t(list.VtxBuffer.Size) * sizeof(ImDrawVert)));
    mix(bytes(list.IdxBuffer.Data, size_t(list.IdxBuffer.Size) * sizeof(ImDrawIdx)));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      mix(bytes(&cmd.ClipRect, sizeof cmd.ClipRect));
      mix(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
      mix(cmd.VtxOffset);
      mix(cmd.IdxOffset);
      mix(cmd.ElemCount);
      mix(reinterpret_cast<std::uintptr_t>(cmd.UserCallback));
    }
  }
  return h;
}

bool frame_wanted(ShellState& s) {
  return s.input || s.repaint_now || !s.pointer_buttons.empty() || s.settle_frames > 0 ||
         s.fonts_dirty || font_glyphs_pending() || s.close_asked || s.wake->repaint.load() ||
         s.wake->focus.load() || s.wake->close.load() || glfwWindowShouldClose(s.window) ||
         s.now() >= s.next_due;
}

void run_frame(ShellState& s, Shell& shell, ShellApp& app) {
  const bool had_input = s.input;
  s.input = false;
  s.repaint_now = false;
  s.wake->repaint.store(false);
  if (s.settle_frames > 0) --s.settle_frames;
  s.uploader->free_doomed();
  if (s.wake->focus.exchange(false)) bring_to_front(s);
  // A change of scale, or characters of newly loaded texts.
  if (s.fonts_dirty || font_glyphs_pending()) rebuild_fonts_at_scale(s);
  follow_hand_drag(s);

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  apply_pointer_buttons(s, ImGui::GetIO());
  if (s.primary_taken) ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false;
  apply_key_taps(s, ImGui::GetIO());
  to_point_coordinates(ImGui::GetIO(), s.pixel_scale());
  ImGui::NewFrame();

  s.close_requested =
      glfwWindowShouldClose(s.window) || s.close_asked || s.wake->close.exchange(false);
  s.close_asked = false;
  s.close_cancelled = false;
  glfwSetWindowShouldClose(s.window, GLFW_FALSE);
  s.frame_due = kNever;

  app.update(shell);

  apply_cursor(s);
  ImGui::Render();
  int fb_w = 0, fb_h = 0;
  glfwGetFramebufferSize(s.window, &fb_w, &fb_h);
  // A frame that draws exactly what is on screen is not drawn again: the
  // timers of an idle window then cost only their update. Input frames are
  // always drawn, so an exposed or resized window gets its content back.
  const std::uint64_t drawn = draw_data_digest(*ImGui::GetDrawData(), fb_w, fb_h) ^
                              (s.uploader->generation() * 0x9E3779B97F4A7C15ull);
  if (had_input || s.frame == 0 || drawn != s.last_drawn) {
    glViewport(0, 0, fb_w, fb_h);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(s.window);
    s.last_drawn = drawn;
  }

  if (s.frame == 0 && !s.options.first_frame_file.empty())
    write_first_frame_marker(s.options.first_frame_file);
  ++s.frame;

  // A text field's caret blinks while it has the keyboard.
  if (ImGui::GetIO().WantTextInput)
    s.frame_due = std::min(s.frame_due, s.now() + ImGui::GetIO().ConfigInputTextCursorBlink * 0.5);
  if (had_input || s.drag) s.settle_frames = std::max(s.settle_frames, 1);
  s.next_due = s.frame_due;
}

// Everything that lives while the window is open, torn down in reverse.
class OpenWindow {
 public:
  explicit OpenWindow(ShellState& s) : s_(s) {}
  ~OpenWindow() {
    if (s_.window) {
      {
        std::lock_guard lock(s_.wake->mutex);
        s_.wake->alive = false;
      }
      if (renderer_) {
        s_.uploader->shut_down();
        ImGui_ImplOpenGL3_Shutdown();
      }
      if (platform_) ImGui_ImplGlfw_Shutdown();
      for (auto c : s_.extra_cursors) sys::free_cursor(s_.native, c);
      for (auto* c : s_.standard_cursors)
        if (c) glfwDestroyCursor(c);
    }
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    if (s_.window) glfwDestroyWindow(s_.window);
    if (glfw_) glfwTerminate();
  }
  bool glfw_ = false;
  bool platform_ = false;
  bool renderer_ = false;

 private:
  ShellState& s_;
};

Status open_window(ShellState& s, OpenWindow& open) {
  const ShellOptions& o = s.options;
  glfwSetErrorCallback(&detail::remember_glfw_error);
  (void)detail::take_glfw_error("");
  if (!glfwInit()) return fail(detail::take_glfw_error("the window system cannot be used"));
  open.glfw_ = true;

  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (monitor) {
    float xs = 1, ys = 1;
    glfwGetMonitorContentScale(monitor, &xs, &ys);
    if (xs > 0) s.content_scale = xs;
    glfwGetMonitorWorkarea(monitor, &s.work_area.x, &s.work_area.y, &s.work_area.width,
                           &s.work_area.height);
  }
  s.ui_scale = o.ui_scale > 0 ? o.ui_scale : 1.0f;
  const int width = s.sizes().width;
  const int height = s.sizes().height;

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, o.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, o.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, o.app_id.c_str());
  s.window = glfwCreateWindow(width, height, o.title.c_str(), nullptr, nullptr);
  if (!s.window) return fail(detail::take_glfw_error("the window cannot be created"));
  glfwSetWindowUserPointer(s.window, &s);
  s.native = detail::native_window_of(s.window);
  sys::keep_minimum_size(s.native);
  glfwMakeContextCurrent(s.window);
  glfwSwapInterval(1);

  float xs = 0, ys = 0;
  glfwGetWindowContentScale(s.window, &xs, &ys);
  if (xs > 0 && xs != s.content_scale) {
    s.content_scale = xs;
    glfwSetWindowSize(s.window, s.sizes().width, s.sizes().height);
  }
  apply_size_limits(s);
  if (o.icon && o.icon->width > 0 && o.icon->height > 0 &&
      o.icon->pixels.size() == size_t(o.icon->width) * o.icon->height * 4) {
    GLFWimage image{static_cast<int>(o.icon->width), static_cast<int>(o.icon->height),
                    const_cast<unsigned char*>(o.icon->pixels.data())};
    glfwSetWindowIcon(s.window, 1, &image);
  }
  if (o.centered && monitor) {
    int w = 0, h = 0;
    glfwGetWindowSize(s.window, &w, &h);
    auto [x, y] = centered_position(s.work_area, w, h);
    glfwSetWindowPos(s.window, x, y);
  }
  install_input_callbacks(s.window);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // The cursor is set by the shell itself (see apply_cursor).
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  if (!ImGui_ImplGlfw_InitForOpenGL(s.window, true))
    return fail("the window's input cannot be set up");
  open.platform_ = true;
  if (!ImGui_ImplOpenGL3_Init("#version 130"))
    return fail(detail::take_glfw_error("no OpenGL 3 renderer"));
  open.renderer_ = true;
  // The program's fonts and look, before the renderer uploads the atlas.
  install_fonts(s.pixel_scale());
  if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return fail("the OpenGL renderer cannot be set up");

  s.standard_cursors = {
      glfwCreateStandardCursor(GLFW_IBEAM_CURSOR), glfwCreateStandardCursor(GLFW_HAND_CURSOR),
      glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR), glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR)};
  s.textures.emplace(s.uploader);
  // A texture larger than the renderer takes would show black; a picture
  // larger than the screen is never shown whole.
  {
    GLint max_texture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
    ImageFit bounds = kDefaultPictureBounds;
    if (monitor) {
      if (const GLFWvidmode* mode = glfwGetVideoMode(monitor);
          mode && mode->width > 0 && mode->height > 0)
        bounds = ImageFit{static_cast<std::uint32_t>(mode->width),
                          static_cast<std::uint32_t>(mode->height)};
    }
    if (max_texture > 0) {
      bounds.width = std::min(bounds.width, static_cast<std::uint32_t>(max_texture));
      bounds.height = std::min(bounds.height, static_cast<std::uint32_t>(max_texture));
    }
    s.picture_bounds = bounds;
  }
  return {};
}

}  // namespace

Status run_shell(const ShellOptions& options, const ShellAppCreator& creator) {
  ShellState s;
  s.options = options;
  OpenWindow open(s);
  if (auto opened = open_window(s, open); !opened) return opened;

  WindowShell shell(s);
  glfwShowWindow(s.window);
  s.opened_at = glfwGetTime();
  std::unique_ptr<ShellApp> app = creator(shell);
  if (!app) return {};
  // Ctrl+C and SIGTERM close the window through its usual close path.
  sys::TerminationHandler on_signal([wake = s.wake] { wake->wake(wake->close); });

  while (true) {
    if (!frame_wanted(s)) {
      auto wait = wait_before_frame(s.now(), s.next_due);
      if (!wait)
        glfwWaitEvents();
      else if (*wait > 0)
        glfwWaitEventsTimeout(*wait);
      else
        glfwPollEvents();
    } else {
      glfwPollEvents();
    }
    if (!frame_wanted(s)) continue;
    run_frame(s, shell, *app);
    if (s.close_now || (s.close_requested && !s.close_cancelled)) break;
  }
  app->on_exit(shell);
  app.reset();
  return {};
}

}  // namespace kvx
