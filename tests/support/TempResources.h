/*
 * Gives a test a private directory of JSON assets. The constructor creates it and points the
 * engine at it, Write and Read reach files in it by asset name without the extension, and the
 * destructor undoes both steps.
 */
#pragma once
// A fresh resources folder for one test, installed as the engine's resources
// directory while it exists.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/SettingsAssets.h"

class TempResources {
 public:
  TempResources() {
    static std::atomic<int> next{0};
    // The process id keeps test programs running side by side apart, the counter keeps objects
    // within one process apart.
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("cubeflow_resources_" + std::to_string(::getpid()) + "_" + std::to_string(next++));
    // Process ids get reused, so a folder left by an earlier run may carry this name.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    engine::SetResourcesDirectory(root_);
  }
  ~TempResources() {
    // Clears the setting instead of restoring the previous one, so two of these must not overlap
    // in time.
    engine::SetResourcesDirectory({});
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, error);
  }
  TempResources(const TempResources&) = delete;
  TempResources& operator=(const TempResources&) = delete;

  const std::filesystem::path& Dir() const { return root_; }
  void Write(const std::string& asset, const std::string& text) const {
    std::ofstream(root_ / (asset + ".json"), std::ios::binary) << text;
  }
  std::string Read(const std::string& asset) const {
    std::ifstream in(root_ / (asset + ".json"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path root_;
};
