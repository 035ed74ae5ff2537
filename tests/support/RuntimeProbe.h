#pragma once
// The runtime tests' probe component, which writes every lifecycle call into
// a journal, and their fixture: a headless harness and its runtime.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Harness.h"
#include "engine/Runtime.h"

namespace runtime_test {

using namespace engine;

using Journal = std::shared_ptr<std::vector<std::string>>;

// Writes every lifecycle call into a journal.
class Probe : public Clonable<Probe> {
 public:
  Journal journal = std::make_shared<std::vector<std::string>>();
  std::string tag = "probe";
  int setting = 0;
  int awakeSawSetting = -1;
  int updates = 0;
  std::function<void(Probe&)> onUpdate;
  std::function<void(Probe&)> onDestroy;

  void Awake() override {
    awakeSawSetting = setting;
    Note("Awake");
  }
  void OnEnable() override { Note("OnEnable"); }
  void OnDisable() override { Note("OnDisable"); }
  void Update() override {
    ++updates;
    Note("Update");
    if (onUpdate) onUpdate(*this);
  }
  void OnGUI() override { Note("OnGUI"); }
  void OnDestroy() override {
    Note("OnDestroy");
    if (onDestroy) onDestroy(*this);
  }
  void Note(const std::string& what) { journal->push_back(tag + "." + what); }
  void Register(const std::string& name, std::function<void()> operation) {
    RegisterInvokable(name, std::move(operation));
  }
};

inline std::vector<std::string> Only(const Journal& journal, const std::string& suffix) {
  std::vector<std::string> out;
  for (const auto& line : *journal) {
    if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

class RuntimeTest : public ::testing::Test {
 protected:
  Harness h;
  Runtime& rt = h.runtime();
  long long Frame() const { return h.Time().frameCount; }
};

// Destroy at the end of the frame, or at once.
enum class DestroyWay { Deferred, AtOnce };

}  // namespace runtime_test
