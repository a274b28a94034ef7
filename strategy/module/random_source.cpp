#include "module/random_source.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tidewell::planning {

namespace {

// Direct 6-bit reads cost about as much as one state copy per 250 draws: without the
// in-place state, short runs never pay for the copy, long ones pay for it once.
constexpr std::uint64_t kDirectDraws = 256;
// Pauses (a chance for other threads, Ctrl-C, a fresh look at `random`): in the batched
// loop every switch interval of the interpreter (5 ms unless set) plus a millisecond, the
// clock read every few blocks; every few thousand draws through the interpreter.
//
// A thread waiting for the GIL asks for it only once its timed wait of one switch interval
// has run out; a release before that wakes it too early to get the GIL (this thread takes
// it back first) and restarts its wait. Pauses just longer than the interval let the
// request come first, and the release then hands the GIL over.
constexpr auto kPauseMargin = std::chrono::milliseconds(1);
constexpr std::uint64_t kBlocksPerClockRead = 4;
constexpr std::uint64_t kSlowPace = std::uint64_t{1} << 12;

constexpr std::size_t kWords = Mt19937::kWords;

// `_random.Random`'s object as CPython 3.12 lays it out (Modules/_randommodule.c). No
// public API promises it; StandardRandom::capture checks it against getstate() before any
// use. Fields are reached by offset and copied with memcpy, never through this type.
struct RandomObjectLayout {
  PyObject_HEAD
  int index;
  std::uint32_t state[kWords];
};

std::uint32_t* state_words(PyObject* generator) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(generator) +
                                          offsetof(RandomObjectLayout, state));
}

int read_index(PyObject* generator) {
  int index;
  std::memcpy(&index, reinterpret_cast<char*>(generator) + offsetof(RandomObjectLayout, index),
              sizeof index);
  return index;
}

void write_index(PyObject* generator, int index) {
  std::memcpy(reinterpret_cast<char*>(generator) + offsetof(RandomObjectLayout, index), &index,
              sizeof index);
}

py::dict type_dict(py::handle type) {
  return py::reinterpret_steal<py::dict>(PyType_GetDict(reinterpret_cast<PyTypeObject*>(type.ptr())));
}

bool is_function_of_random(py::handle f, const char* qualname) {
  return py::isinstance(f, py::module_::import("types").attr("FunctionType")) &&
         py::str(f.attr("__module__")).cast<std::string>() == "random" &&
         py::str(f.attr("__qualname__")).cast<std::string>() == qualname;
}

// Whether the state read in place is the one getstate() gives, and a state written in
// place is the one the generator then runs: on fresh instances of the C class and of
// `random.Random`, from several states (fresh from seeding, mid-block, after a twist, set
// by setstate).
bool in_place_layout_holds(const StandardRandom& s) {
  auto* c_type = reinterpret_cast<PyTypeObject*>(s.c_cls.ptr());
  if (c_type->tp_itemsize != 0 ||
      c_type->tp_basicsize < static_cast<Py_ssize_t>(sizeof(RandomObjectLayout)))
    return false;
  auto matches_getstate = [&](py::handle generator) {
    const py::object state = s.getstate(generator);
    if (!PyTuple_CheckExact(state.ptr()) ||
        PyTuple_GET_SIZE(state.ptr()) != static_cast<Py_ssize_t>(kWords + 1))
      return false;
    const std::uint32_t* words = state_words(generator.ptr());
    for (std::size_t i = 0; i < kWords; ++i)
      if (state_word(PyTuple_GET_ITEM(state.ptr(), i)) != words[i]) return false;
    const long index = PyLong_AsLong(PyTuple_GET_ITEM(state.ptr(), kWords));
    if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
    return index == read_index(generator.ptr());
  };
  for (const py::object& cls : {s.c_cls, s.cls}) {
    if (!PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()), c_type)) return false;
    const py::object generator = cls(20240601);
    if (!matches_getstate(generator)) return false;  // just seeded: index 624
    for (int draws : {1, 300, 700}) {  // mid-block, and past a twist
      for (int i = 0; i < draws; ++i) s.getrandbits(generator, 32);
      if (!matches_getstate(generator)) return false;
    }
    py::tuple state(kWords + 1);
    for (std::size_t i = 0; i < kWords; ++i) state[i] = py::int_(2654435761u * (i + 1) % 4294967291u);
    state[kWords] = py::int_(17);
    s.setstate(generator, state);
    if (!matches_getstate(generator)) return false;
    // Written in place, run by the generator: its next outputs are those of the state.
    Mt19937 expected;
    for (std::size_t i = 0; i < kWords; ++i) expected.words()[i] = static_cast<std::uint32_t>(i * 7919u);
    expected.set_index(620);
    std::memcpy(state_words(generator.ptr()), expected.words().data(), sizeof(std::uint32_t) * kWords);
    write_index(generator.ptr(), 620);
    for (int i = 0; i < 10; ++i)
      if (s.getrandbits(generator, 32).cast<std::uint32_t>() != expected.next()) return false;
  }
  return true;
}

// A test setting from the environment, read where it is used (once); empty when unset.
std::string environment(const char* name) {
#if defined(_MSC_VER)
  char* owned = nullptr;
  std::size_t length = 0;
  std::string value;
  if (_dupenv_s(&owned, &length, name) == 0 && owned) value = owned;
  std::free(owned);
  return value;
#else
  const char* value = std::getenv(name);
  return value ? value : "";
#endif
}

}  // namespace

std::optional<std::uint32_t> state_word(py::handle item) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || value < 0 || value > static_cast<long long>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::unique_ptr<const StandardRandom> StandardRandom::capture() {
  auto s = std::make_unique<StandardRandom>();
  s->module = py::module_::import("random");
  s->cls = s->module.attr("Random");
  s->c_cls = py::module_::import("_random").attr("Random");
  s->six = py::int_(6);
  const py::dict methods = type_dict(s->cls);
  const py::dict c_methods = type_dict(s->c_cls);
  auto method = [](const py::dict& d, const char* name) -> py::object {
    return d.contains(name) ? py::object(d[name]) : py::object();
  };
  s->randint = method(methods, "randint");
  s->randrange = method(methods, "randrange");
  s->randbelow = method(methods, "_randbelow_with_getrandbits");
  s->getrandbits = method(c_methods, "getrandbits");
  s->getstate = method(c_methods, "getstate");
  s->setstate = method(c_methods, "setstate");
  s->usable = s->randint && s->randrange && s->randbelow && s->getrandbits && s->getstate &&
              s->setstate && method(methods, "_randbelow").is(s->randbelow) &&
              !methods.contains("getrandbits") &&
              is_function_of_random(s->randint, "Random.randint") &&
              is_function_of_random(s->randrange, "Random.randrange") &&
              is_function_of_random(s->randbelow, "Random._randbelow_with_getrandbits") &&
              reinterpret_cast<PyTypeObject*>(s->cls.ptr())->tp_base ==
                  reinterpret_cast<PyTypeObject*>(s->c_cls.ptr());
  // TIDEWELL_PLANNING_STATE=copy: the path for when the layout check fails, for its tests.
  s->in_place = s->usable && environment("TIDEWELL_PLANNING_STATE") != "copy" &&
                in_place_layout_holds(*s);
  return s;
}

py::object StandardRandom::generator_behind(const Namespace& ns) const {
  if (!usable) return {};
  const Names& names = ns.names();
  // `random.randint(0, 36)` looks up randint on the bound module, then randrange,
  // _randbelow and getrandbits on the instance behind it: each must be the standard one.
  if (!ns.find(names.random).is(module)) return {};
  const py::object bound = find_item(PyModule_GetDict(module.ptr()), names.randint);
  if (!bound || !PyMethod_Check(bound.ptr()) || PyMethod_GET_FUNCTION(bound.ptr()) != randint.ptr())
    return {};
  auto instance = py::reinterpret_borrow<py::object>(PyMethod_GET_SELF(bound.ptr()));
  if (Py_TYPE(instance.ptr()) != reinterpret_cast<PyTypeObject*>(cls.ptr())) return {};
  const py::dict methods = type_dict(cls);
  if (!find_item(methods, names.randint).is(randint) ||
      !find_item(methods, names.randrange).is(randrange) ||
      !find_item(methods, names._randbelow).is(randbelow) ||
      find_item(methods, names.getrandbits) ||
      reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_base !=
          reinterpret_cast<PyTypeObject*>(c_cls.ptr()) ||
      !find_item(type_dict(c_cls), names.getrandbits).is(getrandbits))
    return {};
  const py::object own = checked(PyObject_GenericGetDict(instance.ptr(), nullptr));
  for (const py::str* key : {&names.randrange, &names._randbelow, &names.getrandbits})
    if (find_item(own, *key)) return {};
  return instance;
}

int StandardRandom::traverse(visitproc visit, void* arg) const {
  for (const py::object* held : {&module, &cls, &randint, &randrange, &randbelow, &c_cls,
                                 &getrandbits, &getstate, &setstate, &six})
    Py_VISIT(held->ptr());
  return 0;
}


DrawPath draw_path() {
  static const DrawPath path = [] {
    DrawPath chosen = best_path();
    if (const auto asked = path_named(environment("TIDEWELL_PLANNING_PATH")))
      for (DrawPath p : available_paths())
        if (p == *asked) chosen = p;
    return chosen;
  }();
  return path;
}

RandomSource::RandomSource(const Namespace& ns, const StandardRandom& standard)
    : ns_(ns),
      standard_(standard),
      blocks_(draw_path()),
      last_pause_(std::chrono::steady_clock::now()) {}

void RandomSource::prepare() {
  generator_ = standard_.generator_behind(ns_);
  next = end = 0;
  if (!generator_) {
    mode_ = Mode::interpreter;
  } else if (const int index = standard_.in_place ? read_index(generator_.ptr()) : -1;
             index >= 0 && index <= static_cast<int>(kWords)) {
    blocks_.attach(state_words(generator_.ptr()), static_cast<std::size_t>(index));
    window_is_block_ = false;
    mode_ = Mode::in_place;
  } else if (direct_draws_ < kDirectDraws) {
    mode_ = Mode::direct;
  } else {
    load_copy();
  }
}

void RandomSource::load_copy() {
  const py::object state = standard_.getstate(generator_);
  if (!PyTuple_CheckExact(state.ptr()) ||
      PyTuple_GET_SIZE(state.ptr()) != static_cast<Py_ssize_t>(kWords + 1)) {
    mode_ = Mode::direct;  // not a state this copy understands; keep reading directly
    return;
  }
  auto& words = copy_.words();
  for (std::size_t i = 0; i < kWords; ++i) {
    const auto word = state_word(PyTuple_GET_ITEM(state.ptr(), i));
    if (!word) {
      mode_ = Mode::direct;
      return;
    }
    words[i] = *word;
  }
  const Py_ssize_t index = PyLong_AsSsize_t(PyTuple_GET_ITEM(state.ptr(), kWords));
  if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
  copy_.set_index(static_cast<std::size_t>(index));
  blocks_.attach(copy_.words().data(), copy_.index());
  window_is_block_ = false;
  mode_ = Mode::copy;
}

void RandomSource::store_copy() {
  py::tuple state(kWords + 1);
  const auto& words = copy_.words();
  for (std::size_t i = 0; i < kWords; ++i)
    state[i] = checked(PyLong_FromUnsignedLong(words[i]));
  state[kWords] = py::int_(generator_index());
  standard_.setstate(generator_, state);
}

void RandomSource::flush() {
  const Mode was = mode_;
  mode_ = Mode::unchecked;
  if (was == Mode::in_place) write_index(generator_.ptr(), static_cast<int>(generator_index()));
  if (was == Mode::copy) store_copy();
  generator_ = py::object();
  next = end = 0;
}

void RandomSource::refill() {
  for (;;) {
    switch (mode_) {
      case Mode::unchecked:
        prepare();
        continue;
      case Mode::in_place:
      case Mode::copy:
        if (++blocks_made_ % kBlocksPerClockRead == 0 && pause_due()) {
          pause();
          continue;
        }
        blocks_.next_block();
        window_is_block_ = true;
        bits = blocks_.wins();
        next = 0;
        end = blocks_.count();
        return;
      case Mode::direct:
        one_draw(draw_direct());
        return;
      case Mode::interpreter:
        if (++slow_draws_ % kSlowPace == 0) {
          pause();
          continue;
        }
        one_draw(draw_through_interpreter());
        return;
    }
  }
}

bool RandomSource::pause_due() {
  if (pause_every_ == std::chrono::steady_clock::duration::zero()) {
    // Read once the call has run for a few blocks: short calls never pay for it.
    const double interval = py::module_::import("sys").attr("getswitchinterval")().cast<double>();
    pause_every_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(interval)) +
                   kPauseMargin;
  }
  return std::chrono::steady_clock::now() - last_pause_ >= pause_every_;
}

std::size_t RandomSource::generator_index() const {
  return blocks_.index_after(window_is_block_ ? next : 0);
}

void RandomSource::one_draw(bool won) {
  window_is_block_ = false;
  one_bit_ = won;
  bits = &one_bit_;
  next = 0;
  end = 1;
}

bool RandomSource::draw_direct() {
  long r;
  do {
    const py::object drawn = call(standard_.getrandbits, {generator_, standard_.six});
    r = PyLong_AsLong(drawn.ptr());
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
  } while (r >= 37);
  if (++direct_draws_ >= kDirectDraws) load_copy();
  return r >= 1 && r <= 13;
}

bool RandomSource::draw_through_interpreter() {
  ++turns_;
  const Names& names = ns_.names();
  const py::object randint = ns_.get(names.random).attr(names.randint);
  const py::object result = call(randint, {py::int_(0), py::int_(36)});
  const bool won = compare(py::int_(1), result, Py_LE) && compare(result, py::int_(13), Py_LE);
  checked(PyErr_CheckSignals());
  return won;
}

void RandomSource::pause() {
  flush();
  ++turns_;
  {
    // A moment for other threads, as the interpreter gives them between instructions;
    // the generator is in its own state while they run.
    py::gil_scoped_release let_others_run;
  }
  last_pause_ = std::chrono::steady_clock::now();
  checked(PyErr_CheckSignals());
}

}  // namespace tidewell::planning
