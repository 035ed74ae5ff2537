// What a session pays for the SDK's process state: making it fresh and
// ending it, as every simulated player does.
#include <benchmark/benchmark.h>

#include "sdk/SdkProcess.h"

namespace {

void BM_SdkProcessMadeAndEnded(benchmark::State& state) {
  for (auto _ : state) {
    const Kestrune::SdkProcess process;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SdkProcessMadeAndEnded);

}  // namespace
