// Settings assets loaded by name from the resources folder, and the start-up
// hooks that run once before the first scene.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Log.h"
#include "engine/SettingsAssets.h"
#include "engine/StartupHooks.h"

namespace {

namespace fs = std::filesystem;
// Each test gets a fresh folder. The resources directory belongs to the engine rather than the
// fixture, so whatever SetUp sets stays in force until TearDown clears it.
class SettingsAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // reuse the same path, which is why the folder is wiped before use as well as after.
    root_ = fs::path(::testing::TempDir()) / ("settings_assets_" + std::to_string(getpid()));
    fs::remove_all(root_);
    resources_ = root_ / "resources";
    fs::create_directories(resources_ / "sub");
    engine::SetResourcesDirectory(resources_);
  }
  void TearDown() override {
    engine::SetResourcesDirectory({});
    fs::remove_all(root_);
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before any loader opens it. An existing file is truncated.
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  fs::path root_;
  fs::path resources_;
};

TEST_F(SettingsAssetsTest, LoadsAnAssetByName) {
  // The value of JsonString is itself JSON, escaped. Parsing the asset removes one level of
  // escaping and leaves a string, not a nested object.
  const std::string text = R"({"JsonString":"{\"platforms\":[]}","logging":true})";
  Write(resources_ / "KestruneIDSettings.json", text);
  EXPECT_EQ(engine::LoadSettingsAssetText("KestruneIDSettings"), text);
  const auto asset = engine::LoadSettingsAsset("KestruneIDSettings");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ((*asset)["JsonString"], "{\"platforms\":[]}");
  EXPECT_EQ((*asset)["logging"], true);
}

TEST_F(SettingsAssetsTest, MissingOrUnreadableAssetsReadAsMissing) {
  LogCapture errors(engine::LogType::Error);
  EXPECT_FALSE(engine::LoadSettingsAsset("KestruneIDSettings").has_value());
  EXPECT_FALSE(engine::LoadSettingsAssetText("KestruneIDSettings").has_value());
  EXPECT_EQ(errors.Count(), 0u) << "a missing asset is not an error";

  // A directory with the asset's file name makes the path exist without being a readable file.
  fs::create_directories(resources_ / "Folder.json");
  EXPECT_FALSE(engine::LoadSettingsAsset("Folder").has_value());

  // The JSON stops after the colon, so parsing fails, yet the text loader still returns the raw
  // bytes because it does not parse them.
  Write(resources_ / "Broken.json", "{\"a\": ");
  EXPECT_FALSE(engine::LoadSettingsAsset("Broken").has_value());
  EXPECT_EQ(engine::LoadSettingsAssetText("Broken"), "{\"a\": ");
  // A folder, like a device or a FIFO, is not read, and that is said.
  EXPECT_EQ(errors.Count(), 2u);
  EXPECT_TRUE(errors.AnyContains("Folder.json is not a regular file"));
}

// A text setting of an asset the publisher wrote wrongly is said, not read
// silently as unset; an unset one is not an error.
TEST_F(SettingsAssetsTest, TextSettingsOfTheWrongShapeAreSaid) {
  const struct {
    const char* text;
    const char* value;
    const char* error;  // "" for none
  } cases[] = {
      {R"({"endpoint": "http://a"})", "http://a", ""},
      {R"({"other": "x"})", "", ""},
      {R"({"endpoint": null})", "", ""},
      {R"(["endpoint", "http://a"])", "", "Settings asset Shape is not a JSON object"},
      {R"({"endpoint": 8766})", "", "Settings asset Shape: \"endpoint\" is not text"},
      {R"({"endpoint": {"url": "http://a"}})", "", "Settings asset Shape: \"endpoint\" is not text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case overwrites the same file, so a result remembered by name from an earlier case
    // would fail the next one.
    Write(resources_ / "Shape.json", c.text);
    // A new capture for each case keeps one case's errors out of the next one's count.
    LogCapture errors(engine::LogType::Error);
    EXPECT_EQ(engine::SettingsAssetText("Shape", "endpoint"), c.value);
    if (*c.error) {
      EXPECT_TRUE(errors.AnyContains(c.error));
    } else {
      EXPECT_EQ(errors.Count(), 0u);
    }
  }
}

TEST_F(SettingsAssetsTest, NamesThatLeaveTheFolderAreRefused) {
  // Files a bad name could reach.
  Write(root_ / "secret.json", "{}");
  Write(resources_ / "sub" / "inner.json", "{}");
  Write(resources_ / ".hidden.json", "{}");
  // The explicit length 7 keeps the NUL and the x after it. Without it the string would end at the
  // NUL and become "inner", an ordinary name.
  const std::vector<std::string> names = {"../secret", "sub/inner", "sub\\inner", "/etc/passwd", "..", ".", "", ".hidden",
                                 "..%2fsecret", "a\nb", std::string("inner\0x", 7), "KestruneIDSettings.json/.."};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(engine::IsValidAssetName(name));
    // Some of these names point at files written above: "../secret" would reach root_/secret.json,
    // so an empty result there means refusal, not absence.
    EXPECT_FALSE(engine::LoadSettingsAsset(name).has_value());
  }
  EXPECT_TRUE(engine::IsValidAssetName("KestruneIDSettings"));
  // Dots are accepted inside a name, though ".hidden" with a leading one is refused.
  EXPECT_TRUE(engine::IsValidAssetName("demand.v2-test_1"));
}

TEST(SettingsAssetsFolder, DefaultsToResourcesBesideTheExecutable) {
  engine::SetResourcesDirectory({});
  // On Linux this link names the running binary, so the expected folder does not depend on the
  // working directory.
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(engine::ResourcesDirectory(), executable.parent_path() / "resources");
  engine::SetResourcesDirectory("/opt/elsewhere");
  EXPECT_EQ(engine::ResourcesDirectory(), fs::path("/opt/elsewhere"));
  // No fixture cleans up here, so the override is cleared by hand for tests that run later in the
  // process.
  engine::SetResourcesDirectory({});
}

TEST(StartupHooks, EachHookRunsOnceInOrder) {
  engine::StartupHooks hooks;
  std::vector<std::string> ran;
  hooks.Add("first", [&] { ran.push_back("first"); });
  // The exception must stay inside Run: it is logged once and the hooks after it still run.
  hooks.Add("failing", [&] {
    ran.push_back("failing");
    throw std::runtime_error("no network");
  });
  hooks.Add("adds", [&] {
    ran.push_back("adds");
    // This registers a hook while Run is under way. It joins the end of the queue, so "added" runs
    // after "last" but within the same Run.
    hooks.Add("added", [&] { ran.push_back("added"); });
  });
  hooks.Add("last", [&] { ran.push_back("last"); });
  // Four, not five: "added" is registered only once "adds" has run.
  EXPECT_EQ(hooks.Waiting(), 4u);

  LogCapture exceptions(engine::LogType::Exception);
  hooks.Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "failing", "adds", "last", "added"}));
  EXPECT_EQ(exceptions.Count(), 1u);
  EXPECT_EQ(hooks.Waiting(), 0u);

  hooks.Run();
  EXPECT_EQ(ran.size(), 5u) << "a hook ran twice";
}

}  // namespace
