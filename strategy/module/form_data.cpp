#include "module/form_data.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/resolution.h"
#include "module/convert.h"
#include "module/lenient.h"

namespace tidewell::config {
namespace {

using Keys = std::span<const char* const>;

// Form fields, highest precedence first.
constexpr const char* kTargetKeys[] = {"option_menu_tidewell", "bet", "selection", "ec",
                                       "even_chance"};
constexpr const char* kWaitKeys[] = {"wait_n", "wait", "n"};
constexpr const char* kDummyEveryKeys[] = {"wait_after", "tw_dummy_every", "x", "X"};
constexpr const char* kDummyTypeKeys[] = {"wait_action", "tw_dummy_type", "dummy_kind"};
constexpr const char* kIncrementKeys[] = {"increment_unit", "tidewell_prog", "tw_add"};
constexpr const char* kWatchKeys[] = {"selected_modes", "ultimate_modes"};

class FormFields {
 public:
  explicit FormFields(py::handle data) : data_(data) {}

  // The value of the first key that exists, whatever it holds (None, "" or garbage
  // shadow the keys after it); none when no key exists.
  std::optional<py::object> first_present(Keys keys) const {
    for (const char* key : keys) {
      py::object value = data_.attr("get")(key, missing_);
      if (!value.is(missing_)) return value;
    }
    return std::nullopt;
  }

  // The first key present whose value has a whole number, at least 0; an unusable value
  // passes on to the next key.
  py::object int_field(Keys keys, py::object fallback) const {
    for (const char* key : keys) {
      const py::str name(key);
      if (!contains(data_, name)) continue;
      const py::object value = data_[name];
      if (auto whole = lenient([&] { return whole_number(value); }))
        return at_least_zero(*whole);
    }
    return fallback;
  }

 private:
  py::handle data_;
  // Tells a missing key from one that holds None.
  py::object missing_ =
      checked(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
};

}  // namespace

py::object read_data_from_file(const Namespace& ns, py::handle file_path) {
  const Names& names = ns.names();
  const py::object size = ns.get(names.os).attr("path").attr("getsize")(file_path);
  if (equals(size, py::int_(0))) return py::none();

  const py::object file = ns.get(names.open)(file_path);
  py::object content;
  try {
    content = ns.get(names.json).attr("load")(file);
  } catch (py::error_already_set& failure) {
    try {
      file.attr("close")();
    } catch (py::error_already_set& close_failure) {
      // As a with-block would: the close error, with the decoding error as its context.
      PyException_SetContext(close_failure.value().ptr(), failure.value().inc_ref().ptr());
      throw;
    }
    throw;
  }
  file.attr("close")();
  return content;
}

py::tuple process_tidewell_data(py::handle data) {
  const FormFields form(data);

  // Target: the first present key's normalised text, a target name or an alias.
  const auto raw_target = form.first_present(kTargetKeys);
  const std::string target =
      raw_target ? form_target(normalised_text(*raw_target)) : std::string("red");

  const py::object wait_n = form.int_field(kWaitKeys, py::int_(0));

  // dummy_every is one more than the given whole number, so "0" asks for a dummy bet on
  // every waiting spin and "-1" for none.
  py::object dummy_every = py::int_(0);
  if (const auto raw = form.first_present(kDummyEveryKeys)) {
    if (auto value = lenient([&]() -> py::object {
          if (is_no_value_text(normalised_text(*raw))) return py::int_(0);
          return one_more_at_least_zero(whole_number(*raw));
        }))
      dummy_every = *value;
  }

  const auto raw_dummy = form.first_present(kDummyTypeKeys);
  const std::string dummy_type =
      raw_dummy ? form_dummy_type(normalised_text(*raw_dummy)) : std::string("black");

  double increment = 0.0;
  if (const auto raw = form.first_present(kIncrementKeys)) {
    increment = lenient([&] {
                  if (raw->is_none() || blank_text(*raw)) return 0.0;
                  return usable_increment(float_of(*raw));
                }).value_or(0.0);
  }

  py::object watch = py::none();
  if (target == "ultimate") {
    const py::object raw = form.first_present(kWatchKeys).value_or(py::none());
    watch = to_list(watch_list_of(watch_pieces(raw)));
  }

  return py::make_tuple(py::str(target), watch, wait_n, dummy_every, py::str(dummy_type),
                        py::float_(increment));
}

}  // namespace tidewell::config
