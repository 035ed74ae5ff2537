/*
 * Times single writes to the key-value store, one benchmark for an integer and one for a string.
 * Each opens a store in its own temporary directory, skips if it is not on disk, then overwrites
 * one key on every iteration and reads it back once after the loop.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/KeyValueStore.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A store in a fresh temporary directory, removed afterwards.
class DiskStore {
 public:
  DiskStore() { store_.emplace(dir_.path()); }
  // Closes the store before dir_ removes the directory under it.
  ~DiskStore() { store_.reset(); }
  engine::KeyValueStore& Store() { return *store_; }

 private:
  TempDir dir_{"cubeflow-kv-bench"};
  std::optional<engine::KeyValueStore> store_;
};

void BM_KeyValueStoreSetInt(benchmark::State& state) {
  DiskStore disk;
  if (!disk.Store().IsPersistent()) {
    state.SkipWithError("store is not on disk");
    return;
  }
  int value = 0;
  for (auto _ : state) disk.Store().SetInt("userAge", ++value);
  benchmark::DoNotOptimize(disk.Store().GetInt("userAge"));
}
BENCHMARK(BM_KeyValueStoreSetInt);

void BM_KeyValueStoreSetString(benchmark::State& state) {
  DiskStore disk;
  if (!disk.Store().IsPersistent()) {
    state.SkipWithError("store is not on disk");
    return;
  }
  std::string value = "5248000000000000000";
  for (auto _ : state) {
    // Steps the last digit, 9 wrapping to 0, so each write differs from the one before at the same
    // length.
    value.back() = static_cast<char>('0' + (value.back() - '0' + 1) % 10);
    disk.Store().SetString("showads", value);
  }
  benchmark::DoNotOptimize(disk.Store().GetString("showads"));
}
BENCHMARK(BM_KeyValueStoreSetString);

}  // namespace
