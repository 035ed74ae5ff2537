// Consent-dialog answers of any shape, delivered to a started plugin as the
// dialog delivers them, with the run's trace writer listening: every answer
// ends the consent step once, is traced as it came, and leaves the privacy
// record equal to what is stored, changed only by members the answer really
// carries.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/TraceWriter.h"
#include "engine/KeyValueStore.h"
#include "engine/NativeBridge.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "engine/Trace.h"
#include "fuzz/FuzzSupport.h"
#include "sdk/SdkProcess.h"
#include "sdk/ads/KestruneLocator.h"
#include "sdk/ads/KestrunePlugin.h"
#include "sdk/ads/PrivacyKeys.h"

namespace {

using Kestrune::KestruneLocator;
using Kestrune::KestrunePlugin;

// A process whose start-up has run: a stored age, so no dialog is shown and
// the plugin goes straight to its managers and the next scene. The trace
// goes nowhere, but every line of it is written.
struct StartedPlugin {
  StartedPlugin() : trace(runtime, "/dev/null") {
    engine::InstallPrefs(&prefs);
    prefs.SetInt(Kestrune::PrivacyKeys::kUserAge, 30);
    engine::NativeBridge::AttachTo(runtime);
    runtime.SetBuildList({[this](engine::Runtime& r) {
                            plugin = &r.CreateObject("KestrunePlugin").AddComponent<KestrunePlugin>();
                          },
                          [](engine::Runtime&) {}});
    runtime.LoadScene(0);
    runtime.Step();
    FUZZ_CHECK(plugin && plugin->Inited());
    closing = plugin->OnGdprDialogClosed.Subscribe([this] { ++closed; });
    tracing = engine::Trace::Listen([this](const std::string& event, const nlohmann::ordered_json& fields) {
      if (event == "consent" && fields.value("what", "") == "answer") traced.push_back(fields.value("message", ""));
    });
  }

  // The SDK's process state, as a session makes it: with the settings assets
  // beside the target, the plugin's start-up reaches the mediation SDK.
  Kestrune::SdkProcess sdk;
  engine::KeyValueStore prefs;
  engine::Runtime runtime;
  engine::Runtime::Scope current{runtime};
  TraceWriter trace;
  KestrunePlugin* plugin = nullptr;
  int closed = 0;
  engine::Subscription closing;
  std::vector<std::string> traced;
  engine::Subscription tracing;
};

// The text member key of answer: none when missing or not text, empty for null.
std::optional<std::string> Member(const nlohmann::json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  if (it == answer.end() || !(it->is_string() || it->is_null())) return std::nullopt;
  return it->is_null() ? std::string() : it->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  static StartedPlugin world;
  auto& privacy = KestruneLocator::userPrivacyData;
  // Each answer meets a user who has answered nothing yet.
  privacy.SetCanShowPersonalizedAds(false);
  privacy.SetEuUser(true);
  privacy.SetUserAge(-1);
  world.closed = 0;
  world.traced.clear();

  const std::string message(reinterpret_cast<const char*>(data), size);
  world.plugin->OnPolicyCheckerClosed(message);

  FUZZ_CHECK(world.closed == 1);
  FUZZ_CHECK(world.traced.size() == 1 && world.traced[0] == message);
  const auto& prefs = world.prefs;
  namespace Keys = Kestrune::PrivacyKeys;
  FUZZ_CHECK(prefs.GetInt(Keys::kCanShowPersonalizedAds, -9) == (privacy.canShowPersonalizedAds ? 1 : 0));
  FUZZ_CHECK(prefs.GetInt(Keys::kIsEuUser, -9) == (privacy.isEuUser ? 1 : 0));
  FUZZ_CHECK(prefs.GetInt(Keys::kUserAge, -9) == privacy.userAge);

  const nlohmann::json answer = fuzz::JsonAsRead<nlohmann::json>(message);
  const auto personalized = Member(answer, "showPersonalized");
  const auto eu = Member(answer, "isEuUser");
  const auto age = Member(answer, "userAge");
  // A choice is only ever the one the answer gives for it.
  FUZZ_CHECK(!privacy.canShowPersonalizedAds || personalized == "1");
  FUZZ_CHECK(privacy.isEuUser || (eu && !eu->empty() && *eu != "1"));
  if (privacy.userAge != -1) {
    FUZZ_CHECK(age.has_value());
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(age->data(), age->data() + age->size(), value);
    FUZZ_CHECK(ec == std::errc() && end == age->data() + age->size() && value == privacy.userAge);
  }
  // An answer that gives all three in order is taken whole.
  if (personalized && eu && age) {
    FUZZ_CHECK(personalized->empty() || privacy.canShowPersonalizedAds == (*personalized == "1"));
    FUZZ_CHECK(eu->empty() || privacy.isEuUser == (*eu == "1"));
  }
  return 0;
}
