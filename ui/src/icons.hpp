// The interface icons, drawn from lines, polylines, polygons, rectangles and
// circles at the size of the rectangle they are given, in one colour, so
// they stay sharp at every scale and follow the theme through the colour the
// caller passes. No images, no state, no cache.
#pragma once

#include <cstdint>
#include <vector>

#include <imgui.h>

#include "ui/src/theme.hpp"

namespace kvx {

enum class Icon : std::uint8_t {
  Settings,
  Minimize,
  Maximize,
  Restore,
  Close,
  Refresh,
  Grid,
  List,
  Search,
  ExternalLink,
  More,
  Check,
  Download,
  Upload,
  Folder,
  Play,
  Warning,
  Plus,
  Trash,
  Key,
  Server,
  ChevronDown,
  ChevronUp,
  Document,
  Feedback,
  Bell,
  Tag,
  Layers,
  Picture,
  ChevronLeft,
  ChevronRight,
  Copy,
  Docker,
  Python,
  Shield,
  Android,
  Sun,
  Moon,
};
inline constexpr int kIconCount = 38;

// Draws `icon` centred into the rectangle min..max in `color`. Allocates no
// layout space and does not interact.
void paint_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, Icon icon, Color color);

// ---- The geometry, for tests ----------------------------------------------

// One element of an icon, in absolute coordinates.
struct IconShape {
  enum class Kind {
    Line,           // points[0] → points[1], stroked
    Polyline,       // open, stroked
    Polygon,        // closed, stroked
    Rect,           // outline, points[0] top-left, points[1] bottom-right
    FilledRect,     // filled, no outline
    Circle,         // outline around points[0] with `radius`
    Disc,           // filled around points[0] with `radius`, no outline
    FilledPolygon,  // filled convex polygon, no outline
  };
  Kind kind = Kind::Line;
  std::vector<ImVec2> points;
  float radius = 0;    // circles and discs, in points
  float rounding = 0;  // rectangles, in points
};

struct IconGeometry {
  float stroke = 0;  // the stroke width of every stroked element
  std::vector<IconShape> shapes;
};

// The elements of `icon` in the rectangle, in drawing order.
IconGeometry icon_geometry(ImVec2 min, ImVec2 max, Icon icon);

}  // namespace kvx
