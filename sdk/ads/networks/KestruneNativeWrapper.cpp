/*
 * Rotates native ads over the supported networks and writes them into the caller's widgets.
 * Construction initialises the adapters and starts their first load; Show then picks the next
 * network with a loaded ad, and OnUpdate passes each frame on to the adapters. The last show time
 * and callback are kept between calls, so that calls coming too early repeat the previous answer.
 */
#include "sdk/ads/networks/KestruneNativeWrapper.h"

#include "engine/Object.h"
#include "engine/Runtime.h"
#include "sdk/ads/networks/NetworkSingleton.h"

namespace Kestrune {
namespace {

float GameNow() {
  const engine::Runtime* runtime = engine::Runtime::CurrentOrNull();
  return runtime ? static_cast<float>(runtime->time().time) : 0.0f;
}

}  // namespace

Sprite KestruneButton::GetSprite() const {
  return {glm::vec4(0.0f, 0.0f, static_cast<float>(texture.width), static_cast<float>(texture.height)),
          glm::vec2(0.5f, 0.5f)};
}

void KestruneButton::UnregisterFromClickable(engine::Object* go) {
  if (!go) return;
  if (auto* collider = go->GetComponent<BoxCollider2D>()) go->runtime().Destroy(*collider);
}

KestruneNativeWrapper::KestruneNativeWrapper(int nativeMinimalRefreshRate)
    : KestruneNativeWrapper(nativeMinimalRefreshRate, {AdNetwork::KestruneAds, AdNetwork::Admob},
                            [](AdNetwork network) -> NetworkSingleton& { return NetworksFactory::GetWrapperFor(network); }) {}

KestruneNativeWrapper::KestruneNativeWrapper(int nativeMinimalRefreshRate, std::vector<AdNetwork> networksQueue,
                                             const std::function<NetworkSingleton&(AdNetwork)>& adapterFor)
    : NativeMinimalShowRate(nativeMinimalRefreshRate), networksQueue_(std::move(networksQueue)) {
  for (AdNetwork network : networksQueue_) {
    // A repeated network that is already in the waterfall is not initialised again, but its extra
    // place in the queue still gives it an extra turn.
    if (FindWrapper(networkWrappers_, network)) continue;
    NetworkSingleton& adapter = adapterFor(network);
    adapter.GetNative().OnInitNative();
    // An unsupported network is initialised but left out.
    if (adapter.GetNative().IsSupported()) networkWrappers_.emplace_back(network, &adapter);
  }
  currentNetwork_ = 0;
  Load();
}

void KestruneNativeWrapper::Load() {
  for (const auto& [network, adapter] : networkWrappers_) {
    if (adapter->GetNative().IsSupported()) adapter->GetNative().LoadNative();
  }
}

KestruneNativeWrapper::Callback KestruneNativeWrapper::Show(engine::UIImage* icon, engine::UIText* label) {
  const float now = GameNow();
  // The start value is the lowest float, so the first call always passes. With a rate of 20 and an
  // ad shown at 100, calls before 120 get the same callback and leave the widgets alone.
  if (now < lastTimeShown_ + static_cast<float>(NativeMinimalShowRate)) return lastReturnedAction_;
  const int count = static_cast<int>(networksQueue_.size());
  for (int i = 0; i < count; ++i) {
    const AdNetwork network = networksQueue_[static_cast<size_t>(currentNetwork_ % count)];
    // Advanced before the checks, so a skipped network uses up its turn and the next call starts
    // after the one that showed. With two networks, a counter of 3 picks index 1 and becomes 4.
    ++currentNetwork_;
    NetworkSingleton* adapter = FindWrapper(networkWrappers_, network);
    if (!adapter) continue;
    INetworkNative& native = adapter->GetNative();
    if (!native.IsSupported() || !native.IsNativeLoaded()) continue;
    lastTimeShown_ = now;
    lastReturnedAction_ = native.ShowNative(icon, label);
    return lastReturnedAction_;
  }
  return {};
}

void KestruneNativeWrapper::OnUpdate() {
  for (const auto& [network, adapter] : networkWrappers_) adapter->GetNative().OnUpdateNative();
}

}  // namespace Kestrune
