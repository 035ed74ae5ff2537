/*
 * Draws the ad on screen and the consent dialog anew in each GUI pass, from what MediationSdk
 * reports at that moment. It keeps no state of its own about either; button presses go straight
 * back to the SDK through CloseAd and AnswerConsentDialog. What it does keep is the rectangles of
 * the buttons, which OnGUI clears before drawing so that they describe the current pass.
 */
#include "platform/mediation/MediationOverlay.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/mediation/MediationSdk.h"

namespace platform::mediation {
namespace {

// NoBringToFrontOnFocus stops a click on the ad from raising it over the other windows.
constexpr ImGuiWindowFlags kFullScreen = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The loaded font that draws `size` pixels high text sharpest: the smallest
// at least that big, else the biggest.
ImFont* FontFor(float size) {
  // With fonts of 16, 32 and 64 pixels, a size of 20 picks 32 and a size of 100 picks 64. The
  // search starts from the current font, so there is a result even if no other font fits better.
  ImFont* best = ImGui::GetFont();
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    const bool bigEnough = font->FontSize >= size;
    const bool bestBigEnough = best->FontSize >= size;
    // A font that is big enough beats one that is too small or needlessly big; one that is too
    // small can replace only a smaller one.
    if ((bigEnough && (!bestBigEnough || font->FontSize < best->FontSize)) ||
        (!bigEnough && !bestBigEnough && font->FontSize > best->FontSize)) {
      best = font;
    }
  }
  return best;
}

// Text centred on x at height y, in a font size relative to the display.
void CentredText(ImDrawList* list, float x, float y, float size, ImU32 colour, const std::string& text) {
  ImFont* font = FontFor(size);
  // The huge width and the wrap width of 0 keep the text on one line. Measuring must use the same
  // font and size as AddText, or the text would be off centre.
  const ImVec2 extent = font->CalcTextSizeA(size, 1e9f, 0.0f, text.c_str());
  list->AddText(font, size, ImVec2(x - extent.x * 0.5f, y - extent.y * 0.5f), colour, text.c_str());
}

}  // namespace

// The rectangle of the last item drawn.
static MediationOverlay::Rect LastItem() {
  // ImGui remembers just the latest item, so call this directly after the button it should
  // measure.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  return {min.x, min.y, max.x, max.y};
}

void MediationOverlay::OnGUI() {
  // Without an ImGui context nothing can be drawn, and the rectangles keep their values from the
  // last pass.
  if (!ImGui::GetCurrentContext()) return;
  closeRect = allowRect = refuseRect = Rect{};
  DrawAd();
  DrawConsentDialog();
}

void MediationOverlay::DrawAd() {
  MediationSdk& sdk = MediationSdk::Instance();
  const MediationSdk::OnScreen* ad = sdk.AdOnScreen();
  if (!ad) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const bool rewarded = ad->format == AdFormat::Rewarded;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  ImGui::SetNextWindowBgAlpha(1.0f);
  // Pushed before Begin, which paints the window background, and popped after End.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, rewarded ? IM_COL32(24, 36, 64, 255) : IM_COL32(40, 24, 56, 255));
  ImGui::Begin("##mediation_ad", nullptr, kFullScreen);
  // Over the game, under the debugging windows (console, ad inspector).
  ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float h = display.y;
  const float cx = display.x * 0.5f;
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  const ImU32 grey = IM_COL32(190, 190, 210, 255);
  CentredText(list, cx, h * 0.22f, h * 0.04f, grey, rewarded ? "REWARDED VIDEO" : "ADVERTISEMENT");
  CentredText(list, cx, h * 0.42f, h * 0.11f, white, ad->network);
  CentredText(list, cx, h * 0.55f, h * 0.03f, grey, "ad unit " + ad->adUnitId);

  const double elapsed = sdk.AdElapsed();
  // Held at zero once the show length has passed, which is also what brings up the close button.
  const double left = std::max(0.0, ad->showSeconds - elapsed);
  const bool ended = left <= 0.0;
  // Progress bar along the bottom.
  const float progress = static_cast<float>(std::clamp(elapsed / ad->showSeconds, 0.0, 1.0));
  list->AddRectFilled(ImVec2(0, h - h * 0.015f), ImVec2(display.x * progress, h), IM_COL32(250, 200, 60, 255));
  if (rewarded) {
    // Rounding up shows 4.2 remaining seconds as 5, so the countdown does not reach 0 before the
    // ad has ended.
    const std::string status = ended ? "Reward granted" : "Reward in " + std::to_string(static_cast<int>(std::ceil(left))) + " s";
    CentredText(list, cx, h * 0.70f, h * 0.05f, IM_COL32(250, 200, 60, 255), status);
  } else if (!ended) {
    CentredText(list, display.x - h * 0.12f, h * 0.06f, h * 0.03f, grey,
                "Close in " + std::to_string(static_cast<int>(std::ceil(left))) + " s");
  }
  if (ended) {
    const float size = h * 0.07f;
    // The right and top margins are both 0.4 of size: the button starts 2.6 sizes from the right
    // edge and is 2.2 wide. At a height of 1000 pixels, size is 70 and the margin 28.
    ImGui::SetCursorScreenPos(ImVec2(display.x - size * 2.6f, size * 0.4f));
    // The label grows with the display: scale 1 up to 500 pixels of height, 2 at 1000. It is set
    // back after the button because it applies to the whole window.
    ImGui::SetWindowFontScale(std::max(1.0f, h / 500.0f));
    const bool pressed = ImGui::Button(kCloseLabel, ImVec2(size * 2.2f, size));
    closeRect = LastItem();
    // CloseAd clears the SDK's record of the ad on screen, so ad must not be read after this.
    if (pressed) sdk.CloseAd();
    ImGui::SetWindowFontScale(1.0f);
  }
  ImGui::End();
  ImGui::PopStyleColor();
}

void MediationOverlay::DrawConsentDialog() {
  MediationSdk& sdk = MediationSdk::Instance();
  if (!sdk.ConsentDialogOpen()) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Dim the game behind the dialog.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 140));
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Nine tenths of the display, at most 520 pixels: a 400 pixel display gives 360. A height of 0
  // lets ImGui fit the text.
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x * 0.9f, 520.0f), 0));
  ImGui::Begin("Ads and your privacy", nullptr,
               ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::TextWrapped(
      "This app is free because of ads. Our ad partners may use an identifier of your device to show you ads "
      "that fit your interests. You can also choose to see ads that are not personalised.");
  ImGui::Spacing();
  const bool allow = ImGui::Button(kAllowLabel);
  allowRect = LastItem();
  ImGui::SameLine();
  const bool refuse = ImGui::Button(kRefuseLabel);
  refuseRect = LastItem();
  // Answers are passed on after both buttons are drawn, so both rectangles are filled even in the
  // pass where one is pressed.
  if (allow) sdk.AnswerConsentDialog(true);
  if (refuse) sdk.AnswerConsentDialog(false);
  ImGui::End();
}

}  // namespace platform::mediation
