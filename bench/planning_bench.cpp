// The C++ simulation loop per spin, next to the cost of one draw: the generator's
// randint(0, 36) one at a time, and the batched draws a block at a time (per accepted
// draw), on each kernel path this processor runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "planning/draw_blocks.h"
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

// Blocks made one after another; items are draws.
void BM_BatchedDraw(benchmark::State& state, DrawPath path) {
  Mt19937 g = seeded();
  DrawBlocks blocks(path);
  blocks.attach(g.words().data(), g.index());
  std::int64_t draws = 0;
  for (auto _ : state) {
    blocks.next_block();
    benchmark::DoNotOptimize(blocks.wins()[0]);
    draws += blocks.count();
  }
  state.SetItemsProcessed(draws);
}

// Whole runs of the benchmark's main case over the batched draws; items are spins.
void BM_SimulatorSpin(benchmark::State& state, DrawPath path) {
  Mt19937 g = seeded();
  BlockWins wins(path);
  wins.attach(g.words().data(), g.index());
  Simulation sim({0.1, 1000, 500, 1000});
  for (auto _ : state) benchmark::DoNotOptimize(sim.run(wins));
  state.SetItemsProcessed(static_cast<std::int64_t>(sim.spins()));
}

}  // namespace
}  // namespace tidewell::planning

int main(int argc, char** argv) {
  using namespace tidewell::planning;
  for (DrawPath path : available_paths()) {
    const std::string name(path_name(path));
    benchmark::RegisterBenchmark(("BM_BatchedDraw/" + name).c_str(), BM_BatchedDraw, path);
    benchmark::RegisterBenchmark(("BM_SimulatorSpin/" + name).c_str(), BM_SimulatorSpin, path);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
