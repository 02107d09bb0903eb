/*
 * Turns an icon into a list of simple shapes and paints them on an ImGui draw list. `paint_icon`
 * asks `icon_geometry` for the shapes; that sets up a `Builder` for the rectangle, lets `build`
 * append the icon's elements through it, and moves the result out with `take`. Icons are written
 * in units relative to the rectangle, and `Builder` converts them to absolute coordinates as each
 * shape is added, so the painting loop does no scaling. Shapes are painted in the order they were
 * added.
 */
#include "ui/src/icons.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kvx {
namespace {

using Kind = IconShape::Kind;
constexpr float kPi = std::numbers::pi_v<float>;

float radians(float degrees) {
  return degrees * kPi / 180.0f;
}

// Builds the shapes of one icon in units of the rectangle's smaller side J
// around its centre: (a, b) stands for (cx + a·J, cy + b·J).
class Builder {
 public:
  // The smaller side sets the scale and the centre sets the origin, so a wide or tall rectangle
  // never stretches the icon. For (10, 10)..(50, 30), the centre is (30, 20) and J is 20, and
  // (0.25, -0.1) lands at (35, 18).
  Builder(ImVec2 min, ImVec2 max) {
    c_ = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
    j_ = std::min(max.x - min.x, max.y - min.y);
    // The stroke grows with the icon only between J = 13.2 and J = 22; below that it stays 1.2,
    // above it 2.0. At J = 16 it is about 1.45.
    out_.stroke = std::clamp(j_ / 11.0f, 1.2f, 2.0f);
  }

  float j() const { return j_; }
  ImVec2 at(float a, float b) const { return ImVec2(c_.x + a * j_, c_.y + b * j_); }
  ImVec2 at(ImVec2 p) const { return at(p.x, p.y); }

  void line(ImVec2 p, ImVec2 q) { add(Kind::Line, {at(p), at(q)}); }
  void polyline(std::initializer_list<ImVec2> pts) { add(Kind::Polyline, map(pts)); }
  void polygon(std::initializer_list<ImVec2> pts) { add(Kind::Polygon, map(pts)); }
  void polyline_units(const std::vector<ImVec2>& pts) { add(Kind::Polyline, map(pts)); }
  void polygon_units(const std::vector<ImVec2>& pts) { add(Kind::Polygon, map(pts)); }
  // Unlike positions and radii, `rounding` is stored as given and not multiplied by J, so a corner
  // of 1 stays 1 at every icon size.
  void rect(ImVec2 p, ImVec2 q, float rounding) {
    add(Kind::Rect, {at(p), at(q)}).rounding = rounding;
  }
  void filled_rect(ImVec2 p, ImVec2 q, float rounding) {
    add(Kind::FilledRect, {at(p), at(q)}).rounding = rounding;
  }
  // `at` maps only points, so the radius has to be scaled by J separately here and in `disc`.
  void circle(ImVec2 p, float r) { add(Kind::Circle, {at(p)}).radius = r * j_; }
  void disc(ImVec2 p, float r) { add(Kind::Disc, {at(p)}).radius = r * j_; }
  // The points must form a convex outline, listed clockwise on screen, because they end up in
  // AddConvexPolyFilled, whose anti-aliased edge depends on that order.
  void filled_polygon(std::initializer_list<ImVec2> pts) { add(Kind::FilledPolygon, map(pts)); }

  // Moves the geometry out, so it has to be the last call on a builder.
  IconGeometry take() { return std::move(out_); }

 private:
  // A template so that both fixed point lists and vectors computed in a loop can be converted; it
  // needs only `size()` and iteration.
  template <class Range>
  std::vector<ImVec2> map(const Range& pts) const {
    std::vector<ImVec2> out;
    out.reserve(pts.size());
    for (ImVec2 p : pts) out.push_back(at(p));
    return out;
  }
  // The returned reference points into `out_.shapes` and holds only until the next `add`, whose
  // push_back may reallocate. Callers use it at once to set the radius or rounding, which start at
  // 0.
  IconShape& add(Kind kind, std::vector<ImVec2> pts) {
    out_.shapes.push_back(IconShape{kind, std::move(pts), 0, 0});
    return out_.shapes.back();
  }

  ImVec2 c_;
  float j_ = 0;
  IconGeometry out_;
};

// The result is in icon units relative to the centre. As y grows downwards on screen, increasing
// angles turn clockwise: 90 degrees points down, -90 up.
ImVec2 polar(float radius, float angle) {
  return ImVec2(radius * std::cos(angle), radius * std::sin(angle));
}

// Negative second coordinates lie above the centre. There is no default case, so a compiler can
// warn when an enumerator has no drawing; a value outside the enum adds no shapes.
void build(Builder& b, Icon icon) {
  switch (icon) {
    case Icon::Settings: {
      std::vector<ImVec2> pts;
      for (int i = 0; i < 32; ++i) {
        // Each group of four points has two on the outer radius and two on the inner, so 32 points
        // make eight teeth.
        float r = i % 4 < 2 ? 0.34f : 0.25f;
        // The shift back by half a step puts points 0 and 1 at -5.625 and +5.625 degrees, which
        // centres a tooth on the axis.
        pts.push_back(polar(r, 2 * kPi * static_cast<float>(i) / 32 - kPi / 32));
      }
      b.polygon_units(pts);
      b.circle({0, 0}, 0.1f);
      break;
    }
    case Icon::Minimize:
      b.line({-0.24f, 0}, {0.24f, 0});
      break;
    case Icon::Maximize:
      b.rect({-0.21f, -0.21f}, {0.21f, 0.21f}, 1);
      break;
    case Icon::Restore:
      b.rect({-0.22f, -0.12f}, {0.12f, 0.22f}, 1);
      // The window behind shows only where the front one does not cover it, so its visible edge is
      // drawn as four lines that start and end on the front outline.
      b.line({-0.1f, -0.12f}, {-0.1f, -0.24f});
      b.line({-0.1f, -0.24f}, {0.24f, -0.24f});
      b.line({0.24f, -0.24f}, {0.24f, 0.1f});
      b.line({0.24f, 0.1f}, {0.12f, 0.1f});
      break;
    case Icon::Close:
      b.line({-0.22f, -0.22f}, {0.22f, 0.22f});
      b.line({0.22f, -0.22f}, {-0.22f, 0.22f});
      break;
    case Icon::Refresh: {
      std::vector<ImVec2> pts;
      // The arc sweeps 295.2 degrees clockwise from the upper right to the upper left, leaving a
      // gap at the top. Both ends are included, so 28 steps give 29 points.
      const float from = radians(-63), to = radians(232.2f);
      for (int i = 0; i <= 28; ++i) pts.push_back(polar(0.27f, from + (to - from) * i / 28));
      b.polyline_units(pts);
      ImVec2 e = pts.back();
      ImVec2 t(-std::sin(to), std::cos(to));  // direction of travel at the end
      ImVec2 n(std::cos(to), std::sin(to));   // outward radius
      // The two arrow barbs run from the arc's end backwards along the path, one leaning outwards
      // and one inwards. `t` and `n` are perpendicular unit vectors, so each barb is at 45 degrees
      // to the path and about 0.18 long.
      b.line(e, {e.x + 0.13f * (-t.x + n.x), e.y + 0.13f * (-t.y + n.y)});
      b.line(e, {e.x + 0.13f * (-t.x - n.x), e.y + 0.13f * (-t.y - n.y)});
      break;
    }
    case Icon::Grid:
      b.filled_rect({-0.2f, -0.2f}, {-0.03f, -0.03f}, 1);
      b.filled_rect({0.03f, -0.2f}, {0.2f, -0.03f}, 1);
      b.filled_rect({-0.2f, 0.03f}, {-0.03f, 0.2f}, 1);
      b.filled_rect({0.03f, 0.03f}, {0.2f, 0.2f}, 1);
      break;
    case Icon::List:
      for (float y : {-0.2f, 0.0f, 0.2f}) {
        b.disc({-0.22f, y}, 0.03f);
        b.line({-0.12f, y}, {0.25f, y});
      }
      break;
    case Icon::Search:
      b.circle({-0.05f, -0.05f}, 0.18f);
      b.line({0.08f, 0.08f}, {0.24f, 0.24f});
      break;
    case Icon::ExternalLink:
      b.line({-0.2f, 0.2f}, {0.2f, -0.2f});
      b.line({-0.05f, -0.2f}, {0.2f, -0.2f});
      b.line({0.2f, -0.2f}, {0.2f, 0.05f});
      break;
    case Icon::More:
      for (float x : {-0.2f, 0.0f, 0.2f}) b.disc({x, 0}, 0.045f);
      break;
    case Icon::Check:
      b.polyline({{-0.24f, 0}, {-0.07f, 0.17f}, {0.25f, -0.17f}});
      break;
    case Icon::Download:
      b.line({0, -0.25f}, {0, 0.12f});
      b.line({0, 0.12f}, {-0.13f, -0.01f});
      b.line({0, 0.12f}, {0.13f, -0.01f});
      b.line({-0.24f, 0.27f}, {0.24f, 0.27f});
      break;
    case Icon::Upload:
      b.line({0, 0.12f}, {0, -0.25f});
      b.line({0, -0.25f}, {-0.13f, -0.12f});
      b.line({0, -0.25f}, {0.13f, -0.12f});
      b.line({-0.24f, 0.27f}, {0.24f, 0.27f});
      break;
    case Icon::Folder:
      b.polygon({{-0.28f, -0.2f},
                 {-0.08f, -0.2f},
                 {0, -0.12f},
                 {0.28f, -0.12f},
                 {0.28f, 0.22f},
                 {-0.28f, 0.22f}});
      break;
    case Icon::Play:
      b.filled_polygon({{-0.14f, -0.22f}, {0.22f, 0}, {-0.14f, 0.22f}});
      break;
    case Icon::Warning:
      b.polygon({{0, -0.27f}, {0.28f, 0.23f}, {-0.28f, 0.23f}});
      b.line({0, -0.08f}, {0, 0.07f});
      b.disc({0, 0.15f}, 0.025f);
      break;
    case Icon::Plus:
      b.line({-0.22f, 0}, {0.22f, 0});
      b.line({0, -0.22f}, {0, 0.22f});
      break;
    case Icon::Trash:
      b.line({-0.25f, -0.17f}, {0.25f, -0.17f});
      b.line({-0.08f, -0.25f}, {0.08f, -0.25f});
      // Left open at the top, where the lid line at -0.17 already closes it.
      b.polyline({{-0.18f, -0.17f}, {-0.14f, 0.25f}, {0.14f, 0.25f}, {0.18f, -0.17f}});
      break;
    case Icon::Key:
      b.circle({-0.13f, 0}, 0.13f);
      // The shaft starts at x = 0, exactly where the ring (centre -0.13, radius 0.13) ends.
      b.line({0, 0}, {0.28f, 0});
      b.line({0.2f, 0}, {0.2f, 0.12f});
      b.line({0.12f, 0}, {0.12f, 0.09f});
      break;
    case Icon::Server:
      b.rect({-0.26f, -0.23f}, {0.26f, -0.03f}, 2);
      b.disc({0.15f, -0.13f}, 0.03f);
      b.rect({-0.26f, 0.03f}, {0.26f, 0.23f}, 2);
      b.disc({0.15f, 0.13f}, 0.03f);
      break;
    case Icon::ChevronDown:
      b.polyline({{-0.16f, -0.07f}, {0, 0.09f}, {0.16f, -0.07f}});
      break;
    case Icon::ChevronUp:
      b.polyline({{-0.16f, 0.07f}, {0, -0.09f}, {0.16f, 0.07f}});
      break;
    case Icon::Document:
      b.polygon({{-0.2f, -0.28f}, {0.08f, -0.28f}, {0.2f, -0.16f}, {0.2f, 0.28f}, {-0.2f, 0.28f}});
      // The fold: it joins the two ends of the cut corner through the inner corner point.
      b.polyline({{0.08f, -0.28f}, {0.08f, -0.16f}, {0.2f, -0.16f}});
      for (float y : {-0.04f, 0.06f, 0.16f}) b.line({-0.1f, y}, {0.1f, y});
      break;
    case Icon::Feedback:
      b.polygon({{-0.26f, -0.22f},
                 {0.26f, -0.22f},
                 {0.26f, 0.12f},
                 {-0.04f, 0.12f},
                 {-0.16f, 0.26f},
                 {-0.14f, 0.12f},
                 {-0.26f, 0.12f}});
      for (float x : {-0.11f, 0.0f, 0.11f}) b.disc({x, -0.05f}, 0.025f);
      break;
    case Icon::Bell: {
      std::vector<ImVec2> pts{{-0.24f, 0.16f}};
      for (int k = 0; k <= 12; ++k) {
        // Angles from 180 to 360 degrees trace the upper half of an ellipse: k = 0 gives (-0.17,
        // -0.06), k = 6 the top at (0, -0.26), k = 12 gives (0.17, -0.06). The points before and
        // after the loop add the flared rim.
        float theta = kPi + static_cast<float>(k) * kPi / 12;
        pts.push_back({0.17f * std::cos(theta), -0.06f + 0.2f * std::sin(theta)});
      }
      pts.push_back({0.24f, 0.16f});
      b.polyline_units(pts);
      b.line({-0.26f, 0.16f}, {0.26f, 0.16f});
      b.line({0, -0.26f}, {0, -0.3f});
      b.disc({0, 0.25f}, 0.045f);
      break;
    }
    case Icon::Tag:
      b.polygon({{-0.26f, -0.26f}, {0.02f, -0.26f}, {0.28f, 0}, {0, 0.28f}, {-0.26f, 0.02f}});
      b.circle({-0.12f, -0.12f}, 0.05f);
      break;
    case Icon::Layers:
      b.polygon({{-0.26f, -0.12f}, {0, -0.24f}, {0.26f, -0.12f}, {0, 0}});
      // The lower sheets show only their front edges, each 0.12 below the one above.
      b.polyline({{-0.26f, 0}, {0, 0.12f}, {0.26f, 0}});
      b.polyline({{-0.26f, 0.12f}, {0, 0.24f}, {0.26f, 0.12f}});
      break;
    case Icon::Picture:
      b.rect({-0.28f, -0.22f}, {0.28f, 0.22f}, 2);
      b.polyline(
          {{-0.24f, 0.16f}, {-0.06f, -0.02f}, {0.06f, 0.1f}, {0.14f, 0.02f}, {0.24f, 0.14f}});
      b.disc({0.13f, -0.09f}, 0.04f);
      break;
    case Icon::ChevronLeft:
      b.polyline({{0.08f, -0.18f}, {-0.1f, 0}, {0.08f, 0.18f}});
      break;
    case Icon::ChevronRight:
      b.polyline({{-0.08f, -0.18f}, {0.1f, 0}, {-0.08f, 0.18f}});
      break;
    case Icon::Copy:
      // Only the top and left edges of the sheet behind are drawn, as the front one hides the
      // rest.
      b.polyline({{-0.24f, 0.14f}, {-0.24f, -0.26f}, {0.1f, -0.26f}});
      b.rect({-0.1f, -0.12f}, {0.24f, 0.28f}, 1);
      break;
    case Icon::Docker:
      b.rect({-0.3f, -0.18f}, {0.3f, 0.18f}, 1);
      for (float x : {-0.15f, 0.0f, 0.15f}) b.line({x, -0.1f}, {x, 0.1f});
      break;
    case Icon::Python:
      b.polyline({{-0.1f, -0.26f}, {-0.18f, -0.2f}, {-0.18f, -0.06f}, {-0.26f, 0}});
      b.polyline({{-0.26f, 0}, {-0.18f, 0.06f}, {-0.18f, 0.2f}, {-0.1f, 0.26f}});
      b.polyline({{0.1f, -0.26f}, {0.18f, -0.2f}, {0.18f, -0.06f}, {0.26f, 0}});
      b.polyline({{0.26f, 0}, {0.18f, 0.06f}, {0.18f, 0.2f}, {0.1f, 0.26f}});
      break;
    case Icon::Shield:
      b.polygon({{0, -0.28f},
                 {0.22f, -0.18f},
                 {0.2f, 0.06f},
                 {0, 0.28f},
                 {-0.2f, 0.06f},
                 {-0.22f, -0.18f}});
      break;
    case Icon::Android: {
      // Here the corner rounding does follow the icon size, in whole units: J = 40 gives 2.4,
      // rounded to 2, and J = 8 gives 0.48, rounded to square corners.
      float r = std::clamp(std::round(0.06f * b.j()), 0.0f, 255.0f);
      b.rect({-0.18f, -0.3f}, {0.18f, 0.3f}, r);
      b.line({-0.06f, 0.2f}, {0.06f, 0.2f});
      break;
    }
    case Icon::Sun:
      b.circle({0, 0}, 0.12f);
      for (int k = 0; k < 8; ++k) {
        ImVec2 u = polar(1, radians(45.0f * static_cast<float>(k)));
        // Rays run from radius 0.2 to 0.28, leaving a gap of 0.08 around the disc's outline.
        b.line({0.2f * u.x, 0.2f * u.y}, {0.28f * u.x, 0.28f * u.y});
      }
      break;
    case Icon::Moon: {
      std::vector<ImVec2> pts;
      // The outer edge is a 270-degree arc in 24 steps of 11.25 degrees.
      const float from = radians(-20), to = radians(250);
      for (int i = 0; i <= 24; ++i) pts.push_back(polar(0.24f, from + (to - from) * i / 24));
      // Back from the last point to the first along a quadratic curve bent
      // toward the centre: the inner edge of the crescent.
      ImVec2 p0 = pts.back(), p2 = pts.front();
      // t = 0 and t = 1 are skipped because those endpoints are already in `pts`; the closed
      // polygon joins the last curve point to the first arc point. `p0` and `p2` are copies, so
      // growing `pts` here does not disturb them.
      for (int k = 1; k <= 11; ++k) {
        float t = static_cast<float>(k) / 12, u = 1 - t;
        // The control point is the centre (0, 0), so its term vanishes.
        pts.push_back({u * u * p0.x + t * t * p2.x, u * u * p0.y + t * t * p2.y});
      }
      b.polygon_units(pts);
      break;
    }
  }
}

}  // namespace

// A rectangle with no width or height still yields every shape, with all points collapsed onto the
// centre line's midpoint and the stroke at its minimum of 1.2.
IconGeometry icon_geometry(ImVec2 min, ImVec2 max, Icon icon) {
  Builder b(min, max);
  build(b, icon);
  return b.take();
}

void paint_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, Icon icon, Color color) {
  ImU32 col = to_imu32(color);
  // A fully transparent colour would draw nothing, so this returns before any geometry is built
  // and allocated.
  if ((col & IM_COL32_A_MASK) == 0) return;
  IconGeometry g = icon_geometry(min, max, icon);
  const float k = g.stroke;
  for (const IconShape& s : g.shapes) {
    const auto& p = s.points;
    switch (s.kind) {
      case Kind::Line:
        painter->AddLine(p[0], p[1], col, k);
        break;
      case Kind::Polyline:
        painter->AddPolyline(p.data(), static_cast<int>(p.size()), col, ImDrawFlags_None, k);
        break;
      case Kind::Polygon:
        painter->AddPolyline(p.data(), static_cast<int>(p.size()), col, ImDrawFlags_Closed, k);
        break;
      case Kind::Rect:
        // Built as a path so that the stroke is centred on the outline
        // (AddRect moves it half a pixel inwards).
        painter->PathRect(p[0], p[1], s.rounding);
        painter->PathStroke(col, ImDrawFlags_Closed, k);
        break;
      case Kind::FilledRect:
        painter->AddRectFilled(p[0], p[1], col, s.rounding);
        break;
      case Kind::Circle:
        // A segment count of 0 lets ImGui choose one to suit the radius.
        painter->AddCircle(p[0], s.radius, col, 0, k);
        break;
      case Kind::Disc:
        painter->AddCircleFilled(p[0], s.radius, col);
        break;
      case Kind::FilledPolygon:
        painter->AddConvexPolyFilled(p.data(), static_cast<int>(p.size()), col);
        break;
    }
  }
}

}  // namespace kvx
