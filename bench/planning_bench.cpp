// The C++ simulation loop per spin, next to the generator's own cost of one
// randint(0, 36) draw: the loop's work beyond the draw (stake, payout, tests) should stay
// below the draw itself.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "planning/mt19937.h"
#include "planning/simulator.h"

namespace tidewell::planning {
namespace {

Mt19937 seeded() {
  Mt19937 g;
  const std::uint32_t key[] = {20240601};
  g.seed_by_array(key);
  return g;
}

void BM_Randint(benchmark::State& state) {
  Mt19937 g = seeded();
  for (auto _ : state) benchmark::DoNotOptimize(randint_0_36(g));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Randint);

// Whole runs of the benchmark's main case; items are spins.
void BM_SimulatorSpin(benchmark::State& state) {
  Mt19937 g = seeded();
  Draws draws;
  draws.generator = &g;
  Pacer pacer;
  Simulation sim({0.1, 1000, 500, 1000});
  for (auto _ : state) benchmark::DoNotOptimize(sim.run(draws, pacer));
  state.SetItemsProcessed(static_cast<std::int64_t>(sim.spins()));
}
BENCHMARK(BM_SimulatorSpin);

}  // namespace
}  // namespace tidewell::planning

BENCHMARK_MAIN();
