#pragma once
// The contract of an analytics back-end: one destination that the analytics
// manager fans calls out to. Main thread only.
#include <string>

#include "sdk/common/EventValues.h"
#include "sdk/common/Networks.h"

namespace Kestrune {

class AbstractAnalytics {
 public:
  virtual ~AbstractAnalytics() = default;

  // The back-end's one initialised flag; each Init sets it as it says.
  bool isInited() const { return isInited_; }
  void isInited(bool value) { isInited_ = value; }

  virtual AnalyticsNetwork GetType() const = 0;
  virtual void Init(bool allowPersonalized, bool isNewUser) = 0;
  virtual void GetStatus() = 0;
  virtual void SetCollectDataAvailable(bool isAvailable) = 0;
  virtual void SetUserProperties(const Map& dict) = 0;
  virtual void SetCustomerUserID(const std::string& id) = 0;
  // name and its parameters: texts, or a table.
  virtual void SendEvent(const std::string& name, const EventParameters& parameters) = 0;

 private:
  bool isInited_ = false;
};

}  // namespace Kestrune
