/*
 * Answers "showDialog" calls that arrive over the native bridge, in one of three ways chosen at
 * install. Install registers the class and replaces the one process-wide state; a call then either
 * sends the fixed answer or records an open request. An open request waits until Answer sends the
 * reply to the object and method it names.
 */
#include "platform/kestrune/ContestDialog.h"

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "engine/NativeBridge.h"
#include "engine/Runtime.h"
#include "engine/Trace.h"
#include "platform/kestrune/ConsentDialogView.h"

namespace platform::kestrune {
namespace {

struct State {
  ContestDialog::Mode mode = ContestDialog::Mode::AnswerAtOnce;
  std::string answer;
  std::optional<ContestDialog::Request> open;
};

State& state() {
  static State s;
  return s;
}

void Show(engine::JavaObject, bool, bool, const std::string& policyUrl, bool askAge, const std::string& objectName,
          const std::string& method) {
  if (engine::Trace::Listening()) engine::Trace::Emit("consent", {{"what", "shown"}, {"policy_url", policyUrl}});
  auto& s = state();
  switch (s.mode) {
    case ContestDialog::Mode::AnswerAtOnce:
      engine::NativeBridge::SendMessage(objectName, method, s.answer);
      break;
    case ContestDialog::Mode::Never:
    case ContestDialog::Mode::ByUser:
      s.open = ContestDialog::Request{policyUrl, askAge, objectName, method};
      // With Never the request is only recorded: no view is made, yet Open reports it and Answer
      // can still close it.
      if (s.mode != ContestDialog::Mode::ByUser) break;
      if (auto* runtime = engine::Runtime::CurrentOrNull()) {
        auto& view = runtime->CreateObject("ConsentDialog");
        view.DontDestroyOnLoad();
        view.AddComponent<ConsentDialogView>();
      }
      break;
  }
}

}  // namespace

void ContestDialog::Install(Mode mode, std::string answer) {
  state() = State{mode, std::move(answer), std::nullopt};
  engine::JavaClassDefinition definition(kClassName);
  definition.StaticMethod("showDialog", Show);
  engine::NativeBridge::RegisterClass(std::move(definition));
}

void ContestDialog::Uninstall() {
  engine::NativeBridge::UnregisterClass(kClassName);
  state() = State{};
}

const std::optional<ContestDialog::Request>& ContestDialog::Open() { return state().open; }

bool ContestDialog::Answer(const std::string& answerJson) {
  auto& s = state();
  if (!s.open) return false;
  // The request is moved out and cleared before the message goes, so the dialog already counts as
  // closed when the message is handled.
  const Request request = std::move(*s.open);
  s.open.reset();
  engine::NativeBridge::SendMessage(request.objectName, request.method, answerJson);
  return true;
}

std::string ContestDialog::AnswerText(bool personalized, bool euUser, int age) {
  nlohmann::ordered_json answer{{"showPersonalized", personalized ? "1" : "0"}, {"isEuUser", euUser ? "1" : "0"}};
  // Age 0 is written and -1 leaves the key out. AnswerText(true, false, 16) gives "1", "0" and
  // "16", numbers as texts.
  if (age >= 0) answer["userAge"] = std::to_string(age);
  return engine::ToJsonText(answer);
}

}  // namespace platform::kestrune
