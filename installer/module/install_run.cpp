#include "module/install_run.h"

#include <algorithm>
#include <span>

#include "core/fragments.h"
#include "module/file_lock.h"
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

void run_steps(py::handle file_path, std::span<const InstallStep> steps) {
  for (const InstallStep& step : steps) {
    if (made_before(file_path, step)) {
      print_line(py::str(already_installed_message(step)));
      continue;
    }
    insert(step, file_path);
  }
}

bool folder_exists(py::handle file_path) {
  const py::object os_path = py::module_::import("os").attr("path");
  return os_path.attr("isdir")(os_path.attr("dirname")(rewrite_target(file_path))).cast<bool>();
}

// The steps on one file, run under its lock, where each looks for its fragment once more:
// another install may have added it since the first look.
void install_into(py::handle file_path, std::span<const InstallStep> steps) {
  // Most imports find every fragment in place already. They take no lock then, which they
  // could not do where the host's folder may only be read.
  if (std::all_of(steps.begin(), steps.end(),
                  [&](const InstallStep& step) { return made_before(file_path, step); })) {
    for (const InstallStep& step : steps) print_line(py::str(already_installed_message(step)));
    return;
  }
  // Without its folder there is no file to protect: the steps report it missing.
  if (!folder_exists(file_path)) {
    run_steps(file_path, steps);
    return;
  }
  // A lock that cannot be had is reported as an insertion's error is, and the file's steps
  // are skipped.
  reporting_errors([&] {
    const FileLock lock(file_path);
    // Any temporary file older than the lock was left by a rewrite that ended without
    // removing it: every rewrite of an install runs under the lock.
    remove_stale_temporary_files(file_path, lock.taken_at_ns());
    run_steps(file_path, steps);
  });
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
  // In their order; the steps that follow each other on one file share one hold of its lock.
  const std::span<const InstallStep> steps(install_steps);
  for (auto first = steps.begin(); first != steps.end();) {
    const auto end = std::find_if(first, steps.end(), [&](const InstallStep& step) {
      return step.file != first->file;
    });
    install_into(m.attr(first->file == HostFile::page ? "file_path_html" : "file_path_js"),
                 std::span<const InstallStep>(first, end));
    first = end;
  }
}

}  // namespace tidewell::installer
