/*
 * Supplies the single test suite on demand and holds the table of AdMob test device ids. The suite
 * is looked up on first use and the reference is then reused.
 */
#include "sdk/ads/KestruneTestSuite.h"

#include "engine/Runtime.h"

namespace Kestrune {

engine::Ref<KestruneTestSuite> KestruneTestSuite::_instance;

KestruneTestSuite& KestruneTestSuite::Instance() {
  // A suite already active in a scene is preferred; a new object is made only when the search
  // finds none.
  if (!_instance) _instance = engine::Runtime::Current().FindFirstActive<KestruneTestSuite>();
  if (!_instance) {
    auto& object = engine::Runtime::Current().CreateObject("");
    object.DontDestroyOnLoad();
    _instance = &object.AddComponent<KestruneTestSuite>();
  }
  return *_instance;
}

// Drops the reference only; the suite's object is not destroyed here.
void KestruneTestSuite::ClearProcessState() { _instance = nullptr; }

const std::array<std::string, 12> KestruneTestDevices::AdmobTestDevices = {
    "3F9A1C7E52B04D8A9E61F0C2B7D43A15", "A04E8B2D6C1F4937B85E0D9C3A7F2611", "5C7D2E9F1A3B48C6D0E4F7A2B9C18D35",
    "E2B6F4A8C0D14E3B97A5C8D2F1E06B49", "7A1D3C5E9B2F40A6C8E7D1B3F5A29C04", "C9E3A7B1D5F24C08A6E2B4D8F0C31A77",
    "1B5F9D3A7C2E46B8D0F4A6C9E2B58D13", "D8C2A6E0B4F13D79C5A1E7B3D9F02C66", "4E0A8C6B2D9F41E7A3C5B1D7F9E03A28",
    "B3F7D1A5C9E24B06D8A2C4E6F0B17D92", "6D2B8F4C0A1E43D9B7F5C3A1E8D06F54", "F1A5C9E3B7D2408A6C4E2B0D9F1A7C3",
};

}  // namespace Kestrune
