#include "planning/draw_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "planning/mt19937.h"

namespace tidewell::planning {
namespace {

// Every path this processor runs, the portable one included.
class OnEachPath : public ::testing::TestWithParam<DrawPath> {};

std::string name_of(const ::testing::TestParamInfo<DrawPath>& info) {
  return std::string(path_name(info.param));
}

Mt19937 seeded(std::uint32_t seed) {
  Mt19937 g;
  const std::uint32_t key[] = {seed};
  g.seed_by_array(key);
  return g;
}

// The reference: randint(0, 36) one draw at a time, as the interpreter makes it.
std::vector<bool> reference_wins(Mt19937& g, std::size_t n) {
  std::vector<bool> wins;
  for (std::size_t i = 0; i < n; ++i) {
    const int r = randint_0_36(g);
    wins.push_back(r >= 1 && r <= 13);
  }
  return wins;
}

std::vector<bool> block_wins(BlockWins& stream, std::size_t n) {
  std::vector<bool> wins;
  while (wins.size() < n) {
    if (stream.next == stream.end) stream.refill();
    wins.push_back((stream.bits[stream.next >> 6] >> (stream.next & 63)) & 1);
    ++stream.next;
  }
  return wins;
}

// Columns: seed, draws already made before the stream starts (any index 0 to 624), draws
// taken from the stream (across several twists, ending inside a block or at its end).
struct StreamCase {
  std::uint32_t seed;
  std::size_t before;
  std::size_t draws;
};

TEST_P(OnEachPath, SameWinsAndSameStateAsOneDrawAtATime) {
  const StreamCase cases[] = {
      {1, 0, 1},     {2, 0, 5000},   {3, 1, 361},  {4, 100, 2000},
      {5, 623, 700}, {6, 624, 3000}, {7, 333, 1}, {8, 360, 10'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << ", before " << c.before);
    Mt19937 reference = seeded(c.seed), mine = seeded(c.seed);
    // Bring both to a state whose index is `before` (a state the interpreter can hold).
    for (std::size_t i = 0; i < 624 + c.before; ++i) reference.next(), mine.next();
    if (c.before == 0) reference.set_index(0), mine.set_index(0);  // as setstate can leave it
    ASSERT_EQ(mine.index(), c.before);

    BlockWins stream(GetParam());
    stream.attach(mine.words().data(), mine.index());
    EXPECT_EQ(block_wins(stream, c.draws), reference_wins(reference, c.draws));
    EXPECT_EQ(stream.index(), reference.index());
    EXPECT_EQ(mine.words(), reference.words());
  }
}

TEST_P(OnEachPath, TheRestOfTheWordsWithoutADrawIsSkippedAsTheInterpreterSkipsIt) {
  // Words 616 to 623 give 37 or more, so the next draw comes after a twist; as does, in a
  // second state, every word after index 600.
  for (std::size_t from : {616u, 600u}) {
    SCOPED_TRACE(from);
    Mt19937 reference = seeded(99);
    for (int i = 0; i < 624; ++i) reference.next();
    std::mt19937 pick(from);
    for (std::size_t j = from; j < 624; ++j) {
      Mt19937 probe;
      do {
        probe.words()[0] = static_cast<std::uint32_t>(pick());
        probe.set_index(0);
      } while ((Mt19937(probe).next() >> 26) < 37);
      reference.words()[j] = probe.words()[0];
    }
    reference.set_index(from);
    Mt19937 mine = reference;

    BlockWins stream(GetParam());
    stream.attach(mine.words().data(), mine.index());
    EXPECT_EQ(block_wins(stream, 50), reference_wins(reference, 50));
    EXPECT_EQ(stream.index(), reference.index());
    EXPECT_EQ(mine.words(), reference.words());
  }
}

TEST_P(OnEachPath, NoBlockIsMadeUntilADrawIsNeeded) {
  Mt19937 g = seeded(5);
  for (int i = 0; i < 624; ++i) g.next();  // used up: the next draw twists
  const auto before = g.words();
  BlockWins stream(GetParam());
  stream.attach(g.words().data(), g.index());
  EXPECT_EQ(stream.index(), 624u);
  EXPECT_EQ(g.words(), before);
}

INSTANTIATE_TEST_SUITE_P(DrawBlocks, OnEachPath, ::testing::ValuesIn(available_paths()), name_of);

TEST(DrawPaths, NamesAndAvailability) {
  const auto paths = available_paths();
  EXPECT_EQ(paths.front(), DrawPath::portable);
  EXPECT_EQ(best_path(), paths.back());
  for (DrawPath p : {DrawPath::portable, DrawPath::sse2, DrawPath::avx2, DrawPath::avx2_pext})
    EXPECT_EQ(path_named(path_name(p)), p);
  EXPECT_FALSE(path_named("avx512").has_value());
}

}  // namespace
}  // namespace tidewell::planning
