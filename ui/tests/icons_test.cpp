/*
 * Checks the geometry and painting of the icons, first as shapes computed by icon_geometry and
 * then as vertices drawn through paint_icon. The geometry tests mostly share one 100 × 60
 * rectangle, and expect_unit turns absolute points into fractions of its smaller side, so expected
 * values read as proportions of the icon. The painting test runs real ImGui frames and inspects
 * the vertices each frame leaves behind.
 */
#include "ui/src/icons.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/imgui_harness.hpp"

namespace kvx {
namespace {

using Kind = IconShape::Kind;

// A 100 × 60 rectangle at (10, 20): J = 60 around the centre (60, 50).
const ImVec2 kMin(10, 20), kMax(110, 80);

// A point of the geometry back in units of J around the centre.
ImVec2 unit(ImVec2 p) {
  // The corner (110, 80) becomes (0.833, 0.5). The constants belong to kMin and kMax, so they must
  // change together.
  return ImVec2((p.x - 60) / 60, (p.y - 50) / 60);
}

// The tolerance of 0.002 units is 0.12 pixels at J = 60; `what` names the point when a check
// fails.
void expect_unit(ImVec2 p, float a, float b, const char* what) {
  ImVec2 u = unit(p);
  EXPECT_NEAR(u.x, a, 0.002) << what;
  EXPECT_NEAR(u.y, b, 0.002) << what;
}

TEST(Icons, EveryIconStaysInsideTheCentredSquareOfItsRectangle) {
  for (int i = 0; i < kIconCount; ++i) {
    IconGeometry g = icon_geometry(kMin, kMax, static_cast<Icon>(i));
    // Without a shape the loops below would check nothing and the icon would pass.
    ASSERT_FALSE(g.shapes.empty()) << "icon " << i;
    for (const IconShape& s : g.shapes) {
      for (ImVec2 p : s.points) {
        // The centred 60 × 60 square, less the stroke's half width.
        float reach = s.radius + g.stroke / 2;
        // The limits are the centre (60, 50) plus and minus 30.
        EXPECT_GE(p.x - reach, 30) << "icon " << i;
        EXPECT_LE(p.x + reach, 90) << "icon " << i;
        EXPECT_GE(p.y - reach, 20) << "icon " << i;
        EXPECT_LE(p.y + reach, 80) << "icon " << i;
      }
    }
  }
}

TEST(Icons, StrokeWidthFollowsTheSmallerSide) {
  // The cases fit side / 11 held between 1.2 and 2: 12 / 11 = 1.09 is raised to 1.2, 16 / 11 =
  // 1.45 stays, 100 / 11 is cut to 2.
  struct Case {
    float side, stroke;
  } cases[] = {{5, 1.2f}, {12, 1.2f}, {16, 16.0f / 11}, {22, 2}, {100, 2}};
  // The height is three times the width, so the width is the side that must decide.
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(icon_geometry({0, 0}, {c.side, c.side * 3}, Icon::Close).stroke, c.stroke)
        << c.side;
}

TEST(Icons, CornerRadii) {
  struct Case {
    Icon icon;
    float side, rounding;
  } cases[] = {{Icon::Android, 100, 6},
               {Icon::Android, 50, 3},
               {Icon::Maximize, 100, 1},
               {Icon::Maximize, 12, 1},
               {Icon::Server, 100, 2}};
  // Android's radius scales with the side (6 of 100, 3 of 50), while Maximize has 1 at both sizes.
  for (const Case& c : cases) {
    IconGeometry g = icon_geometry({0, 0}, {c.side, c.side}, c.icon);
    EXPECT_EQ(g.shapes[0].kind, Kind::Rect);
    EXPECT_EQ(g.shapes[0].rounding, c.rounding) << static_cast<int>(c.icon) << " " << c.side;
  }
}

TEST(Icons, PointsOfTheDrawnShapes) {
  IconGeometry refresh = icon_geometry(kMin, kMax, Icon::Refresh);
  // ASSERT ends the test on a wrong count, so the indexing below stays within the vectors.
  ASSERT_EQ(refresh.shapes.size(), 3u);
  ASSERT_EQ(refresh.shapes[0].points.size(), 29u);
  expect_unit(refresh.shapes[0].points.front(), 0.123f, -0.241f, "arc start");
  expect_unit(refresh.shapes[0].points.back(), -0.165f, -0.213f, "arc end");
  expect_unit(refresh.shapes[1].points[1], -0.348f, -0.236f, "arrowhead, outer");
  expect_unit(refresh.shapes[2].points[1], -0.189f, -0.031f, "arrowhead, inner");

  IconGeometry settings = icon_geometry(kMin, kMax, Icon::Settings);
  ASSERT_EQ(settings.shapes[0].points.size(), 32u);
  const float pi = 3.14159265f;
  // With 32 points evenly spaced by pi / 16 from -pi / 32, point 2 lies at 3 pi / 32, on the
  // smaller radius.
  expect_unit(settings.shapes[0].points[0], 0.34f * std::cos(-pi / 32), 0.34f * std::sin(-pi / 32),
              "tooth");
  expect_unit(settings.shapes[0].points[2], 0.25f * std::cos(3 * pi / 32),
              0.25f * std::sin(3 * pi / 32), "gap");
  EXPECT_EQ(settings.shapes[1].kind, Kind::Circle);
  EXPECT_FLOAT_EQ(settings.shapes[1].radius, 6);

  IconGeometry bell = icon_geometry(kMin, kMax, Icon::Bell);
  ASSERT_EQ(bell.shapes[0].points.size(), 15u);
  expect_unit(bell.shapes[0].points[1], -0.17f, -0.06f, "bell, left of the dome");
  expect_unit(bell.shapes[0].points[7], 0, -0.26f, "bell, top of the dome");
  EXPECT_EQ(bell.shapes.back().kind, Kind::Disc);

  IconGeometry moon = icon_geometry(kMin, kMax, Icon::Moon);
  ASSERT_EQ(moon.shapes.size(), 1u);
  ASSERT_EQ(moon.shapes[0].points.size(), 36u);
  EXPECT_EQ(moon.shapes[0].kind, Kind::Polygon);
  // The inner curve at t = 1/2 lies halfway to the centre's control point.
  ImVec2 first = unit(moon.shapes[0].points[0]), last = unit(moon.shapes[0].points[24]);
  // A quadratic curve at t = 1/2 is first / 4 + control / 2 + last / 4; the control point is the
  // origin here, which leaves a quarter of the sum.
  expect_unit(moon.shapes[0].points[25 + 5], 0.25f * (first.x + last.x), 0.25f * (first.y + last.y),
              "moon, inner curve");

  IconGeometry close = icon_geometry(kMin, kMax, Icon::Close);
  expect_unit(close.shapes[0].points[0], -0.22f, -0.22f, "close");
  // 60 - 13.2 = 46.8, checked in pixels without the coarser tolerance of expect_unit.
  EXPECT_FLOAT_EQ(close.shapes[0].points[0].x, 60 - 0.22f * 60);

  IconGeometry play = icon_geometry(kMin, kMax, Icon::Play);
  ASSERT_EQ(play.shapes.size(), 1u);
  EXPECT_EQ(play.shapes[0].kind, Kind::FilledPolygon);
  IconGeometry grid = icon_geometry(kMin, kMax, Icon::Grid);
  ASSERT_EQ(grid.shapes.size(), 4u);
  for (const IconShape& s : grid.shapes) EXPECT_EQ(s.kind, Kind::FilledRect);
}

TEST(Icons, PaintedIconsStayInTheirRectangleInTheirColour) {
  testing::ImGuiHarness ui;
  const Color colour = rgb(0x3366CC);
  for (int i = 0; i < kIconCount; ++i) {
    ui.frame([&] {
      paint_icon(ImGui::GetForegroundDrawList(), {100, 100}, {124, 124}, static_cast<Icon>(i),
                 colour);
    });
    std::vector<testing::DrawnVertex> vertices = ui.shape_vertices();
    ASSERT_FALSE(vertices.empty()) << "icon " << i;
    for (const testing::DrawnVertex& v : vertices) {
      // ImGui's anti-aliased edge adds up to a point outside the shape.
      EXPECT_GE(v.pos.x, 99) << "icon " << i;
      EXPECT_LE(v.pos.x, 125) << "icon " << i;
      EXPECT_GE(v.pos.y, 99) << "icon " << i;
      EXPECT_LE(v.pos.y, 125) << "icon " << i;
      // Edge vertices may be partly or fully transparent, so the alpha bits are set before
      // comparing and only red, green and blue count.
      EXPECT_EQ(v.color | IM_COL32_A_MASK, to_imu32(colour)) << "icon " << i;
    }
  }
  // A transparent colour draws nothing.
  ui.frame([&] {
    // The loop above found vertices for this same icon in an opaque colour, so an empty result
    // comes from the colour.
    paint_icon(ImGui::GetForegroundDrawList(), {100, 100}, {124, 124}, Icon::Play, TRANSPARENT);
  });
  EXPECT_TRUE(ui.shape_vertices().empty());
}

}  // namespace
}  // namespace kvx
