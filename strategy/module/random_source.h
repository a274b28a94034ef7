// The draws of simulated runs, taken from the interpreter's process-wide generator exactly
// as `random.randint(0, 36)` on the bound `random` would take them (binding).
//
// While the bound `random` is the standard module and its randint is still the standard
// generator's own method, the draws need not go through the interpreter: the batched
// draws (planning/draw_blocks.h) run on the generator's own state words, read and twisted
// in place, and only its index is written back. That reading relies on the layout of the
// `_random.Random` object, which is no public API: it is checked against getstate() at
// import, and where the check fails, the first few draws read 6 bits at a time from the
// C generator and a longer stretch runs a copy of its state (one getstate, one setstate).
// Otherwise every draw calls the bound randint, so a replaced module or function (a
// scripted sequence, say) is honoured.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "module/namespace.h"
#include "planning/draw_blocks.h"
#include "planning/mt19937.h"
#include "planning/simulator.h"

namespace tidewell::planning {

namespace py = pybind11;

// The standard `random` as it was when the module was imported: the functions a
// randint(0, 36) call runs through and the C generator's own methods. Draws go around the
// interpreter only while these are still the ones in place. Kept in the module's state.
struct StandardRandom {
  py::object module, cls, randint, randrange, randbelow;
  py::object c_cls, getrandbits, getstate, setstate;
  py::object six;
  bool usable = false;    // false when `random` was already altered at import
  bool in_place = false;  // the generator's state words may be read and written in place
                          // (off with TIDEWELL_PLANNING_STATE=copy, for tests)

  static std::unique_ptr<const StandardRandom> capture();

  // The standard generator instance that `random.randint`, as `random` is bound in `ns`
  // now, draws from; null when the call would be anything else.
  py::object generator_behind(const Namespace& ns) const;

  // Visits each object held, for the collector (module_state::traverse).
  int traverse(visitproc visit, void* arg) const;
};

// One word of a generator state as getstate() gives it: the int as a 32-bit word, or
// nothing for one outside 0 to 2^32-1, which no generator holds. Read through 64 bits, so
// that every platform tells such an int apart alike (`unsigned long` is 32 bits on Windows).
std::optional<std::uint32_t> state_word(py::handle item);

// The kernels of the batched draws: the processor's best, or the one named by the
// environment variable TIDEWELL_PLANNING_PATH (portable, sse2, avx2, avx2_pext) where this
// processor runs it; read once. For tests of every path.
DrawPath draw_path();

class RandomSource final : public WinStream {
 public:
  RandomSource(const Namespace& ns, const StandardRandom& standard);
  RandomSource(const RandomSource&) = delete;
  RandomSource& operator=(const RandomSource&) = delete;

  void refill() override;

  // Hands the generator's state back to the interpreter. Must run before any other code
  // may use the generator, and when the runs end (also by an error).
  void flush();

  // Counts the moments interpreter code may have run (a pause, a draw through the bound
  // randint, or any the owner notes): a name looked up before the last of them must be
  // looked up again.
  std::uint64_t interpreter_turns() const { return turns_; }
  void note_interpreter_ran() { ++turns_; }

 private:
  enum class Mode { unchecked, in_place, copy, direct, interpreter };

  void prepare();
  std::size_t generator_index() const;
  void load_copy();
  void store_copy();
  void one_draw(bool won);
  bool draw_direct();
  bool draw_through_interpreter();
  bool pause_due();
  void pause();

  Namespace ns_;
  const StandardRandom& standard_;
  Mode mode_ = Mode::unchecked;
  py::object generator_;  // the instance while in_place, copy or direct
  DrawBlocks blocks_;
  bool window_is_block_ = false;  // the window is the current block's (else one draw's)
  Mt19937 copy_;
  std::uint64_t one_bit_ = 0;
  std::uint64_t direct_draws_ = 0;
  std::uint64_t slow_draws_ = 0;
  std::uint64_t blocks_made_ = 0;
  std::uint64_t turns_ = 0;
  std::chrono::steady_clock::time_point last_pause_;
  std::chrono::steady_clock::duration pause_every_{};  // zero until first needed
};

// Runs `body` over the source and flushes it however `body` ends.
template <class Body>
auto with_flush(RandomSource& source, Body&& body) {
  try {
    auto result = body();
    source.flush();
    return result;
  } catch (...) {
    try {
      source.flush();
    } catch (const py::error_already_set&) {
      // The error that ended the runs is the one to report.
    }
    throw;
  }
}

}  // namespace tidewell::planning
