#pragma once
// Banners are not served: the wrapper is never enabled and does nothing.
namespace Kestrune {

class KestruneBannerWrapper {
 public:
  bool IsEnabled() const { return isEnabled; }
  void Load(bool) {}
  void Show() {}
  void Hide(bool) {}

 private:
  bool isEnabled = false;
};

}  // namespace Kestrune
