/*
 * Keeps the application's configuration text and logging flag in one instance that is loaded on
 * first use and shared by all callers. Changes stay in memory until Save writes them to the asset
 * file.
 */
#include "sdk/config/KestruneIDSettings.h"

#include <memory>

#include "engine/Log.h"
#include "engine/SettingsAssets.h"
#include "sdk/config/JsonStringAsset.h"

namespace IDCheckerInternalKestrune {
namespace {

std::unique_ptr<KestruneIDSettings>& held() {
  static std::unique_ptr<KestruneIDSettings> instance;
  return instance;
}

}  // namespace

KestruneIDSettings& KestruneIDSettings::Instance() {
  auto& instance = held();
  if (instance) return *instance;
  // Stored before loading, so after a failure the empty instance, with logging on, keeps being
  // returned until ResetInstance.
  instance = std::make_unique<KestruneIDSettings>();
  auto loaded = LoadJsonStringAsset(AssetName);
  if (loaded) {
    instance->JsonString = std::move(loaded->JsonString);
    instance->logging = loaded->logging;
    return *instance;
  }
  if (loaded.FailureKind() == JsonStringAssetProblem::Invalid) {
    engine::Log::Error(loaded.Error());
  } else {
    // A missing asset carries no error text, so the message is put together here with the
    // directory searched.
    engine::Log::Error(std::string("Settings asset ") + AssetName + " is missing from " +
                       engine::ResourcesDirectory().string());
  }
  engine::Log::Info("KestruneIDSettings CreateNewInstance");
  return *instance;
}

// A reference kept from an earlier Instance() call dangles after this.
void KestruneIDSettings::ResetInstance() { held().reset(); }

bool KestruneIDSettings::Logging() { return Instance().logging; }

void KestruneIDSettings::Logging(bool value) {
  // Going through Instance() may load the asset first, so the new value is not overwritten by a
  // later load.
  auto& settings = Instance();
  if (settings.logging != value) settings.logging = value;
}

void KestruneIDSettings::SetJSON(const std::string& json) {
  JsonString = json;
  engine::Log::Info("KestruneIDSettings SetJSON: ");
}

engine::Status KestruneIDSettings::Save() const {
  return SaveJsonStringAsset(AssetName, JsonStringAsset{JsonString, logging});
}

}  // namespace IDCheckerInternalKestrune
