/*
 * Tests how the pointer is matched to the resize band along a window's border. window_edge_at
 * turns a position into an edge, a corner or nothing, edge_cursor picks the cursor for that edge,
 * and band_input adds the window state and the mouse button to decide whether a press belongs to
 * the band or to the widgets below it. All of it is plain arithmetic on values, so no window is
 * opened.
 */
#include "launcher/src/views/input.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(WindowEdges, HitTestIncludesTheBandsBound) {
  // The bounds are left, top, right and bottom, not a size: 1275 is exactly 5 from the right edge
  // at 1280 and still hits, 1274 is 6 away and does not. Where two bands overlap the corner wins,
  // so (102, 52), 2 from the left and 2 from the top, is TopLeft.
  const WindowBounds w{100.0f, 50.0f, 1280.0f, 770.0f};
  struct Case {
    float x, y;
    std::optional<WindowEdge> expected;
  };
  const Case cases[] = {
      {105.0f, 400.0f, WindowEdge::Left},  // exactly 5 points in
      {106.0f, 400.0f, std::nullopt},      // 6 points: inside
      {100.0f, 400.0f, WindowEdge::Left},
      {1275.0f, 400.0f, WindowEdge::Right},
      {1274.0f, 400.0f, std::nullopt},
      {600.0f, 55.0f, WindowEdge::Top},
      {600.0f, 56.0f, std::nullopt},
      {600.0f, 765.0f, WindowEdge::Bottom},
      {600.0f, 764.0f, std::nullopt},
      {102.0f, 52.0f, WindowEdge::TopLeft},
      {105.0f, 765.0f, WindowEdge::BottomLeft},
      {1279.0f, 51.0f, WindowEdge::TopRight},
      {1275.0f, 769.0f, WindowEdge::BottomRight},
      {640.0f, 400.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_edge_at(w, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

// Opposite corners share a diagonal, so they share a cursor; swapping the two diagonals would
// point the arrows across the resize direction.
TEST(WindowEdges, CursorPerEdge) {
  const std::pair<WindowEdge, EdgeCursor> table[] = {
      {WindowEdge::Left, EdgeCursor::ResizeHorizontal},
      {WindowEdge::Right, EdgeCursor::ResizeHorizontal},
      {WindowEdge::Top, EdgeCursor::ResizeVertical},
      {WindowEdge::Bottom, EdgeCursor::ResizeVertical},
      {WindowEdge::TopLeft, EdgeCursor::ResizeNwSe},
      {WindowEdge::BottomRight, EdgeCursor::ResizeNwSe},
      {WindowEdge::TopRight, EdgeCursor::ResizeNeSw},
      {WindowEdge::BottomLeft, EdgeCursor::ResizeNeSw},
  };
  for (const auto& [edge, cursor] : table) {
    EXPECT_EQ(edge_cursor(edge), cursor) << static_cast<int>(edge);
  }
}

// The result pairs the edge with whether the press was taken. Hovering reports the edge without
// taking anything, so the cursor can change before a press. With the origin at 0, (1179, 2) lies 1
// from the right edge and 2 from the top, hence TopRight.
TEST(WindowEdges, APressInTheBandIsTakenForTheResize) {
  const WindowBounds w{0.0f, 0.0f, 1180.0f, 720.0f};
  struct Case {
    float x, y;
    bool known, maximized, pressed;
    BandInput expected;
  };
  const Case cases[] = {
      // In the band: the edge's cursor, and a press there is the band's.
      {1179.0f, 2.0f, true, false, true, {WindowEdge::TopRight, true}},
      {1179.0f, 2.0f, true, false, false, {WindowEdge::TopRight, false}},
      {600.0f, 0.0f, true, false, true, {WindowEdge::Top, true}},
      {5.0f, 300.0f, true, false, true, {WindowEdge::Left, true}},
      {0.0f, 719.0f, true, false, true, {WindowEdge::BottomLeft, true}},
      // Inside the band's limit the press is the widgets'.
      {6.0f, 300.0f, true, false, true, {std::nullopt, false}},
      {600.0f, 6.0f, true, false, true, {std::nullopt, false}},
      // Maximised, or with the pointer outside the window: no band at all.
      {1179.0f, 2.0f, true, true, true, {std::nullopt, false}},
      {1179.0f, 2.0f, false, false, true, {std::nullopt, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(band_input(w, c.known, c.x, c.y, c.maximized, c.pressed), c.expected)
        << c.x << "," << c.y << " known " << c.known << " max " << c.maximized << " pressed "
        << c.pressed;
  }
}

}  // namespace
}  // namespace kvx
