/*
 * Smooths the frame time in Update and draws it as text over everything else in OnGUI.
 */
#include "sdk/debug/FPSOnScreen.h"

#include <cstdio>

#include <imgui.h>

#include "engine/Runtime.h"

namespace KestruneSDK {

// The average starts from 0, so the first 16.7 ms frame gives 1.67 ms; after ten such frames it
// has covered about 65% of the way.
void FPSOnScreen::Update() {
  // An exponential average of the real frame time.
  deltaTime += (runtime().time().unscaledDeltaTime - deltaTime) * 0.1f;
}

std::string FPSOnScreen::Text() const {
  const double ms = static_cast<double>(deltaTime) * 1000.0;
  // Before the first update this avoids a division by zero and shows 0 fps.
  const double fps = deltaTime > 0.0f ? 1.0 / static_cast<double>(deltaTime) : 0.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f ms (%.0f fps)", ms, fps);
  return text;
}

void FPSOnScreen::OnGUI() {
  if (!ImGui::GetCurrentContext()) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const int h = static_cast<int>(display.y);
  // Two percent of the height in whole pixels: 1080 gives 21. Below 50 pixels it is 0 and nothing
  // is drawn.
  lastFontSize_ = h * 2 / 100;
  if (lastFontSize_ <= 0) return;
  const std::string text = Text();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  // The label's rectangle: the full width, one line of the font high.
  list->PushClipRect(ImVec2(0, 0), ImVec2(display.x, static_cast<float>(lastFontSize_)), true);
  list->AddText(ImGui::GetFont(), static_cast<float>(lastFontSize_), ImVec2(0, 0),
                ImGui::ColorConvertFloat4ToU32(ImVec4(0.0f, 0.0f, 0.5f, 1.0f)), text.c_str());
  list->PopClipRect();
}

}  // namespace KestruneSDK
