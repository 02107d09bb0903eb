// What the window manager does for an undecorated window: moving and
// resizing it from the program's own title bar and edges, and the diagonal
// resize cursors.
//
// On Windows the program asks the system to start a move or resize loop;
// on X11 the window manager runs that loop when it is asked through the
// EWMH message _NET_WM_MOVERESIZE. Where no such window manager runs, the
// caller follows the pointer itself.
//
// The window is given as the window system's own handles (Display* and
// Window id on X11), passed through as opaque values so that this layer
// needs no headers of the window toolkit.
#pragma once

#include <cstdint>

namespace kvx::sys {

// A top-level window: on X11 the connection (a Display*) and the window id.
struct NativeWindow {
  void* display = nullptr;
  std::uint64_t window = 0;
};

// The window manager's move (the title bar) or a resize from an edge or a
// corner.
enum class MoveResize {
  Move,
  North,
  South,
  East,
  West,
  NorthEast,
  NorthWest,
  SouthEast,
  SouthWest,
};

// Whether a live window manager says that it moves and resizes windows on
// request: _NET_WM_MOVERESIZE is in the root window's _NET_SUPPORTED list
// and the manager's _NET_SUPPORTING_WM_CHECK window exists.
bool window_manager_moves_windows(const NativeWindow& window);

// Asks the window manager to move or resize the window until pointer
// `button` (1 = primary) is released; (root_x, root_y) is the pointer on the
// screen. The program's own hold on the pointer (the implicit grab of the
// press) is given up first, so that the manager can take it. False, with
// nothing sent, when no such window manager runs.
bool begin_native_move_resize(const NativeWindow& window, MoveResize what, int root_x, int root_y,
                              int button);

// Holds the window to the minimum size that its toolkit gives also when
// another program sets a smaller one (a tiling tool, a script). X11 window
// managers do so from the window's size hints; Windows does so only for a
// window with a sizing frame, which an undecorated window lacks, so there
// the window clamps every size it is given to the toolkit's minimum.
void keep_minimum_size(const NativeWindow& window);

// Cursors that the window toolkit lacks: the diagonal resize arrows and
// the move cross.
enum class ExtraCursor { ResizeNwSe, ResizeNeSw, Move };

// A cursor of the window system (an X11 Cursor id); 0 is none.
using NativeCursor = std::uint64_t;

// Creates the cursor on the window's connection; 0 when it cannot be made.
NativeCursor create_cursor(const NativeWindow& window, ExtraCursor kind);
// Shows `cursor` over the window (0: the window's default again).
void set_window_cursor(const NativeWindow& window, NativeCursor cursor);
// Frees a cursor made by create_cursor on the same connection.
void free_cursor(const NativeWindow& window, NativeCursor cursor);

}  // namespace kvx::sys
