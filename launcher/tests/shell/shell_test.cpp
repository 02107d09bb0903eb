#include "launcher/src/shell/shell.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kvx {
namespace {

TEST(ShellDecisions, CentresInTheWorkArea) {
  EXPECT_EQ(centered_position({0, 0, 1600, 1000}, 1180, 720), std::make_pair(210, 140));
  // A panel on the left moves the area; a window larger than it goes past.
  EXPECT_EQ(centered_position({64, 0, 1536, 1000}, 800, 600), std::make_pair(432, 200));
  EXPECT_EQ(centered_position({0, 0, 800, 600}, 1180, 720), std::make_pair(-190, -60));
}

TEST(ShellDecisions, WindowSizesFitTheMonitorsWorkArea) {
  // The launcher's window: 1180 x 720 points, at least 860 x 540. The pixel
  // scale is the interface scale times the content scale, which the
  // desktop's font DPI gives (96 DPI is 1).
  struct Case {
    const char* screen;
    WindowRect work_area;
    float ui_scale;
    int font_dpi;
    WindowSizes expected;
  };
  const Case cases[] = {
      {"full HD at 100 %", {0, 0, 1920, 1040}, 1.0f, 96, {1180, 720, 860, 540}},
      {"full HD at 150 %", {0, 0, 1920, 1040}, 1.5f, 96, {1770, 1040, 1290, 810}},
      {"1366 x 768 at 150 %: minimum taller than the screen",
       {0, 0, 1366, 728},
       1.5f,
       96,
       {1366, 728, 1290, 728}},
      {"1600 x 1000 with font DPI 192", {0, 0, 1600, 1000}, 1.0f, 192, {1600, 1000, 1600, 1000}},
      {"1600 x 1000, a panel on the left, DPI 144",
       {64, 0, 1536, 1000},
       1.0f,
       144,
       {1536, 1000, 1290, 810}},
      {"4K at 200 % interface scale", {0, 0, 3840, 2120}, 2.0f, 96, {2360, 1440, 1720, 1080}},
      {"no work area known", {0, 0, 0, 0}, 1.5f, 96, {1770, 1080, 1290, 810}},
  };
  for (const auto& c : cases) {
    const float pixel_scale = c.ui_scale * static_cast<float>(c.font_dpi) / 96.0f;
    EXPECT_EQ(fit_window_sizes(1180, 720, 860, 540, pixel_scale, c.work_area), c.expected)
        << c.screen;
  }
  // No minimum stays none.
  EXPECT_EQ(fit_window_sizes(800, 600, 0, 0, 1.0f, {0, 0, 640, 480}),
            (WindowSizes{640, 480, 0, 0}));
}

TEST(ShellDecisions, FollowingThePointerKeepsTheOppositeEdgeAndTheMinimum) {
  const WindowRect start{100, 100, 800, 600};
  struct Case {
    std::optional<ResizeDirection> resize;
    int dx, dy;
    WindowRect expected;
  };
  const Case cases[] = {
      {std::nullopt, 30, -20, {130, 80, 800, 600}},
      {ResizeDirection::East, 50, 99, {100, 100, 850, 600}},
      {ResizeDirection::West, 50, 0, {150, 100, 750, 600}},
      {ResizeDirection::South, 0, -400, {100, 100, 800, 300}},  // held at the minimum height
      {ResizeDirection::North, 0, 400, {100, 400, 800, 300}},   // bottom edge stays put
      {ResizeDirection::NorthWest, -10, -20, {90, 80, 810, 620}},
      {ResizeDirection::SouthEast, -500, 10, {100, 100, 400, 610}},
      {ResizeDirection::NorthEast, 10, 10, {100, 110, 810, 590}},
      {ResizeDirection::SouthWest, 600, 0, {500, 100, 400, 600}},  // right edge stays put
  };
  for (const auto& c : cases)
    EXPECT_EQ(follow_pointer(start, c.resize, c.dx, c.dy, 400, 300), c.expected)
        << (c.resize ? static_cast<int>(*c.resize) : -1);
}

TEST(ShellDecisions, TheLoopSleepsUntilTheNextRepaintOrTheNextEvent) {
  EXPECT_EQ(wait_before_frame(10.0, std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_DOUBLE_EQ(*wait_before_frame(10.0, 11.5), 1.5);
  EXPECT_DOUBLE_EQ(*wait_before_frame(10.0, 9.0), 0.0);
}

// A press, its release and a move away that all came before one late frame:
// the frames that follow see the press and then the release where they
// happened, one each, and only then the pointer where it went; the other
// button keeps the state the events left it in.
TEST(ShellDecisions, ButtonEventsThatCameBeforeALateFrameAreSeenWhereTheyHappened) {
  std::deque<PointerButtonEvent> pending{{.button = 0, .down = true, .x = 40, .y = 50},
                                         {.button = 0, .down = false, .x = 40, .y = 50},
                                         {.button = 1, .down = true, .x = 45, .y = 52}};
  std::array<bool, 5> shown{};
  // As the pointer and buttons are now: moved away, the right button held.
  const PointerInput now{.x = 600, .y = 20, .down = {false, true, false, false, false}};
  struct Frame {
    double x, y;
    bool left, right;
  };
  const Frame expected[] = {{40, 50, true, false},
                            {40, 50, false, false},
                            {45, 52, false, true},
                            {600, 20, false, true},
                            {600, 20, false, true}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    const PointerInput frame = next_pointer_input(pending, shown, now);
    EXPECT_EQ(frame.x, expected[i].x) << "frame " << i;
    EXPECT_EQ(frame.y, expected[i].y) << "frame " << i;
    EXPECT_EQ(frame.down[0], expected[i].left) << "frame " << i;
    EXPECT_EQ(frame.down[1], expected[i].right) << "frame " << i;
    EXPECT_EQ(shown, frame.down) << "frame " << i;
  }
  EXPECT_TRUE(pending.empty());

  // A button number the toolkit does not have moves the pointer, nothing else.
  pending.push_back({.button = 9, .down = true, .x = 1, .y = 2});
  const PointerInput odd = next_pointer_input(pending, shown, now);
  EXPECT_EQ(odd.x, 1);
  EXPECT_EQ(odd.down, now.down);
}

}  // namespace
}  // namespace kvx
