#pragma once
// Native ads into the caller's own icon and label widgets, rotating over the
// networks that support them with a least time between two new ads.
// KestruneButton holds one native ad's content for a native adapter.
// Main thread only.
//
// Index: a native ad's content (Texture, Sprite, BoxCollider2D,
// KestruneButton); rotating native ads into widgets (KestruneNativeWrapper).
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/Component.h"
#include "sdk/ads/networks/NetworkWaterfall.h"

namespace engine {
class Object;
class UIImage;
class UIText;
}  // namespace engine

namespace Kestrune {

// A native ad's image, as the adapter hands it over.
struct Texture {
  int width = 0;
  int height = 0;
};

// A part of a texture: its rectangle in pixels and its pivot within it (0..1).
struct Sprite {
  glm::vec4 rect{0.0f};  // x, y, width, height
  glm::vec2 pivot{0.5f};
};

// A clickable area of a scene object.
class BoxCollider2D : public engine::Component {};

struct KestruneButton {
  Texture texture;
  std::string Text;
  std::string Text2;
  std::string CallToActionText;
  std::function<void()> Action;
  std::function<void(engine::Object*)> RegisterIconAsClickable;
  std::function<void(engine::Object*)> RegisterLabelAsClickable;

  // The whole texture, pivot at the centre.
  Sprite GetSprite() const;
  // Removes go's clickable area at once, if it has one.
  static void UnregisterFromClickable(engine::Object* go);
};

class KestruneNativeWrapper {
 public:
  using Callback = std::function<void()>;

  // Over KestruneAds then Admob, adapters from NetworksFactory.
  explicit KestruneNativeWrapper(int nativeMinimalRefreshRate);
  // Over any queue and adapters (native adapters of other builds, tests).
  KestruneNativeWrapper(int nativeMinimalRefreshRate, std::vector<AdNetwork> networksQueue,
                        const std::function<NetworkSingleton&(AdNetwork)>& adapterFor);

  void Load();
  // The new ad's click callback; within the least time the last one, asking
  // no network; none when no network could show.
  Callback Show(engine::UIImage* icon, engine::UIText* label);
  void OnUpdate();

  const NetworkWrappers& networkWrappers() const { return networkWrappers_; }
  int currentNetwork() const { return currentNetwork_; }
  int NativeMinimalShowRate = 20;

 private:
  NetworkWrappers networkWrappers_;
  int currentNetwork_ = 0;
  std::vector<AdNetwork> networksQueue_;
  float lastTimeShown_ = std::numeric_limits<float>::lowest();
  Callback lastReturnedAction_;
};

}  // namespace Kestrune
