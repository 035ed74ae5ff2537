// The network adapters and their factory, and the native-ad wrapper's
// rotation and least time.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Log.h"
#include "platform/kestrune/KestruneApplication.h"
#include "sdk/ads/KestruneAds.h"
#include "sdk/ads/networks/DummyNetwork.h"
#include "sdk/ads/networks/KestruneNativeWrapper.h"
#include "sdk/ads/networks/KestruneNetwork.h"
#include "support/AdsWorld.h"
#include "support/LogCapture.h"

namespace {

using namespace ads_test;
using Kestrune::AdNetwork;
using Kestrune::NetworksFactory;

using NetworksTest = AdsWorld;

TEST_F(NetworksTest, OneAdapterPerNetworkAndOneDummyForTheRest) {
  auto& dummy = NetworksFactory::GetDummy();
  for (AdNetwork network : Kestrune::kAdNetworks) {
    auto& adapter = NetworksFactory::GetWrapperFor(network);
    // Asking twice gives the same object, so state kept in an adapter survives from one lookup to
    // the next.
    EXPECT_EQ(&adapter, &NetworksFactory::GetWrapperFor(network));
    const bool own = network == AdNetwork::Mopub || network == AdNetwork::KestruneAds;
    // Compares two truth values: a network with its own adapter must not get the dummy, and one
    // without must.
    EXPECT_EQ(&adapter == &dummy, !own) << Kestrune::ToString(network);
  }
  EXPECT_NE(dynamic_cast<Kestrune::MopubNetwork*>(&NetworksFactory::GetWrapperFor(AdNetwork::Mopub)), nullptr);
}

TEST_F(NetworksTest, AMissingCapabilityIsTheDummys) {
  // A cast to a reference throws if the factory returned another type, so the comparisons below
  // rest on a real dummy.
  auto& dummy = dynamic_cast<Kestrune::DummyNetwork&>(NetworksFactory::GetDummy());
  auto& mopub = NetworksFactory::GetWrapperFor(AdNetwork::Mopub);
  auto& kestrune = NetworksFactory::GetWrapperFor(AdNetwork::KestruneAds);
  // Both sides are taken as the same interface before comparing, since an object with several
  // bases can have a different address for each of them.
  EXPECT_EQ(&mopub.GetNative(), static_cast<Kestrune::INetworkNative*>(&dummy));
  EXPECT_FALSE(mopub.GetNative().IsSupported());
  EXPECT_EQ(&kestrune.GetRewarded(), static_cast<Kestrune::INetworkRewarded*>(&dummy));
  bool called = false;
  kestrune.GetRewarded().OnInitRewarded([&] { called = true; }, [&] { called = true; });
  EXPECT_FALSE(kestrune.GetRewarded().IsRewardedReady());
  // The dummy accepts the callbacks but runs neither, so whoever waits for a reward or a close
  // from it gets none.
  EXPECT_FALSE(called);
  EXPECT_EQ(&mopub.GetInterstitial(), static_cast<Kestrune::INetworkInterstitial*>(&mopub.GetInterstitial()));
  EXPECT_NE(&mopub.GetInterstitial(), static_cast<Kestrune::INetworkInterstitial*>(&dummy));
}

TEST_F(NetworksTest, TheNativeSdkEntryStartsTheNativeSdkOnceAndNeverShows) {
  platform::kestrune::KestruneApplication::Install(std::filesystem::temp_directory_path(), "");
  auto& object = runtime.CreateObject("Natives");
  // The adapter works through this component, so it has to exist in the scene before loading
  // begins.
  object.AddComponent<Kestrune::KestruneAds>();
  auto& adapter = dynamic_cast<Kestrune::KestruneNetwork&>(NetworksFactory::GetWrapperFor(AdNetwork::KestruneAds));
  LogCapture log(engine::LogType::Info);
  // Counts the starts by their log line. rfind with position 0 matches only at the beginning of a
  // line, and each match adds 1.
  const auto inits = [&log] {
    int n = 0;
    for (const auto& line : log.Lines()) n += line.rfind("KQ SDK Init res = ", 0) == 0;
    return n;
  };
  adapter.OnBeginLoadInterstitial();  // not yet in a waterfall
  EXPECT_EQ(inits(), 0);
  adapter.OnInitInterstitial();
  EXPECT_TRUE(adapter.IsInterstitialEnabled());
  // The consent is set before the load because starting the native SDK passes it on, as the check
  // of Personalized shows.
  Kestrune::KestruneLocator::userPrivacyData.canShowPersonalizedAds = true;
  adapter.OnBeginLoadInterstitial();
  adapter.OnBeginLoadInterstitial();
  EXPECT_EQ(inits(), 1);
  EXPECT_TRUE(platform::kestrune::KestruneApplication::Personalized());
  // Even when enabled and started, this entry reports no interstitial, so a waterfall moves past
  // it.
  EXPECT_FALSE(adapter.IsInterstitialReady());
  // A destroyed component is looked up again.
  runtime.Destroy(object);
  runtime.Step();
  runtime.CreateObject("Natives again").AddComponent<Kestrune::KestruneAds>();
  adapter.OnBeginLoadInterstitial();
  // The second start comes with the new component: the rule of one start holds for each component,
  // not for the whole process.
  EXPECT_EQ(inits(), 2);
  platform::kestrune::KestruneApplication::Uninstall();
}

// ---- Native ads

// A native network whose ad is there when `loaded` says so.
class FakeNative : public Kestrune::NetworkSingleton, public Kestrune::INetworkNative {
 public:
  // The list of clicks is held by reference and shared by the fakes, so it has to outlive them.
  FakeNative(std::string name, std::vector<std::string>& clicks, bool supported = true)
      : name_(std::move(name)), clicks_(clicks), supported_(supported) {}
  void OnInitNative() override { ++inits; }
  void LoadNative() override { ++loads; }
  bool IsSupported() override { return supported_; }
  void OnUpdateNative() override {}
  bool IsNativeLoaded() override {
    // Counting the questions lets a test prove that the wrapper did not even ask while the last ad
    // was being held.
    ++asked;
    return loaded;
  }
  Kestrune::NetworkCallback ShowNative(engine::UIImage*, engine::UIText*) override {
    ++shown;
    // Models an ad that is displayed but has nothing to click: it counts as shown, yet the
    // callback is empty.
    if (!clickable) return {};
    return [this] { clicks_.push_back(name_); };
  }
  bool loaded = true;
  bool clickable = true;
  int inits = 0, loads = 0, asked = 0, shown = 0;

 private:
  std::string name_;
  std::vector<std::string>& clicks_;
  bool supported_;
};

class NativeTest : public AdsWorld {
 protected:
  NativeTest() : AdsWorld(0.1) {}
  // The wrapper gets a lookup into the fakes in place of the factory. at() throws for a network
  // without a fake, so a wrong entry shows up at once.
  std::unique_ptr<Kestrune::KestruneNativeWrapper> Make(int rate) {
    return std::make_unique<Kestrune::KestruneNativeWrapper>(
        rate, std::vector{AdNetwork::KestruneAds, AdNetwork::Admob, AdNetwork::Vungle},
        [this](AdNetwork n) -> Kestrune::NetworkSingleton& { return *fakes.at(n); });
  }
  // Steps until the clock reaches t, and does nothing if it already has. The small margin absorbs
  // rounding in the summed frame times, which could otherwise cost one frame too many at a limit
  // such as 70.0.
  void At(double t) {
    while (now() + 1e-9 < t) runtime.Step();
  }
  // Whose click callback a Show returned.
  std::string Owner(const Kestrune::KestruneNativeWrapper::Callback& callback) {
    // "none" means that no callback was returned, "?" that there was one but it recorded no click.
    if (!callback) return "none";
    clicks.clear();
    callback();
    return clicks.empty() ? "?" : clicks.back();
  }
  // Must stay above fakes: members are initialised in order of declaration, and the fakes take a
  // reference to this list.
  std::vector<std::string> clicks;
  // Filled by a lambda called on the spot, because a map of unique_ptr cannot be built from a
  // braced list, whose elements can only be copied.
  std::map<AdNetwork, std::unique_ptr<FakeNative>> fakes = [this] {
    std::map<AdNetwork, std::unique_ptr<FakeNative>> m;
    m[AdNetwork::KestruneAds] = std::make_unique<FakeNative>("a", clicks);
    m[AdNetwork::Admob] = std::make_unique<FakeNative>("b", clicks);
    m[AdNetwork::Vungle] = std::make_unique<FakeNative>("c", clicks, false);
    return m;
  }();
};

TEST_F(NativeTest, NewAdsRotateAndTheLeastTimeHoldsTheLastOne) {
  auto wrapper = Make(20);
  // The unsupported network is initialised but left out.
  EXPECT_EQ(fakes[AdNetwork::Vungle]->inits, 1);
  EXPECT_EQ(fakes[AdNetwork::Vungle]->loads, 0);
  EXPECT_EQ(wrapper->networkWrappers().size(), 2u);
  EXPECT_EQ(fakes[AdNetwork::KestruneAds]->loads, 1);

  EXPECT_EQ(Owner(wrapper->Show(nullptr, nullptr)), "a");  // the first is never held back
  At(50.0);
  // The second ad starts its own 20 s at 50.0, so it is held until 70.0.
  EXPECT_EQ(Owner(wrapper->Show(nullptr, nullptr)), "b");
  const int asked = fakes[AdNetwork::KestruneAds]->asked + fakes[AdNetwork::Admob]->asked;
  At(69.9);
  EXPECT_EQ(Owner(wrapper->Show(nullptr, nullptr)), "b");
  // During the least time the last callback is returned without a question to any network.
  EXPECT_EQ(fakes[AdNetwork::KestruneAds]->asked + fakes[AdNetwork::Admob]->asked, asked);
  At(70.0);
  // Vungle's place in the queue is passed over, then "a" comes round again.
  EXPECT_EQ(Owner(wrapper->Show(nullptr, nullptr)), "a");
}

TEST_F(NativeTest, ANetworkWithoutAnAdIsPassedOverAndNoAdKeepsTheClockRunning) {
  auto wrapper = Make(20);
  fakes[AdNetwork::KestruneAds]->loaded = false;
  EXPECT_EQ(Owner(wrapper->Show(nullptr, nullptr)), "b");
  // "a" has place 0 and "b" place 1, so 2 is the place after the network that showed, where the
  // next search begins.
  EXPECT_EQ(wrapper->currentNetwork(), 2);
  // 30 s after the first show, so the least time is over and the wrapper has to ask again.
  At(30.0);
  fakes[AdNetwork::Admob]->loaded = false;
  EXPECT_EQ(Owner(wrapper->Show(nullptr, nullptr)), "none");
  // The least time did not restart: the next call asks again at once.
  fakes[AdNetwork::Admob]->loaded = true;
  EXPECT_EQ(Owner(wrapper->Show(nullptr, nullptr)), "b");
  // A network that shows without a callback still starts the least time.
  At(60.0);
  fakes[AdNetwork::KestruneAds]->loaded = true;
  fakes[AdNetwork::KestruneAds]->clickable = false;
  fakes[AdNetwork::Admob]->loaded = false;
  EXPECT_EQ(Owner(wrapper->Show(nullptr, nullptr)), "none");
  // "b" is made available on purpose: if the show at 60.0 had not started the least time, the call
  // at 70.0 would return it. Only 10 of the 20 s have passed, so the empty result is kept.
  fakes[AdNetwork::Admob]->loaded = true;
  At(70.0);
  EXPECT_EQ(Owner(wrapper->Show(nullptr, nullptr)), "none");
}

TEST_F(NativeTest, BuiltFromTheFactoryItHoldsNoNetwork) {
  Kestrune::KestruneNativeWrapper wrapper(20);
  // Networks without native support are left out when the wrapper is built, and here that leaves
  // none. Show must cope with the empty list and return no callback.
  EXPECT_TRUE(wrapper.networkWrappers().empty());
  EXPECT_FALSE(wrapper.Show(nullptr, nullptr));
}

TEST_F(NativeTest, TheButtonsSpriteAndClickableArea) {
  Kestrune::KestruneButton button;
  button.texture = {128, 64};
  const auto sprite = button.GetSprite();
  // The sprite covers the whole texture, from the origin to its width of 128 and height of 64.
  EXPECT_EQ(sprite.rect, glm::vec4(0, 0, 128, 64));
  EXPECT_EQ(sprite.pivot, glm::vec2(0.5f, 0.5f));
  auto& plain = runtime.CreateObject("Label");
  Kestrune::KestruneButton::UnregisterFromClickable(&plain);
  // An object without a collider is accepted and left as it was, with nothing added.
  EXPECT_EQ(plain.components().size(), 0u);
  auto& icon = runtime.CreateObject("Icon");
  icon.AddComponent<Kestrune::BoxCollider2D>();
  Kestrune::KestruneButton::UnregisterFromClickable(&icon);
  // The click area goes by removing the collider itself, and the lookup finds it gone without a
  // frame in between.
  EXPECT_EQ(icon.GetComponent<Kestrune::BoxCollider2D>(), nullptr);
}

}  // namespace
