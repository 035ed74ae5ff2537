// The token store: the configuration asset, its parsing, the lookups by name
// and by type, and the custom-id asset.
#include <gtest/gtest.h>

#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Log.h"
#include "engine/SettingsAssets.h"
#include "sdk/config/BundleData.h"
#include "sdk/config/KestruneCustomID.h"
#include "sdk/config/KestruneIDChecker.h"
#include "sdk/config/KestruneIDSettings.h"
#include "sdk/config/TokenInformation.h"
#include "sdk/config/TokenType.h"
#include "sdk/SdkProcess.h"
#include "support/LogCapture.h"
#include "support/TempResources.h"

namespace {

using IDCheckerInternalKestrune::BundleData;
using IDCheckerInternalKestrune::Json;
using IDCheckerInternalKestrune::KestruneIDSettings;
using IDCheckerInternalKestrune::TokenInformation;
using Kestrune::IDChecker::KestruneIDChecker;
using Kestrune::IDChecker::TokenType;
using KestruneSDK::KestruneCustomID;

// The asset file holding document as its configuration text.
std::string AssetWith(const std::string& document) {
  // The document goes in as a string, so dump escapes its quotes and the asset is parsed in two
  // steps: first the file, then the text inside. For the document {} the file is
  // {"JsonString":"{}","logging":true}.
  return Json{{"JsonString", document}, {"logging", true}}.dump();
}

class TokenStoreTest : public ::testing::Test {
 protected:
  // Ended and made again where a test loads the assets as a new process.
  void RestartSdkProcess() {
    // Only sdkProcess is remade; the directory in resources stays, so the new process reads the
    // files that a test wrote before the restart.
    sdkProcess.reset();
    sdkProcess.emplace();
  }
  std::optional<Kestrune::SdkProcess> sdkProcess{std::in_place};
  TempResources resources;
};

// An appstore entry first, two google_play entries, global params below.
constexpr const char* kDocument = R"({
  "params": {"amplitude": "global-amp", "kestrune_token": "global-kt", "admob_app_id": "global-admob",
             "tenjin": null, "appsflyer_key": "  af\t"},
  "platforms": [
    {"platform": "appstore", "params": {"amplitude": "ios-amp", "mopub_interstitial": "ios-unit"}},
    {"bundle": "  com.example.game ", "platform": " google_play ",
     "params": {"amplitude": "gp-amp", "kestrune_token": null, "mopub_interstitial": " \tunit-1\r\n",
                "app_version": 123, "Mopub_Rewarded": "capitals", "tenjin": null}},
    {"platform": "google_play", "params": {"mopub_rewarded": "second-entry", "admob_app_id": "second"}}
  ]
})";

TEST_F(TokenStoreTest, LooksTokensUpInThePlatformEntryThenTheGlobalParams) {
  resources.Write("KestruneIDSettings", AssetWith(kDocument));
  // The sources of a token use different values, so a wrong pick shows in the failure: ios-amp
  // would come from the appstore entry, second from the second google_play entry, global-amp from
  // the global params.
  const struct {
    const char* name;
    const char* expected;
    const char* why;
  } cases[] = {
      {"amplitude", "gp-amp", "the platform entry wins over the global params; the appstore entry is skipped"},
      {"AMPLITUDE", "gp-amp", "the requested name is lower-cased"},
      {"kestrune_token", "global-kt", "a null in the platform entry falls through to the global value"},
      {"tenjin", "", "null in both counts as absent"},
      {"mopub_interstitial", "unit-1", "surrounding spaces, tabs and line breaks go"},
      {"appsflyer_key", "af", "global values are trimmed too"},
      {"app_version", "123", "a number is taken as its text"},
      {"mopub_rewarded", "", "a key written with capitals is never found; the second google_play entry is unused"},
      {"admob_app_id", "global-admob", "the second google_play entry is unused"},
      {"vungle_app_id", "", "not configured"},
  };
  for (const auto& c : cases) EXPECT_EQ(KestruneIDChecker::GetTokenByName(c.name), c.expected) << c.name << ": " << c.why;

  // A type is looked up by its enumerator name in lower case: Kestrune_Token becomes
  // kestrune_token, is null in the platform entry and so gives the global value.
  EXPECT_EQ(KestruneIDChecker::GetTokenByType(TokenType::Amplitude), "gp-amp");
  EXPECT_EQ(KestruneIDChecker::GetTokenByType(TokenType::Mopub_interstitial), "unit-1");
  EXPECT_EQ(KestruneIDChecker::GetTokenByType(TokenType::Kestrune_Token), "global-kt");

  // The current entry is the first one for google_play, the second of three in the document, with
  // the spaces around its bundle and platform removed.
  const BundleData* entry = TokenInformation::GetBundleData();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Bundle, "com.example.game");
  EXPECT_EQ(entry->PlatformName, "google_play");
  EXPECT_EQ(entry->PlatformNameFull(), "GooglePlay");
  ASSERT_NE(TokenInformation::CurrentInstance, nullptr);
  EXPECT_EQ(TokenInformation::CurrentInstance->Data.size(), 3u);
  EXPECT_EQ(TokenInformation::CurrentInstance->JSON, kDocument);
}

TEST_F(TokenStoreTest, PlatformEntriesKeepTheirFieldsAndPlatform) {
  // Platform names lose surrounding spaces but, unlike token values, keep a tab, and case counts;
  // text that matches no known name is kept with the type Unknown. Tokens exist when params is an
  // object, even an empty one: {} gives an engaged optional, while [] and "x" give none. In the
  // last row the \t in the raw string is a JSON escape that parsing turns into the same tab as in
  // the expected name.
  const struct {
    const char* entry;
    BundleData::Platform platform;
    const char* bundle;
    const char* platformName;
    bool hasTokens;
  } cases[] = {
      {R"({"platform": " google_play ", "params": {}})", BundleData::Platform::GooglePlay, "", "google_play", true},
      {R"({"platform": "Google_Play", "params": {}})", BundleData::Platform::Unknown, "", "Google_Play", true},
      {R"({"platform": "appstore", "bundle": null, "params": {}})", BundleData::Platform::AppStore, "", "appstore", true},
      {R"({"platform": "amazon", "bundle": " a b ", "params": []})", BundleData::Platform::Amazon, "a b", "amazon", false},
      {R"({"platform": "\tgoogle_play", "params": "x"})", BundleData::Platform::Unknown, "", "\tgoogle_play", false},
  };
  for (const auto& c : cases) {
    const BundleData data(Json::parse(c.entry));
    EXPECT_EQ(data.PlatformType, c.platform) << c.entry;
    EXPECT_EQ(data.IsCurrentPlatform(), c.platform == BundleData::Platform::GooglePlay) << c.entry;
    EXPECT_EQ(data.Bundle, c.bundle) << c.entry;
    EXPECT_EQ(data.PlatformName, c.platformName) << c.entry;
    EXPECT_EQ(data.Tokens.has_value(), c.hasTokens) << c.entry;
  }
  EXPECT_EQ(BundleData::CurrentPlatform(), "google_play");
}

TEST_F(TokenStoreTest, NoEntryForThisPlatformLeavesOnlyTheGlobalParams) {
  resources.Write("KestruneIDSettings",
                  AssetWith(R"({"params": {"amplitude": "global"},
                                "platforms": [{"platform": "amazon", "params": {"amplitude": "amz", "unity": "u"}}]})"));
  EXPECT_EQ(KestruneIDChecker::GetTokenByName("amplitude"), "global");
  // The name unity is configured for amazon alone, so an empty answer shows that another
  // platform's entry is not used as a fallback.
  EXPECT_EQ(KestruneIDChecker::GetTokenByName("unity"), "");
  EXPECT_EQ(TokenInformation::GetBundleData(), nullptr);
}

TEST_F(TokenStoreTest, BadAssetsGiveAnErrorNamingTheAssetAndEmptyTokens) {
  // Several rows configure amplitude as "a", so the empty answers below show that one fault
  // discards the whole configuration, valid global params included. Entries are counted from 1 in
  // the messages: the second element, without params, is reported as entry 2 although the amazon
  // entry before it is valid.
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: no asset file
    const char* errorPart;
  } cases[] = {
      {"missing", std::nullopt, "KestruneIDSettings is missing"},
      {"empty file", "", "KestruneIDSettings is not JSON"},
      {"file not JSON", "{\"JsonString\": ", "KestruneIDSettings is not JSON"},
      {"file not an object", "[1, 2]", "KestruneIDSettings is not a JSON object"},
      {"no text", R"({"JsonString": "", "logging": true})", "KestruneIDSettings holds no configuration text"},
      {"no JsonString", R"({"logging": false})", "KestruneIDSettings holds no configuration text"},
      {"text not JSON", AssetWith("{\"platforms\": [}"), "KestruneIDSettings: the configuration text is not JSON"},
      {"text not an object", AssetWith("[{\"platforms\": []}]"), "not a JSON object"},
      {"no platforms", AssetWith(R"({"params": {"amplitude": "a"}})"), "no \"platforms\" array"},
      {"platforms not an array", AssetWith(R"({"params": {"amplitude": "a"}, "platforms": {}})"), "no \"platforms\" array"},
      {"error", AssetWith(R"({"error": "unknown bundle", "params": {"amplitude": "a"},
                              "platforms": [{"platform": "google_play", "params": {"amplitude": "a"}}]})"),
       "carries \"error\": \"unknown bundle\""},
      {"entry not an object", AssetWith(R"({"params": {"amplitude": "a"}, "platforms": [7]})"),
       "platform entry 1 is not a JSON object"},
      {"entry without params",
       AssetWith(R"({"params": {"amplitude": "a"}, "platforms": [{"platform": "amazon", "params": {}},
                                                                  {"platform": "google_play"}]})"),
       "platform entry 2 has no \"params\""},
      {"entry without platform", AssetWith(R"({"params": {"amplitude": "a"}, "platforms": [{"params": {}}]})"),
       "platform entry 1 has no \"platform\""},
      {"logging not a boolean", R"({"JsonString": "{}", "logging": "yes"})", "\"logging\" that is not true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the rows independent, so that a row without a file does not read the file of an
    // earlier row; remove returns false, without an error, when there is nothing to delete.
    std::filesystem::remove(resources.Dir() / "KestruneIDSettings.json");
    if (c.file) resources.Write("KestruneIDSettings", *c.file);
    // Drops the loaded tokens together with the held settings, so the next lookup reads the new
    // file. Without it the settings held since the first row would be parsed again in the later
    // rows.
    KestruneIDChecker::ResetLocalTokenStorage();
    LogCapture errors(engine::LogType::Error);
    EXPECT_EQ(KestruneIDChecker::GetTokenByName("amplitude"), "");
    EXPECT_EQ(KestruneIDChecker::GetTokenByType(TokenType::Amplitude), "");
    EXPECT_EQ(TokenInformation::GetBundleData(), nullptr);
    EXPECT_EQ(TokenInformation::CurrentInstance, nullptr);
    // Looks for a part in any line and does not count the lines, since each failed lookup leaves
    // nothing loaded and the next one tries again.
    EXPECT_TRUE(errors.AnyContains(c.errorPart)) << "error lines: " << ::testing::PrintToString(errors.Lines());
  }
}

TEST_F(TokenStoreTest, AMissingAssetGivesAnEmptyInstanceAndTheDeserializeError) {
  LogCapture lines;
  // The first use of the settings with no file makes an empty instance in memory, with logging on.
  EXPECT_EQ(KestruneIDSettings::Instance().JsonString, "");
  EXPECT_TRUE(KestruneIDSettings::Logging());
  EXPECT_TRUE(lines.Has(engine::LogType::Info, "KestruneIDSettings CreateNewInstance"));
  EXPECT_EQ(KestruneIDChecker::GetTokenByName("amplitude"), "");
  EXPECT_TRUE(lines.Has(engine::LogType::Error, "Local Token values could not be deserialized. Ad values can't be initialized"));
  EXPECT_FALSE(std::filesystem::exists(resources.Dir() / "KestruneIDSettings.json")) << "the empty instance is never saved";
}

TEST_F(TokenStoreTest, LoadsOnceLoadedAndRetriesWhileNothingLoaded) {
  // Valid JSON, but its error field makes the configuration refused, so nothing counts as loaded
  // after the lookup.
  resources.Write("KestruneIDSettings", AssetWith(R"({"error": "none yet"})"));
  EXPECT_EQ(KestruneIDChecker::GetTokenByName("amplitude"), "");
  // Nothing loaded: the next lookup parses the held text again.
  KestruneIDSettings::Instance().SetJSON(R"({"platforms": [{"platform": "google_play", "params": {"amplitude": "one"}}]})");
  EXPECT_EQ(KestruneIDChecker::GetTokenByName("amplitude"), "one");
  // Loaded: later changes of the text do not reach the lookups.
  KestruneIDSettings::Instance().SetJSON(R"({"platforms": [{"platform": "google_play", "params": {"amplitude": "two"}}]})");
  // Taking up another configuration needs ResetLocalTokenStorage first, which makes the next
  // lookup load again.
  EXPECT_EQ(KestruneIDChecker::GetTokenByName("amplitude"), "one");
}

TEST_F(TokenStoreTest, ParsingStoresTheTextIntoTheSettingsWithoutLoggingIt) {
  LogCapture lines;
  const std::string document = R"({"error": "secret-looking-text"})";
  // The error field makes the parse fail, yet the text has been stored by then, so a null result
  // does not mean that the settings are unchanged.
  EXPECT_EQ(TokenInformation::ParseJSON(document), nullptr);
  EXPECT_EQ(KestruneIDSettings::Instance().JsonString, document);
  EXPECT_TRUE(lines.Has(engine::LogType::Info, "TokenInformation ParseJSON"));
  EXPECT_TRUE(lines.Has(engine::LogType::Info, "KestruneIDSettings SetJSON: "));
  EXPECT_FALSE(lines.AnyContains("secret-looking-text"));
  EXPECT_EQ(TokenInformation::CurrentInstance, nullptr) << "parsing does not make the current configuration";
}

TEST_F(TokenStoreTest, SavedSettingsLoadBackWithTheDocumentEmbedded) {
  const struct {
    const char* text;
    bool embedded;
  } cases[] = {{kDocument, true}, {"not json at all", false}, {"", false}};
  for (const auto& c : cases) {
    KestruneIDSettings settings;
    settings.JsonString = c.text;
    // Settings made without a file have logging on, so reading false back proves that the value
    // came from the file.
    settings.logging = false;
    const engine::Status saved = settings.Save();
    ASSERT_TRUE(saved) << saved.Error();
    const Json file = Json::parse(resources.Read("KestruneIDSettings"));
    // Text that is a JSON object is saved as a nested object; other text, the empty one included,
    // stays a string, so that it comes back unchanged.
    EXPECT_EQ(file["JsonString"].is_object(), c.embedded) << c.text;
    KestruneIDSettings::ResetInstance();
    const KestruneIDSettings& loaded = KestruneIDSettings::Instance();
    if (c.embedded) {
      // The embedded document passes through a parse and a dump, which loses the original line
      // breaks and spacing, so it is compared by value; text stored as a string is compared to the
      // letter.
      EXPECT_EQ(Json::parse(loaded.JsonString), Json::parse(c.text));
    } else {
      EXPECT_EQ(loaded.JsonString, c.text);
    }
    EXPECT_FALSE(loaded.logging);
  }
}

// A text that is not UTF-8 is not saved, rather than saved with its bad
// bytes replaced: the asset holds the document as it came, or the old one.
TEST_F(TokenStoreTest, SettingsThatAreNotUtf8AreNotSaved) {
  KestruneIDSettings settings;
  settings.JsonString = kDocument;
  ASSERT_TRUE(settings.Save());
  const std::string before = resources.Read("KestruneIDSettings");
  settings.JsonString = "token \xff\xfe";
  const engine::Status saved = settings.Save();
  EXPECT_FALSE(saved);
  EXPECT_NE(saved.Error().find("is not UTF-8"), std::string::npos) << saved.Error();
  EXPECT_EQ(resources.Read("KestruneIDSettings"), before);
}

TEST(TokenType, NamesAreTheEnumeratorNamesInLowerCase) {
  const struct {
    TokenType type;
    const char* name;
    const char* lower;
  } cases[] = {
      {TokenType::Amplitude, "Amplitude", "amplitude"},
      {TokenType::Kochava_appGUID_iOS, "Kochava_appGUID_iOS", "kochava_appguid_ios"},
      {TokenType::Kestrune_Token, "Kestrune_Token", "kestrune_token"},
      {TokenType::Admob_app_id, "Admob_app_id", "admob_app_id"},
      {TokenType::Mopub_interstitial, "Mopub_interstitial", "mopub_interstitial"},
      {TokenType::Mopub_rewarded, "Mopub_rewarded", "mopub_rewarded"},
      {TokenType::Amplitude_platform, "Amplitude_platform", "amplitude_platform"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Kestrune::IDChecker::TokenTypeName(c.type), c.name);
    EXPECT_EQ(Kestrune::IDChecker::TokenName(c.type), c.lower);
  }
  // Ties the count to the last enumerator: a type added after Amplitude_platform must be reflected
  // here and in kTokenTypeCount.
  EXPECT_EQ(static_cast<int>(TokenType::Amplitude_platform), Kestrune::IDChecker::kTokenTypeCount - 1);
  // The first value past the end and the last one before the start: both give an empty name
  // instead of failing.
  EXPECT_EQ(Kestrune::IDChecker::TokenName(static_cast<TokenType>(Kestrune::IDChecker::kTokenTypeCount)), "");
  EXPECT_EQ(Kestrune::IDChecker::TokenName(static_cast<TokenType>(-1)), "");
}

TEST(KestruneIDCheckerPaths, StoragePathsFollowTheSettingsAsset) {
  EXPECT_EQ(KestruneIDChecker::LocalTokenStoragePath(), "Resources/KestruneIDSettings");
  // The full path puts Resources/ before the local path and .asset after it, hence the repeated
  // directory.
  EXPECT_EQ(KestruneIDChecker::LocalTokenStorageFullPath(), "Resources/Resources/KestruneIDSettings.asset");
}

TEST_F(TokenStoreTest, ShippedAssetHasTheTokensTheDesktopBuildUses) {
  // Replaces the fixture's temporary directory before the first lookup, since settings once loaded
  // are kept.
  engine::SetResourcesDirectory(std::filesystem::path(CUBEFLOW_SOURCE_DIR) / "resources");
  LogCapture errors(engine::LogType::Error);
  for (TokenType type : {TokenType::Mopub_interstitial, TokenType::Mopub_rewarded, TokenType::Amplitude,
                         TokenType::Kestrune_Token, TokenType::Admob_app_id}) {
    EXPECT_FALSE(KestruneIDChecker::GetTokenByType(type).empty()) << Kestrune::IDChecker::TokenTypeName(type);
  }
  EXPECT_EQ(errors.Count(), 0u);

  EXPECT_FALSE(KestruneCustomID::Instance().kochavaKey().empty());
  EXPECT_FALSE(KestruneCustomID::Instance().TenjinKey().empty());
}

TEST_F(TokenStoreTest, CustomIdsAnswerFromTheTableBuiltOnFirstUse) {
  // Here the ids sit in a nested object, not in a text, and keys are matched with their case: the
  // entry kochava with "x" does not displace Kochava. Null, empty and absent ids read as an empty
  // string, and the number 42 as its digits.
  resources.Write("KestruneCustomID",
                  R"({"JsonString": {"Kochava": "ko", "Facebook": null, "AppsFlyer": "", "Tenjin": 42, "kochava": "x"}})");
  KestruneCustomID& ids = KestruneCustomID::Instance();
  EXPECT_EQ(ids.kochavaKey(), "ko");
  EXPECT_EQ(ids.facebookKey(), "");
  EXPECT_EQ(ids.appsFlyerKey(), "");
  EXPECT_EQ(ids.TenjinKey(), "42");
  EXPECT_EQ(ids.KochavaEditorKey(), "");

  ids.SetJSON(R"({"Kochava": "changed"})");
  EXPECT_EQ(ids.kochavaKey(), "ko") << "the table built before stays until the asset loads again";

  const struct {
    const char* file;
  } notObjects[] = {{R"({"JsonString": "[1]"})"}, {R"({"JsonString": "not json"})"}, {R"({"JsonString": ""})"}, {"[]"}};
  for (const auto& c : notObjects) {
    resources.Write("KestruneCustomID", c.file);
    // The restart must follow the write: the old instance would keep answering ko from its built
    // table, and the new one loads the asset on first use.
    RestartSdkProcess();
    EXPECT_EQ(KestruneCustomID::Instance().kochavaKey(), "") << c.file;
    EXPECT_TRUE(KestruneCustomID::Instance().GetJSONDict().empty()) << c.file;
  }
}

}  // namespace
