// A lock on one host file that holds across processes, so that an install's check for its
// fragments and its rewrite of the file make one step: another install, in another
// process, cannot read the file between them and add the same fragments a second time.
//
// The lock is a file beside the host file, ".<name>.tidewell.lock", that only one process
// can create: it is created exclusively through the interpreter's os.open (O_EXCL, the same
// on Windows and elsewhere) and removed by its holder when done. Windows may refuse a lock
// file, or its removal, with PermissionError while another program still has it open (one
// pending deletion among them): that is waited out like a lock that is held.

#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace tidewell::installer {

namespace py = pybind11;

class FileLock {
 public:
  // Waits for the lock of `file_path`, trying again every few milliseconds and sleeping in
  // between; Ctrl-C ends the wait. Raises TimeoutError when another install still holds it
  // after 15 seconds.
  explicit FileLock(py::handle file_path);
  ~FileLock();

  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // When the lock was taken, by the file system's time stamp of the lock file.
  std::int64_t taken_at_ns() const { return taken_at_ns_; }

 private:
  py::object path_;
  std::int64_t taken_at_ns_ = 0;
};

}  // namespace tidewell::installer
