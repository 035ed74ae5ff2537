#pragma once
// Dear ImGui without a window: a context the size of the window with its font
// atlas built, GUI passes of a runtime, and clicks of the primary button.
#include <imgui.h>

#include "engine/Runtime.h"

class ImGuiFrames {
 public:
  ImGuiFrames() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~ImGuiFrames() { ImGui::DestroyContext(); }
  ImGuiFrames(const ImGuiFrames&) = delete;
  ImGuiFrames& operator=(const ImGuiFrames&) = delete;

  // One GUI pass, then the runtime's frame.
  static void Frame(engine::Runtime& runtime) {
    ImGui::NewFrame();
    runtime.RunGuiPass();
    ImGui::Render();
    runtime.Step();
  }
  // A click in the middle of the rectangle x0, y0 to x1, y1 (pixels).
  static void Click(engine::Runtime& runtime, float x0, float y0, float x1, float y1) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((x0 + x1) / 2, (y0 + y1) / 2);
    Frame(runtime);
    io.MouseDown[0] = true;
    Frame(runtime);
    io.MouseDown[0] = false;
    Frame(runtime);
  }
};
