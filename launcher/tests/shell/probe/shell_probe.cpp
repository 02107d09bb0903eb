// A small window on the real shell for the shell's process tests: an
// 800 × 600 undecorated window (at least 400 × 300) of class
// "kvx-shell-probe". A press within 5 points of an edge starts a resize
// from that edge, a press in the top 40 points a move; Escape asks for a
// close, which the first time is cancelled and the second time taken;
// Space keeps the frame busy for a while, as a slow frame of the real
// window would, so that the input meanwhile arrives in one batch.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <imgui.h>

#include "launcher/src/shell/shell.hpp"

namespace {

using kvx::ResizeDirection;

// What the probe did, for the test to wait on.
void note(const char* what) {
  std::puts(what);
  std::fflush(stdout);
}

class ProbeApp final : public kvx::ShellApp {
 public:
  void update(kvx::Shell& shell) override {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize,
                                                  IM_COL32(0x20, 0x40, 0x60, 0xFF));
    const ImVec2 m = io.MousePos;
    const float band = 5;  // points
    std::optional<ResizeDirection> edge;
    if (ImGui::IsMousePosValid(&m)) {
      if (m.x <= band)
        edge = ResizeDirection::West;
      else if (m.x >= io.DisplaySize.x - 1 - band)
        edge = ResizeDirection::East;
      else if (m.y <= band)
        edge = ResizeDirection::North;
      else if (m.y >= io.DisplaySize.y - 1 - band)
        edge = ResizeDirection::South;
    }
    if (edge)
      shell.set_cursor(*edge == ResizeDirection::East || *edge == ResizeDirection::West
                           ? kvx::CursorKind::ResizeHorizontal
                           : kvx::CursorKind::ResizeVertical);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      if (edge) {
        shell.begin_resize(*edge);
        note("begin resize");
      } else if (m.y < 40) {
        shell.begin_move();
        note("begin move");
      }
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space))) {
      note("busy");
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) shell.request_close();
    if (shell.close_requested() && ++close_requests_ == 1) {
      shell.cancel_close();
      note("close cancelled");
    }
  }
  void on_exit(kvx::Shell& shell) override {
    std::printf("closed after %llu frames\n",
                static_cast<unsigned long long>(shell.frame_number()));
  }

 private:
  int close_requests_ = 0;
};

}  // namespace

int main() {
  kvx::ShellOptions options;
  options.title = "Shell probe";
  options.app_id = "kvx-shell-probe";
  options.width = 800;
  options.height = 600;
  options.min_width = 400;
  options.min_height = 300;
  options.decorated = false;
  options.centered = true;
  auto shown = kvx::run_shell(options, [](kvx::Shell&) { return std::make_unique<ProbeApp>(); });
  if (!shown) {
    std::fprintf(stderr, "%s\n", shown.error().chain_text().c_str());
    return 1;
  }
  return 0;
}
