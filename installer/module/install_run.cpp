#include "module/install_run.h"

#include "core/fragments.h"
#include "module/insertions.h"
#include "module/text_file.h"

namespace tidewell::installer {
namespace {

// Whether an earlier import (in another process) has made this step already; ids in the
// page must stay unique. A file that cannot be read is for the insertion to report.
bool made_before(py::handle file_path, const InstallStep& step) {
  try {
    const py::str text = read_text(file_path, encoding_of(step.insertion));
    return already_installed(utf8_of(text, "file text"), step);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return false;
  }
}

void insert(const InstallStep& step, py::handle file_path) {
  const py::str code(step.code);
  const py::str anchor(step.anchor);
  switch (step.insertion) {
    case Insertion::after_line:
      add_code_after_line(file_path, code, anchor);
      break;
    case Insertion::after_two_lines:
      add_code_after_two_lines(file_path, code, anchor);
      break;
    case Insertion::after_lines:
      add_code_after_three_lines(file_path, code, anchor, py::int_(step.n));
      break;
  }
}

}  // namespace

void bind_fragments(py::module_& m) {
  m.attr("code1") = py::str(code1);
  m.attr("code2") = py::str(code2);
  m.attr("code3") = py::str(code3);
  m.attr("code4") = py::str(code4);
}

void bind_paths(py::module_& m) {
  const py::object os_path = m.attr("os").attr("path");
  const py::object own_folder = os_path.attr("dirname")(os_path.attr("abspath")(m.attr("__file__")));
  // A bundled host unpacks its files into the folder it names as sys._MEIPASS.
  m.attr("base_path") = py::getattr(m.attr("sys"), "_MEIPASS", own_folder);
  m.attr("file_path_html") = os_path.attr("join")(m.attr("base_path"), "index.html");
  m.attr("file_path_js") = os_path.attr("join")(m.attr("base_path"), "scripts.js");
}

void run_install(py::module_& m) {
  for (const InstallStep& step : install_steps) {
    const py::object file_path =
        m.attr(step.file == HostFile::page ? "file_path_html" : "file_path_js");
    if (made_before(file_path, step)) {
      print_line(py::str(already_installed_message(step)));
      continue;
    }
    insert(step, file_path);
  }
}

}  // namespace tidewell::installer
