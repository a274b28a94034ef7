#include "module/file_lock.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "module/text_file.h"

namespace tidewell::installer {
namespace {

using std::chrono::steady_clock;

// A live install holds a lock for one read and at most two rewrites of a page: a few
// milliseconds, or a few seconds where a rewrite waits for a page held open. So a lock file
// whose time stamp is further than this from now was left by an install killed while it
// held the lock, and the next install to find it takes it away: a killed install delays
// the later ones by this much at most. Further counts both ways, lest a stamp in the future
// (from a clock set back since) keep a dead lock alive.
constexpr std::chrono::seconds kStaleAfter{10};
// Longer than kStaleAfter, so that the install after a killed one waits the dead lock out
// instead of giving up.
constexpr std::chrono::seconds kWaitFor{15};
constexpr double kRetryEverySeconds = 0.01;

py::module_ os_module() { return py::module_::import("os"); }

py::object lock_path_of(py::handle file_path) {
  const py::object os_path = os_module().attr("path");
  const py::object target = rewrite_target(file_path);
  const py::str name = py::str(".{}.tidewell.lock").format(os_path.attr("basename")(target));
  return os_path.attr("join")(os_path.attr("dirname")(target), name);
}

// Whether the folder has an entry by the name of `path`, also one that cannot be looked at.
bool something_named(py::handle path) {
  try {
    os_module().attr("stat")(path);
    return true;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_FileNotFoundError)) return false;
    if (e.matches(PyExc_OSError)) return true;
    throw;
  }
}

// Creates the file at `path` if there is none, in one step that only one process can win;
// gives the new file's time stamp, or nothing when the file was there already.
//
// Windows refuses to create a file by the name of one that is pending deletion (its holder
// removed it while another program still had it open) with PermissionError: that one is
// there already too. Where nothing has the name, the folder itself refuses new files, and
// that is the error to report.
std::optional<std::int64_t> create_exclusively(py::handle path) {
  const py::module_ os = os_module();
  const int flags = os.attr("O_WRONLY").cast<int>() | os.attr("O_CREAT").cast<int>() |
                    os.attr("O_EXCL").cast<int>();
  py::object fd;
  for (bool again = true;; again = false) {
    try {
      fd = os.attr("open")(path, flags);
      break;
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_FileExistsError)) return std::nullopt;
      if (!e.matches(PyExc_PermissionError)) throw;
      if (something_named(path)) return std::nullopt;
      if (!again) throw;  // once more: the deletion may have ended since
    }
  }
  try {
    // The holder's process id, for whoever comes across the file.
    os.attr("write")(fd, py::str(os.attr("getpid")()).attr("encode")());
    const auto stamp = os.attr("fstat")(fd).attr("st_mtime_ns").cast<std::int64_t>();
    os.attr("close")(fd);
    return stamp;
  } catch (py::error_already_set&) {
    quietly([&] { os.attr("close")(fd); });
    quietly([&] { os.attr("remove")(path); });
    throw;
  }
}

// Whether the file at `path` is stamped further than kStaleAfter from now; a file that is
// no longer there is not, nor one that cannot be looked at (on Windows, one pending
// deletion: it is on its way out).
bool is_stale(py::handle path) {
  std::int64_t stamp = 0;
  try {
    stamp = os_module().attr("stat")(path).attr("st_mtime_ns").cast<std::int64_t>();
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_FileNotFoundError) || e.matches(PyExc_PermissionError)) return false;
    throw;
  }
  const auto now = py::module_::import("time").attr("time_ns")().cast<std::int64_t>();
  return std::llabs(now - stamp) > std::chrono::nanoseconds(kStaleAfter).count();
}

// Removes the file at `path`; whether it is gone. Windows refuses to remove a file that
// another program holds open, or one already pending deletion, with PermissionError: it
// stays for now.
bool remove_if_there(py::handle path) {
  try {
    os_module().attr("remove")(path);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_PermissionError)) return false;
    if (!e.matches(PyExc_FileNotFoundError)) throw;
  }
  return true;
}

// Takes the lock file at `path` away when it is stale; whether it did.
bool break_if_stale(const py::object& path) {
  if (!is_stale(path)) return false;
  // Of the installs that find the same stale lock, one at a time decides on it, holding a
  // second lock file, and looks at it again: another may have taken it away and taken the
  // lock afresh since the first look. Were each to remove what it found stale at once, the
  // second could remove the lock the first had just taken, and both would go on.
  const py::object breaker = path + py::str(".break");
  if (!create_exclusively(breaker)) {
    // One killed while it decided leaves its breaker behind, stale in turn after a while.
    if (is_stale(breaker)) remove_if_there(breaker);
    return false;
  }
  bool broken = false;
  try {
    broken = is_stale(path) && remove_if_there(path);
  } catch (py::error_already_set&) {
    quietly([&] { os_module().attr("remove")(breaker); });
    throw;
  }
  os_module().attr("remove")(breaker);
  return broken;
}

[[noreturn]] void throw_timed_out(py::handle lock_path, py::handle file_path) {
  const py::str message =
      py::str("timed out after {} s waiting for another install to release '{}'; '{}' was "
              "not changed")
          .format(kWaitFor.count(), lock_path, file_path);
  PyErr_SetObject(PyExc_TimeoutError, message.ptr());
  throw py::error_already_set();
}

}  // namespace

FileLock::FileLock(py::handle file_path) : path_(lock_path_of(file_path)) {
  const py::object sleep = py::module_::import("time").attr("sleep");
  const auto deadline = steady_clock::now() + kWaitFor;
  while (true) {
    if (const auto stamp = create_exclusively(path_)) {
      taken_at_ns_ = *stamp;
      return;
    }
    const bool broken = break_if_stale(path_);
    if (steady_clock::now() >= deadline) throw_timed_out(path_, file_path);
    if (broken) continue;  // the lock is free: no need to wait for it
    // A Ctrl-C that came between two sleeps is taken up here, one during a sleep ends it.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    sleep(kRetryEverySeconds);
  }
}

FileLock::~FileLock() {
  // Nothing may leave a destructor, and there is no one to report to: a lock file that
  // cannot be removed goes stale, and the next install takes it away.
  try {
    os_module().attr("remove")(path_);
  } catch (...) {
  }
}

}  // namespace tidewell::installer
