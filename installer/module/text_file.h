// Files and console through the interpreter, so the installer reads and writes text exactly
// as the interpreter's own open() does: universal newlines in, the platform's line end out,
// and its error texts.

#ifndef TIDEWELL_INSTALLER_MODULE_TEXT_FILE_H
#define TIDEWELL_INSTALLER_MODULE_TEXT_FILE_H

#include <pybind11/pybind11.h>

#include <string>

namespace tidewell::installer {

namespace py = pybind11;

// A null encoding names none, so that open() takes the platform's default.
py::str read_text(py::handle file_path, const char* encoding);

// Puts `text` in the file's place atomically: a temporary file in the same folder, with the
// original's permission bits, replaces the original only once it is complete, so an
// interruption never leaves a truncated file. A file that open(file_path, "w") would refuse
// is refused with the same error and left alone.
void replace_text(py::handle file_path, py::handle text, const char* encoding);

// The UTF-8 bytes of a str; TypeError naming `what` for anything else.
std::string utf8_of(py::handle value, const char* what);

// One line through the interpreter's built-in print.
void print_line(py::handle text);

}  // namespace tidewell::installer

#endif
