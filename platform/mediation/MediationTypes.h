#pragma once
// What passes between the ad-mediation SDK stand-in and its callers: the
// configuration it is initialised with and the impression record of an ad.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::mediation {

enum class AdFormat { Interstitial, Rewarded };
// "interstitial" or "rewarded".
const char* AdFormatName(AdFormat format);

enum class LogLevel { Debug, Info, None };

// One mediated network and its configuration map, in insertion order.
struct MediatedNetwork {
  std::string name;
  std::vector<std::pair<std::string, std::string>> configuration;
  // The value under key, or none.
  std::optional<std::string> Get(const std::string& key) const;
};

struct SdkConfiguration {
  std::string adUnitId;
  std::vector<MediatedNetwork> mediatedNetworks;
  bool allowLegitimateInterest = false;
  LogLevel logLevel = LogLevel::Info;
  // True when a mediated network was told "npa" = "1".
  bool NonPersonalisedAds() const;
};

// The record the SDK hands over with every impression.
struct ImpressionData {
  std::string adUnitId;
  std::optional<std::string> adUnitFormat;
  std::string currency;
  std::optional<double> publisherRevenue;
  std::string networkName;
  bool personalised = true;
  // The whole record as JSON.
  std::string JsonRepresentation;
};

}  // namespace platform::mediation
