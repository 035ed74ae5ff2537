#pragma once
// Writes one JSON object per line for every observable event of a run.
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/GameObserver.h"
#include "engine/RepeatedFailure.h"
#include "engine/Result.h"
#include "engine/Subscription.h"

class TraceWriter : public GameObserver {
 public:
  // An empty path writes nothing.
  TraceWriter(engine::Runtime& runtime, const std::string& path);
  // Whether path can be written (an empty path always can), and why not.
  // Opening creates the file, as the run would.
  static engine::Status CheckWritable(const std::string& path);
  bool ok() const { return ok_; }
  // Writes out what is buffered and closes the file, reporting a failure
  // (and how many events were not written) on the log. Answers whether the
  // whole trace was written.
  [[nodiscard]] bool Finish();
  const std::string& error() const { return error_; }
  // Adds an event with the current game time.
  void Write(const std::string& event, nlohmann::ordered_json fields = nlohmann::ordered_json::object());

 protected:
  void Attach(GameController& controller) override;
  void SceneLoaded(int index) override;

 private:
  // Stops the trace at a failed write, at the end of its last whole line.
  void Failed();

  std::string path_;
  std::ofstream out_;
  bool enabled_ = false;
  bool ok_ = true;
  engine::Subscription analytics_;
  engine::Subscription sdk_;
  std::string error_;
  // Events not written once writing failed.
  engine::RepeatedFailure failures_{"writing the trace failed"};
};
