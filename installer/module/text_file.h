// Files and console through the interpreter, so the installer reads and writes text exactly
// as the interpreter's own open() does: universal newlines in, the platform's line end out,
// and its error texts.

#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace tidewell::installer {

namespace py = pybind11;

// The largest page or script read: the host's are a few hundred kilobytes, and a file's
// lines are held a few times over while it is rewritten, so one far larger is refused.
inline constexpr long long kLargestFile = 16LL * 1024 * 1024;

// A null encoding names none, so that open() takes the platform's default. Only a regular
// file of at most kLargestFile bytes is read: anything else (a named pipe, which would
// hold the import for ever, a device) is refused with an OSError, untouched.
py::str read_text(py::handle file_path, const char* encoding);

// The file that a rewrite of `file_path` replaces: the path made absolute and followed
// through symbolic links, for it is the file itself that writing in place would change.
// Its temporary files and its lock lie beside it.
py::object rewrite_target(py::handle file_path);

// Puts `text` in the file's place atomically: a temporary file in the same folder, with the
// original's permission bits, replaces the original only once it is complete, so an
// interruption never leaves a truncated file. A file that open(file_path, "w") would refuse
// is refused with the same error and left alone, and so is anything but a regular file. The temporary file is named
// ".<name>.tidewell-<random>.tmp", after the file's own name. A file that cannot be replaced
// (on Windows, one that another program holds open) is tried again for 2 s, sleeping in
// between, then refused with a PermissionError that names it.
void replace_text(py::handle file_path, py::handle text, const char* encoding);

// Removes the temporary files of rewrites of `file_path` that were last written before
// `before_ns` (as st_mtime_ns counts), which rewrites that were killed midway leave behind.
// As much as can be done now: one that cannot be removed (on Windows, one that another
// program holds open) is left for a later call.
void remove_stale_temporary_files(py::handle file_path, std::int64_t before_ns);

// The UTF-8 bytes of a str; TypeError naming `what` for anything else.
std::string utf8_of(py::handle value, const char* what);

// One line through the interpreter's built-in print.
void print_line(py::handle text);

// For cleaning up while an error is already on its way out: a second error from the
// cleanup would hide the first, so it is dropped.
template <typename Cleanup>
void quietly(Cleanup&& cleanup) {
  try {
    cleanup();
  } catch (py::error_already_set&) {
  }
}

}  // namespace tidewell::installer
