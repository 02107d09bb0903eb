/*
 * Checks the two steps that turn a pointer position into a resize cursor: window_edge_at finds the
 * edge or corner, or nullopt away from them, and edge_cursor picks the shape for it. Each test
 * walks a table, and the streamed text names the failing row.
 */
#include "launcher/src/app/input.hpp"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(WindowEdges, HitTestIncludesTheBandsBound) {
  // The four numbers are left, top, right and bottom, not a position and a size: x 1275 counts as
  // Right because it lies 5 short of 1280.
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
  // Opposite corners share a diagonal, so eight edges map to four shapes.
  for (const auto& [edge, cursor] : table) {
    EXPECT_EQ(edge_cursor(edge), cursor) << static_cast<int>(edge);
  }
}

}  // namespace
}  // namespace kvx
