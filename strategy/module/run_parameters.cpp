#include "module/run_parameters.h"

#include <string>
#include <utility>

#include "config/resolution.h"
#include "module/convert.h"
#include "module/lenient.h"
#include "module/text.h"

namespace tidewell::config {
namespace {

// Between two reads of an empty form file: short enough that a submitted form is taken
// at once, long enough that the wait costs next to no processor time.
constexpr double kFormPollSeconds = 0.05;

// The six values as interpreter objects, the way the Params line shows them.
struct StageValues {
  py::object target;
  py::object watch;
  py::object wait_n;
  py::object dummy_every;
  py::object dummy_type;
  py::object increment;
};

[[noreturn]] void type_error(const char* name, const char* expected, py::handle value) {
  raise_error(PyExc_TypeError, "%s must be %s, not %.200s", name, expected,
              Py_TYPE(value.ptr())->tp_name);
}

// ---- The parameter list -------------------------------------------------------------

// Every element is read leniently: a missing or unusable one takes its default, silently.
StageValues from_parameter_list(py::handle number) {
  const auto element = [&](long index) -> py::object { return number[py::int_(index)]; };

  StageValues v;
  const std::string target =
      list_target(lenient([&] { return normalised_text(element(0)); }).value_or("red"));
  v.target = py::str(target);
  v.watch = py::none();

  long idx_wait = 1;
  if (target == "ultimate") {
    idx_wait = 2;
    v.watch = lenient([&] {
                const py::object raw = lenient([&] { return element(1); }).value_or(py::none());
                return to_list(watch_list_of(watch_pieces(raw)));
              }).value_or(to_list(default_watch_list()));
  }

  v.wait_n = lenient([&]() -> py::object {
               const py::object raw = element(idx_wait);
               if (raw.is_none() || blank_text(raw)) return py::int_(0);
               return at_least_zero(int_of(raw));
             }).value_or(py::int_(0));

  v.dummy_every = lenient([&]() -> py::object {
                    const py::object raw = element(idx_wait + 1);
                    if (raw.is_none() || is_no_value_text(normalised_text(raw)))
                      return py::int_(0);
                    return at_least_zero(int_of(raw));
                  }).value_or(py::int_(0));

  v.dummy_type = lenient([&]() -> py::object {
                   const py::object raw = element(idx_wait + 2);
                   if (raw.is_none()) return py::none();
                   const auto kind = list_dummy_type(normalised_text(raw));
                   return kind ? py::object(py::str(*kind)) : py::object(py::none());
                 }).value_or(py::none());

  v.increment = py::float_(
      lenient([&] { return usable_increment(float_of(element(idx_wait + 3))); }).value_or(0.0));
  return v;
}

// ---- The saved form -----------------------------------------------------------------

// The folder that holds Brightodds_Roulette: APPDATA, the user's roaming application data
// folder. Windows always sets it, and there an unset APPDATA fails with the interpreter's
// KeyError. Elsewhere (our development machines) the per-user configuration folder stands
// in for it: XDG_CONFIG_HOME when set and not empty, else ~/.config.
py::object user_data_base(const Namespace& ns) {
  const py::object os = ns.get(ns.names().os);
  const py::object environ = os.attr("environ");
  const py::str appdata("APPDATA");
  if (contains(environ, appdata) || equals(os.attr("name"), py::str("nt")))
    return environ[appdata];
  const py::object xdg = environ.attr("get")("XDG_CONFIG_HOME", "");
  if (truth(xdg)) return xdg;
  return os.attr("path").attr("join")(os.attr("path").attr("expanduser")("~"), ".config");
}

bool is_target_object(py::handle target) {
  return PyUnicode_Check(target.ptr()) && is_target_name(utf8_of(target));
}

StageValues from_saved_form(const Namespace& ns) {
  const Names& names = ns.names();
  const py::object os = ns.get(names.os);
  const py::object folder =
      os.attr("path").attr("join")(user_data_base(ns), "Brightodds_Roulette");
  os.attr("makedirs")(folder, py::arg("exist_ok") = true);
  const py::object file_path = os.attr("path").attr("join")(folder, "form_data.txt");

  py::object data = ns.get(names.read_data_from_file)(file_path);
  if (!data.is_none()) {
    // The form is taken: empty the file so the next run waits for a new submission.
    // Emptying after a read that found nothing could wipe a form the host wrote in
    // between, and this run would then wait for it forever.
    ns.get(names.open)(file_path, "w").attr("close")();
  }
  // A form that arrives during this wait is used but left in the file.
  while (data.is_none()) {
    checked(PyErr_CheckSignals());
    ns.sleep(kFormPollSeconds);
    data = ns.get(names.read_data_from_file)(file_path);
  }

  // Six values out of whatever process_tidewell_data gave, unpacked as the interpreter
  // would unpack them.
  const auto values = unpack(ns.get(names.process_tidewell_data)(data), 6);
  py::object target = values[0];
  py::object watch = values[1];
  // Used as they come, apart from these two repairs.
  if (!is_target_object(target)) target = py::str("red");
  if (equals(target, py::str("ultimate")) && !truth(watch)) watch = to_list(default_watch_list());
  return {target, watch, values[2], values[3], values[4], values[5]};
}

// ---- Into the run's own types -------------------------------------------------------

RunParameters to_run_parameters(const StageValues& v) {
  RunParameters p;
  p.target = utf8_of(v.target);
  if (p.target == "ultimate") {
    if (!PyList_Check(v.watch.ptr()) && !PyTuple_Check(v.watch.ptr()))
      type_error("ultimate_watch_list", "a list of texts", v.watch);
    std::vector<std::string> names;
    for (const py::handle name : py::tuple(v.watch)) {
      if (!PyUnicode_Check(name.ptr())) type_error("an ultimate_watch_list entry", "a text", name);
      names.push_back(utf8_of(name));
    }
    p.ultimate_watch_list = std::move(names);
  }
  // Used as they come, as far as the run can count with them: an integral float is
  // that whole number.
  p.wait_n = count_of("wait_n", v.wait_n);
  p.wait_n_shown = v.wait_n;
  p.dummy_every = count_of("dummy_every", v.dummy_every);
  if (!v.dummy_type.is_none()) {
    if (!PyUnicode_Check(v.dummy_type.ptr()))
      type_error("dummy_type", "None or a text", v.dummy_type);
    p.dummy_type = utf8_of(v.dummy_type);
  }
  if (!v.increment.is_none()) {
    if (PyUnicode_Check(v.increment.ptr()) || PyBytes_Check(v.increment.ptr()))
      type_error("increment_unit_raw", "None or a number", v.increment);
    const double value = PyFloat_AsDouble(v.increment.ptr());
    if (value == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      type_error("increment_unit_raw", "None or a number", v.increment);
    }
    p.increment_unit_raw = value;
  }
  return p;
}

}  // namespace

RunParameters obtain_run_parameters(const Namespace& ns, py::handle number) {
  const StageValues v =
      equals(number, py::int_(0)) ? from_saved_form(ns) : from_parameter_list(number);

  ns.log([&] {
    return "[TW] Params -> target=" + text::of(v.target) + ", wait_n=" + text::of(v.wait_n) +
           ", dummy_every=" + text::of(v.dummy_every) + ", dummy_type=" +
           text::of(v.dummy_type) + ", increment_unit_raw=" + text::of(v.increment) +
           ", ultimate_watch_list=" + text::of(v.watch);
  });
  // After the line, as the run would only stumble over such a value once it is logged.
  return to_run_parameters(v);
}

}  // namespace tidewell::config
