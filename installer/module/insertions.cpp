/*
 * Edits a text file by inserting code at a place found from a target line, and offers this to
 * Python as three module functions. Each one passes its rule and encoding to a shared template,
 * which reads the file, converts the arguments to UTF-8, lets the rule compute the new lines and
 * replaces the file. The work runs inside reporting_errors, so an ordinary failure at any of these
 * stages ends as a printed line. The install run calls the same C++ functions directly, without
 * going through the Python bindings.
 */
#include "module/insertions.h"

#include <optional>
#include <string>

#include "core/insertion.h"
#include "module/text_file.h"

namespace tidewell::installer {
namespace {

// The shape the three operations share; `rule` maps (lines, code, target) to the new lines.
template <typename Rule>
void insert_into_file(py::handle file_path, py::handle code_to_add, py::handle target_line,
                      const char* encoding, Rule&& rule) {
  // The file is read before the arguments are converted, so an unreadable file is reported ahead
  // of an argument that is not a str.
  reporting_errors([&] {
    const Lines lines = split_lines(utf8_of(read_text(file_path, encoding), "file text"));
    const std::string target = utf8_of(target_line, "target_line");
    const std::string code = utf8_of(code_to_add, "code_to_add");
    const std::optional<Lines> new_lines = rule(lines, code, target);
    // An empty optional means the rule found no target: returning here leaves the file unwritten.
    if (!new_lines) {
      print_line(py::str(not_found_message(target)));
      return;
    }
    replace_text(file_path, py::str(join_lines(*new_lines)), encoding);
  });
}

// n as an index (an int or anything with __index__), never negative; a count beyond what a
// list can hold means "at the end" just as well.
std::size_t lines_after(py::handle n) {
  // PyNumber_Index returns a new reference, which the steal takes over, or null with the Python
  // error already set.
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(n.ptr()));
  if (!index) throw py::error_already_set();
  // 10**30 becomes the largest Py_ssize_t and passes; -10**30 becomes the smallest and is refused
  // below.
  const Py_ssize_t value = PyNumber_AsSsize_t(index.ptr(), nullptr);  // clamps, no error
  if (value < 0) {
    PyErr_SetString(PyExc_ValueError, "n must not be negative");
    throw py::error_already_set();
  }
  return static_cast<std::size_t>(value);
}

}  // namespace

// One choice serves both reading and writing, and made_before uses it too, so the check for an
// earlier install decodes the file as the insertion does.
const char* encoding_of(Insertion insertion) {
  return insertion == Insertion::after_lines ? "utf-8" : nullptr;
}

void add_code_after_line(py::handle file_path, py::handle code_to_add, py::handle target_line) {
  insert_into_file(file_path, code_to_add, target_line, encoding_of(Insertion::after_line),
                   [](const Lines& lines, const std::string& code, const std::string& target) {
                     return insert_after_line(lines, code, target);
                   });
}

void add_code_after_two_lines(py::handle file_path, py::handle code_to_add,
                              py::handle target_line) {
  insert_into_file(file_path, code_to_add, target_line, encoding_of(Insertion::after_two_lines),
                   [](const Lines& lines, const std::string& code, const std::string& target) {
                     return insert_after_two_lines(lines, code, target);
                   });
}

void add_code_after_three_lines(py::handle file_path, py::handle code_to_add,
                                py::handle target_line, py::handle n) {
  insert_into_file(file_path, code_to_add, target_line, encoding_of(Insertion::after_lines),
                   [&](const Lines& lines, const std::string& code, const std::string& target) {
                     // Converting n here, inside the rule, keeps its errors within
                     // reporting_errors: n = -1 is printed, not raised, even when the target is
                     // absent.
                     return insert_after_lines(lines, code, target, lines_after(n));
                   });
}

void register_insertions(py::module_& m) {
  m.def("add_code_after_line",
        [](py::object file_path, py::object code_to_add, py::object target_line) {
          // Taking plain py::object lets an argument of any type through the binding, so a wrong
          // type is printed by the shared template.
          add_code_after_line(file_path, code_to_add, target_line);
        },
        py::arg("file_path"), py::arg("code_to_add"), py::arg("target_line"),
        "Insert code_to_add in place of the line feed of the first line containing\n"
        "target_line. Errors are printed, not raised.");
  m.def("add_code_after_two_lines",
        [](py::object file_path, py::object code_to_add, py::object target_line) {
          add_code_after_two_lines(file_path, code_to_add, target_line);
        },
        py::arg("file_path"), py::arg("code_to_add"), py::arg("target_line"),
        "Insert code_to_add after the first line containing target_line and the line after\n"
        "it, which is then repeated after the code. Errors are printed, not raised.");
  m.def("add_code_after_three_lines",
        [](py::object file_path, py::object code_to_add, py::object target_line,
           py::object n) { add_code_after_three_lines(file_path, code_to_add, target_line, n); },
        py::arg("file_path"), py::arg("code_to_add"), py::arg("target_line"),
        py::arg("n") = 3,
        "Insert code_to_add (UTF-8) as a line of its own after the first line equal to\n"
        "target_line once both are stripped and the n lines after it, or at the end of the\n"
        "file. Errors are printed, not raised.");
}

}  // namespace tidewell::installer
