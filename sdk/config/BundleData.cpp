/*
 * Turns one platform entry of the JSON configuration into plain fields, mapping the platform name
 * to an enum value that the later queries rely on. Missing or odd members do not make it fail:
 * they end as empty text, Unknown or absent Tokens.
 */
#include "sdk/config/BundleData.h"

namespace IDCheckerInternalKestrune {
namespace {

std::string TrimmedMember(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it == entry.end() ? std::string() : TrimSpaces(ValueText(*it));
}

BundleData::Platform PlatformOf(const std::string& name) {
  // The match is exact and case-sensitive, so "Google_Play" gives Unknown.
  if (name == "google_play") return BundleData::Platform::GooglePlay;
  if (name == "appstore") return BundleData::Platform::AppStore;
  if (name == "amazon") return BundleData::Platform::Amazon;
  return BundleData::Platform::Unknown;
}

}  // namespace

// PlatformType is computed from PlatformName, so PlatformName must stay declared before it in the
// class.
BundleData::BundleData(const Json& entry)
    : Bundle(TrimmedMember(entry, "bundle")),
      PlatformName(TrimmedMember(entry, "platform")),
      PlatformType(PlatformOf(PlatformName)) {
  // Tokens without a value means no usable "params", as distinct from an empty object.
  if (const auto it = entry.find("params"); it != entry.end() && it->is_object()) Tokens = *it;
}

bool BundleData::IsCurrentPlatform() const { return PlatformType == Platform::GooglePlay; }

std::string BundleData::PlatformNameFull() const {
  switch (PlatformType) {
    case Platform::Unknown: return "Unknown";
    case Platform::GooglePlay: return "GooglePlay";
    case Platform::AppStore: return "AppStore";
    case Platform::Amazon: return "Amazon";
  }
  return "Unknown";
}

std::string BundleData::CurrentPlatform() { return "google_play"; }

}  // namespace IDCheckerInternalKestrune
