// The draws of simulated runs, taken from the interpreter's process-wide generator exactly
// as `random.randint(0, 36)` on the bound `random` would take them (binding).
//
// While the bound `random` is the standard module and its randint is still the standard
// generator's own method, the draws need not go through the interpreter: the first few
// read 6 bits at a time straight from the C generator, and a longer stretch runs a copy of
// its state in C++ (one getstate, one setstate). Otherwise every draw calls the bound
// randint, so a replaced module or function (a scripted sequence, say) is honoured.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

#include "module/namespace.h"
#include "planning/mt19937.h"
#include "planning/simulator.h"

namespace tidewell::planning {

namespace py = pybind11;

// A name of the module namespace, looked up at each use like Namespace::get but with its
// key made once: the success rate looks its simulator up a thousand times per call.
class GlobalName {
 public:
  GlobalName(py::dict globals, const char* name);

  // The module global, else the builtin of that name; null when neither (no error set).
  PyObject* find() const;
  // The same, NameError when neither.
  py::object get() const;

 private:
  py::dict globals_;
  py::str key_;
};

// The standard `random` as it was when the module was imported: the functions a
// randint(0, 36) call runs through and the C generator's own methods. Draws go around the
// interpreter only while these are still the ones in place.
struct StandardRandom {
  py::object module, cls, randint, randrange, randbelow;
  py::object c_cls, getrandbits, getstate, setstate;
  py::object six;
  py::str randint_key, randrange_key, randbelow_key, getrandbits_key;
  bool usable = false;  // false when `random` was already altered at import

  static std::shared_ptr<const StandardRandom> capture();

  // The standard generator instance that `random.randint`, as `random` is bound now, draws
  // from; null when the call would be anything else.
  py::object generator_behind(const GlobalName& random_name) const;
};

class RandomSource {
 public:
  RandomSource(const Namespace& ns, const GlobalName& random_name,
               std::shared_ptr<const StandardRandom> standard);
  RandomSource(const RandomSource&) = delete;
  RandomSource& operator=(const RandomSource&) = delete;

  Draws& draws() { return draws_; }
  Pacer& pacer() { return pacer_; }

  // Hands the C++ copy of the state back to the interpreter's generator. Must run before
  // any other code may use the generator, and when the runs end (also by an error).
  void flush();

 private:
  enum class Mode { unchecked, direct, bulk, interpreter };

  void prepare();
  bool draw_outside();
  void pause();
  void load();
  void store();

  Namespace ns_;
  const GlobalName& random_name_;
  std::shared_ptr<const StandardRandom> standard_;
  Mode mode_ = Mode::unchecked;
  py::object generator_;  // the instance while direct or bulk
  Mt19937 copy_;
  std::uint64_t direct_draws_ = 0;
  Draws draws_;
  Pacer pacer_;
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
