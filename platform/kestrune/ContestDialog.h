#pragma once
// Desktop stand-in for the maker's consent library, registered on the native
// bridge as "com.kestrune.consent.gdpr.ContestDialog". Its static method
// "showDialog"(activity, forceAsk, bool, policy url, askAge, object, method)
// opens the dialog; closing it sends the answer JSON as the message `method`
// to the scene object named `object`, on a later frame.
//
// How the dialog answers is set at install: at once with a fixed answer
// (headless), never (it stays open), or by the user (the window draws the
// open request and calls Answer). "showDialog" is traced as
// {"ev":"consent","what":"shown","policy_url"}. Main thread only.
#include <optional>
#include <string>

namespace platform::kestrune {

class ContestDialog {
 public:
  static constexpr const char* kClassName = "com.kestrune.consent.gdpr.ContestDialog";
  // The answer of a headless run without --consent: no personalised ads, an
  // EU user, no age.
  static constexpr const char* kDefaultAnswer = R"({"showPersonalized":"0","isEuUser":"1"})";

  enum class Mode { AnswerAtOnce, Never, ByUser };
  struct Request {
    std::string policyUrl;
    bool askAge = false;
    std::string objectName;
    std::string method;
  };

  // Registers the class; `answer` is the text of AnswerAtOnce.
  static void Install(Mode mode, std::string answer = kDefaultAnswer);
  // Takes the class off the bridge: showing the dialog then fails as on a
  // device without the library.
  static void Uninstall();

  // The request waiting for the user's answer, if any.
  static const std::optional<Request>& Open();
  // Closes the open request with that answer text; false when none is open.
  static bool Answer(const std::string& answerJson);
  // The answer JSON for the dialog's choices; an age below 0 is left out.
  static std::string AnswerText(bool personalized, bool euUser, int age);
};

}  // namespace platform::kestrune
