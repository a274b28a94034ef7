#include "module/random_source.h"

namespace tidewell::planning {

namespace {

// Direct 6-bit reads cost about as much as one state copy per 250 draws: short runs never
// pay for the copy, long ones pay for it once.
constexpr std::uint64_t kDirectDraws = 256;
// Spins between pauses (a chance for other threads, Ctrl-C, a fresh look at `random`):
// about 5 ms of the C++ loop (the interpreter's own switch interval), or a few thousand
// draws through the interpreter.
constexpr std::uint64_t kBulkPace = std::uint64_t{1} << 18;
constexpr std::uint64_t kSlowPace = std::uint64_t{1} << 12;

py::str interned(const char* text) {
  return py::reinterpret_steal<py::str>(PyUnicode_InternFromString(text));
}

// Borrowed entry of a dict, null when absent; errors of the lookup are real errors.
PyObject* entry(PyObject* dict, PyObject* key) {
  PyObject* value = PyDict_GetItemWithError(dict, key);
  if (!value && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

py::dict type_dict(py::handle type) {
  return py::reinterpret_steal<py::dict>(PyType_GetDict(reinterpret_cast<PyTypeObject*>(type.ptr())));
}

bool is_function_of_random(py::handle f, const char* qualname) {
  return py::isinstance(f, py::module_::import("types").attr("FunctionType")) &&
         py::str(f.attr("__module__")).cast<std::string>() == "random" &&
         py::str(f.attr("__qualname__")).cast<std::string>() == qualname;
}

}  // namespace

GlobalName::GlobalName(py::dict globals, const char* name)
    : globals_(std::move(globals)), key_(interned(name)) {}

PyObject* GlobalName::find() const {
  if (PyObject* value = entry(globals_.ptr(), key_.ptr())) return value;
  return entry(PyEval_GetBuiltins(), key_.ptr());
}

py::object GlobalName::get() const {
  if (PyObject* value = find()) return py::reinterpret_borrow<py::object>(value);
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", key_.ptr());
  throw py::error_already_set();
}

std::shared_ptr<const StandardRandom> StandardRandom::capture() {
  auto s = std::make_shared<StandardRandom>();
  s->module = py::module_::import("random");
  s->cls = s->module.attr("Random");
  s->c_cls = py::module_::import("_random").attr("Random");
  s->six = py::int_(6);
  const py::dict methods = type_dict(s->cls);
  const py::dict c_methods = type_dict(s->c_cls);
  s->randint_key = interned("randint");
  s->randrange_key = interned("randrange");
  s->randbelow_key = interned("_randbelow");
  s->getrandbits_key = interned("getrandbits");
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
  return s;
}

py::object StandardRandom::generator_behind(const GlobalName& random_name) const {
  if (!usable) return {};
  // `random.randint(0, 36)` looks up randint on the bound module, then randrange,
  // _randbelow and getrandbits on the instance behind it: each must be the standard one.
  if (random_name.find() != module.ptr()) return {};
  PyObject* bound = entry(PyModule_GetDict(module.ptr()), randint_key.ptr());
  if (!bound || !PyMethod_Check(bound) || PyMethod_GET_FUNCTION(bound) != randint.ptr())
    return {};
  auto instance = py::reinterpret_borrow<py::object>(PyMethod_GET_SELF(bound));
  if (Py_TYPE(instance.ptr()) != reinterpret_cast<PyTypeObject*>(cls.ptr())) return {};
  const py::dict methods = type_dict(cls);
  if (entry(methods.ptr(), randint_key.ptr()) != randint.ptr() ||
      entry(methods.ptr(), randrange_key.ptr()) != randrange.ptr() ||
      entry(methods.ptr(), randbelow_key.ptr()) != randbelow.ptr() ||
      entry(methods.ptr(), getrandbits_key.ptr()) != nullptr ||
      reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_base !=
          reinterpret_cast<PyTypeObject*>(c_cls.ptr()) ||
      entry(type_dict(c_cls).ptr(), getrandbits_key.ptr()) != getrandbits.ptr())
    return {};
  const auto own = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(instance.ptr(), nullptr));
  if (!own) throw py::error_already_set();
  for (const py::str* key : {&randrange_key, &randbelow_key, &getrandbits_key})
    if (entry(own.ptr(), key->ptr())) return {};
  return instance;
}

RandomSource::RandomSource(const Namespace& ns, const GlobalName& random_name,
                           std::shared_ptr<const StandardRandom> standard)
    : ns_(ns), random_name_(random_name), standard_(std::move(standard)) {
  draws_.external = [this] { return draw_outside(); };
  pacer_.pause = [this] { pause(); };
}

void RandomSource::prepare() {
  generator_ = standard_->generator_behind(random_name_);
  if (!generator_) {
    mode_ = Mode::interpreter;
    pacer_.left = kSlowPace;
  } else if (direct_draws_ < kDirectDraws) {
    mode_ = Mode::direct;
    pacer_.left = kSlowPace;
  } else {
    load();
  }
}

void RandomSource::load() {
  const py::object state = standard_->getstate(generator_);
  if (!PyTuple_CheckExact(state.ptr()) ||
      PyTuple_GET_SIZE(state.ptr()) != static_cast<Py_ssize_t>(Mt19937::kWords + 1)) {
    mode_ = Mode::direct;  // not a state this copy understands; keep reading directly
    return;
  }
  auto& words = copy_.words();
  for (std::size_t i = 0; i < Mt19937::kWords; ++i) {
    const unsigned long word = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(state.ptr(), i));
    if (word == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw py::error_already_set();
    words[i] = static_cast<std::uint32_t>(word);
  }
  const Py_ssize_t index = PyLong_AsSsize_t(PyTuple_GET_ITEM(state.ptr(), Mt19937::kWords));
  if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
  copy_.set_index(static_cast<std::size_t>(index));
  mode_ = Mode::bulk;
  draws_.generator = &copy_;
  pacer_.left = kBulkPace;
}

void RandomSource::store() {
  py::tuple state(Mt19937::kWords + 1);
  const auto& words = copy_.words();
  for (std::size_t i = 0; i < Mt19937::kWords; ++i)
    state[i] = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLong(words[i]));
  state[Mt19937::kWords] = py::int_(copy_.index());
  standard_->setstate(generator_, state);
}

void RandomSource::flush() {
  if (mode_ == Mode::bulk) {
    draws_.generator = nullptr;
    mode_ = Mode::unchecked;
    store();
  }
  mode_ = Mode::unchecked;
  generator_ = py::object();
}

bool RandomSource::draw_outside() {
  for (;;) {
    switch (mode_) {
      case Mode::unchecked:
        prepare();
        if (mode_ == Mode::bulk) return draws_.next_win();
        continue;
      case Mode::bulk:
        return draws_.next_win();
      case Mode::direct: {
        PyObject* args[] = {generator_.ptr(), standard_->six.ptr()};
        long r;
        do {
          PyObject* bits = PyObject_Vectorcall(standard_->getrandbits.ptr(), args, 2, nullptr);
          if (!bits) throw py::error_already_set();
          r = PyLong_AsLong(bits);
          Py_DECREF(bits);
          if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
        } while (r >= 37);
        if (++direct_draws_ >= kDirectDraws) load();
        return r >= 1 && r <= 13;
      }
      case Mode::interpreter: {
        const py::object result = ns_.get("random").attr("randint")(0, 36);
        const bool won = py::int_(1) <= result && result <= py::int_(13);
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        return won;
      }
    }
  }
}

void RandomSource::pause() {
  flush();
  {
    // A moment for other threads, as the interpreter gives them between instructions;
    // the generator is in its own state while they run.
    py::gil_scoped_release let_others_run;
  }
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  prepare();
}

}  // namespace tidewell::planning
