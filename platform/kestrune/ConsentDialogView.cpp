/*
 * Draws the request that ContestDialog holds open as a centred modal and passes the user's choice
 * back through ContestDialog::Answer. That request drives the view's life: OnGUI draws while there
 * is one, a button closes it, and the next Update finds none and destroys the object. The choices
 * stay in the view's fields between frames because ImGui edits them in place.
 */
#include "platform/kestrune/ConsentDialogView.h"

#include <cstdlib>
#include <string>

#include <imgui.h>

#include "engine/Runtime.h"
#include "platform/kestrune/ContestDialog.h"

namespace platform::kestrune {

void ConsentDialogView::Update() {
  // Answered (or closed elsewhere): the view goes with its request.
  if (!ContestDialog::Open()) runtime().Destroy(gameObject());
}

void ConsentDialogView::OnGUI() {
  // This refers to the shared optional itself, which Answer empties, so the request must not be
  // read after the buttons are handled.
  const auto& request = ContestDialog::Open();
  if (!request || !ImGui::GetCurrentContext()) return;
  const char* title = "Your privacy";
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(display.x * 0.6f, 0), ImGuiCond_Always);
  // A popup that ImGui has closed is opened again as long as the request is unanswered.
  if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) return;
  ImGui::TextWrapped("We and our partners use data to personalise ads and to measure how the game is played.");
  ImGui::TextWrapped("Privacy policy: %s", request->policyUrl.c_str());
  ImGui::Separator();
  ImGui::Checkbox("Allow personalised ads", &personalized);
  ImGui::Checkbox("I live in the European Union", &euUser);
  ImGui::SetNextItemWidth(ImGui::GetFontSize() * 4);
  ImGui::InputText(request->askAge ? "Your age" : "Your age (optional)", age.data(), age.size(),
                   ImGuiInputTextFlags_CharsDecimal);
  ImGui::Separator();
  // An empty field becomes -1, which AnswerText leaves out; "34" becomes 34. The buffer holds
  // three characters and the closing NUL, so 999 is the largest age.
  const int years = age[0] ? std::atoi(age.data()) : -1;
  // ImGui reports the rectangle of the last item only, so this must run straight after each
  // button.
  const auto lastRect = [] {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    return Rect{min.x, min.y, max.x, max.y};
  };
  const bool accepted = ImGui::Button("Accept");
  acceptRect = lastRect();
  ImGui::SameLine();
  const bool declined = ImGui::Button("Decline");
  declineRect = lastRect();
  if (accepted) ContestDialog::Answer(ContestDialog::AnswerText(personalized, euUser, years));
  // Declining overrides a ticked ads box but still reports the EU choice and the age.
  if (declined) ContestDialog::Answer(ContestDialog::AnswerText(false, euUser, years));
  ImGui::EndPopup();
}

}  // namespace platform::kestrune
