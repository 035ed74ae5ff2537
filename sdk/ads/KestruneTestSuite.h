#pragma once
// Test aids of the maker's SDK: the one test suite (its buttons draw nothing
// in this build) and the maker's AdMob test devices. Main thread only.
#include <array>
#include <functional>
#include <string>

#include "engine/Component.h"
#include "engine/Ref.h"

namespace Kestrune {

class KestruneTestSuite : public engine::Component {
 public:
  // The suite of the loaded scenes, or a new one on an unnamed object that
  // survives scene loads.
  static KestruneTestSuite& Instance();
  void AddButton(const std::string&, const std::function<void()>&) {}

 private:
  // Back to a fresh process; only the SDK's process state calls it.
  friend class SdkProcess;
  static void ClearProcessState();
  static engine::Ref<KestruneTestSuite> _instance;
};

struct KestruneTestDevices {
  static const std::array<std::string, 12> AdmobTestDevices;
};

}  // namespace Kestrune
