#include "module/text_file.h"

namespace tidewell::installer {
namespace {

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

py::object open_text(py::handle file, const char* mode, const char* encoding) {
  if (encoding == nullptr) return builtin("open")(file, mode);
  return builtin("open")(file, mode, py::arg("encoding") = encoding);
}

// While an error is already on its way out, a second one from cleaning up would hide it.
template <typename Cleanup>
void quietly(Cleanup&& cleanup) {
  try {
    cleanup();
  } catch (py::error_already_set&) {
  }
}

}  // namespace

py::str read_text(py::handle file_path, const char* encoding) {
  py::object file = open_text(file_path, "r", encoding);
  try {
    py::str text = file.attr("read")();
    file.attr("close")();
    return text;
  } catch (py::error_already_set&) {
    quietly([&] { file.attr("close")(); });
    throw;
  }
}

void replace_text(py::handle file_path, py::handle text, const char* encoding) {
  const py::module_ os = py::module_::import("os");
  const py::object os_path = os.attr("path");

  // Opening for writing without truncating raises what open(file_path, "w") would.
  os.attr("close")(os.attr("open")(file_path, os.attr("O_WRONLY")));

  // Through a symbolic link to the file itself, which is what writing in place would change.
  const py::object target = os_path.attr("realpath")(os.attr("fsdecode")(file_path));
  const py::tuple made = py::module_::import("tempfile").attr("mkstemp")(
      py::arg("dir") = os_path.attr("dirname")(target),
      py::arg("prefix") = py::str(".") + py::str(os_path.attr("basename")(target)) + py::str("."),
      py::arg("suffix") = ".tmp");
  const py::object temp_fd = made[0];
  const py::object temp_path = made[1];
  try {
    py::object file;
    try {
      file = open_text(temp_fd, "w", encoding);
    } catch (py::error_already_set&) {
      quietly([&] { os.attr("close")(temp_fd); });
      throw;
    }
    try {
      file.attr("write")(text);
      file.attr("flush")();
      os.attr("fsync")(file.attr("fileno")());
      file.attr("close")();
    } catch (py::error_already_set&) {
      quietly([&] { file.attr("close")(); });
      throw;
    }
    const py::object mode = os.attr("stat")(target).attr("st_mode");
    os.attr("chmod")(temp_path, py::module_::import("stat").attr("S_IMODE")(mode));
    os.attr("replace")(temp_path, target);
  } catch (py::error_already_set&) {
    quietly([&] { os.attr("remove")(temp_path); });
    throw;
  }
}

std::string utf8_of(py::handle value, const char* what) {
  if (!PyUnicode_Check(value.ptr())) {
    PyErr_Format(PyExc_TypeError, "%s must be str, not %.200s", what,
                 Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

void print_line(py::handle text) { builtin("print")(text); }

}  // namespace tidewell::installer
