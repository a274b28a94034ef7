/*
 * Pins seeding, twisting, tempering and the rejection in randint_0_36 to fixed outputs for two
 * seeds.
 */
#include "planning/mt19937.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tidewell::planning {
namespace {

// Outputs as the interpreter gives them: random.Random(12345).getrandbits(32), and
// random.Random(2024).randint(0, 36).
TEST(Mt19937, MatchesTheInterpreterAfterSeeding) {
  Mt19937 g;
  const std::uint32_t key[] = {12345};
  g.seed_by_array(key);
  EXPECT_EQ(g.next(), 1789368711u);
  EXPECT_EQ(g.next(), 3146859322u);
  EXPECT_EQ(g.next(), 43676229u);
  EXPECT_EQ(g.next(), 3522623596u);
  // With the 4 draws above, 2004 are made; twists came at draws 1, 625, 1249 and 1873, so the last
  // check reads word 131 of the fourth block.
  for (int i = 0; i < 2000; ++i) g.next();  // across three twists
  EXPECT_EQ(g.next(), 4179894712u);
}

TEST(Mt19937, RandintRejectsSixBitValuesAbove36) {
  Mt19937 g;
  const std::uint32_t key[] = {2024};
  g.seed_by_array(key);
  const std::vector<int> expected = {30, 11, 19, 12, 26, 16, 34, 15, 31, 22, 26, 33,
                                     13, 19, 34, 21, 33, 4,  13, 29, 9,  34, 13, 26};
  std::vector<int> drawn;
  // A call may use several outputs, so one wrong rejection would shift the later values too.
  for (std::size_t i = 0; i < expected.size(); ++i) drawn.push_back(randint_0_36(g));
  EXPECT_EQ(drawn, expected);
}

}  // namespace
}  // namespace tidewell::planning
