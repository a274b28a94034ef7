#include "module/text_file.h"

#include <chrono>

namespace tidewell::installer {
namespace {

// On Windows a file that another program holds open without delete sharing (the host its
// page, say) cannot be replaced until that program lets go: PermissionError. So a refused
// replacement is tried again for a moment before it is reported.
constexpr std::chrono::seconds kReplaceFor{2};
constexpr double kReplaceRetrySeconds = 0.1;

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

[[noreturn]] void refuse(const py::str& message) {
  PyErr_SetObject(PyExc_OSError, message.ptr());
  throw py::error_already_set();
}

std::string what_is_at(int mode) {
  const py::module_ stat = py::module_::import("stat");
  if (stat.attr("S_ISDIR")(mode).cast<bool>()) return "a folder";
  if (stat.attr("S_ISFIFO")(mode).cast<bool>()) return "a named pipe";
  if (stat.attr("S_ISCHR")(mode).cast<bool>() || stat.attr("S_ISBLK")(mode).cast<bool>())
    return "a device";
  return "not a regular file";
}

// OSError unless `mode` is a regular file's.
void refuse_unless_regular(py::handle file_path, py::handle mode) {
  if (py::module_::import("stat").attr("S_ISREG")(mode).cast<bool>()) return;
  refuse(py::str("'{}' is {}, not a regular file; only a regular file is read or replaced")
             .format(file_path, what_is_at(mode.cast<int>())));
}

// A descriptor of `file_path` opened with `flags`, once it is known to be a regular file.
// Opened without waiting: a named pipe put there since it was looked at gives an error
// or a descriptor at once, never a wait for a writer or a reader.
py::object open_regular(py::handle file_path, const char* flags) {
  const py::module_ os = py::module_::import("os");
  refuse_unless_regular(file_path, os.attr("stat")(file_path).attr("st_mode"));
  const int extra = py::getattr(os, "O_NONBLOCK", py::int_(0)).cast<int>() |
                    py::getattr(os, "O_BINARY", py::int_(0)).cast<int>();  // Windows: no CRLF translation
  const py::object fd = os.attr("open")(file_path, os.attr(flags).cast<int>() | extra);
  try {
    refuse_unless_regular(file_path, os.attr("fstat")(fd).attr("st_mode"));
  } catch (py::error_already_set&) {
    quietly([&] { os.attr("close")(fd); });
    throw;
  }
  return fd;
}

py::object open_text(py::handle file, const char* mode, const char* encoding) {
  if (encoding == nullptr) return builtin("open")(file, mode);
  return builtin("open")(file, mode, py::arg("encoding") = encoding);
}

// The temporary files of a rewrite of `target` are ".<name>.tidewell-<random>.tmp": one
// pattern that no other program's files follow, so that those left behind can be found.
py::str temporary_prefix(py::handle target) {
  const py::object name = py::module_::import("os").attr("path").attr("basename")(target);
  return py::str(".{}.tidewell-").format(name);
}
constexpr const char* kTemporarySuffix = ".tmp";

// Runs `body`, dropping an OSError: for what may fail now and is tried again another time.
template <typename Body>
void unless_os_error(Body&& body) {
  try {
    body();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
  }
}

// os.replace(source, target), tried again while it is refused; then a PermissionError
// that names the target.
void replace_when_let_go(py::handle source, py::handle target) {
  const py::module_ os = py::module_::import("os");
  const auto deadline = std::chrono::steady_clock::now() + kReplaceFor;
  while (true) {
    try {
      os.attr("replace")(source, target);
      return;
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_PermissionError)) throw;
      if (std::chrono::steady_clock::now() >= deadline) {
        const py::object reason = e.value().attr("strerror");
        const py::str message =
            py::str("could not replace '{}' for {} s ({}): another program may hold it open; "
                    "'{}' was not changed")
                .format(target, kReplaceFor.count(),
                        reason.is_none() ? py::str(e.value()) : py::str(reason), target);
        const py::object error = py::handle(PyExc_PermissionError)(message);
        error.attr("__cause__") = e.value();
        PyErr_SetObject(PyExc_PermissionError, error.ptr());
        throw py::error_already_set();
      }
    }
    // Ctrl-C during the sleep ends the wait.
    py::module_::import("time").attr("sleep")(kReplaceRetrySeconds);
  }
}

}  // namespace

py::str read_text(py::handle file_path, const char* encoding) {
  const py::module_ os = py::module_::import("os");
  const py::module_ io = py::module_::import("io");
  const py::object fd = open_regular(file_path, "O_RDONLY");
  py::object file;
  try {
    file = io.attr("open")(fd, "rb");
  } catch (py::error_already_set&) {
    quietly([&] { os.attr("close")(fd); });
    throw;
  }
  const auto too_large = [&] {
    refuse(py::str("'{}' is larger than the {} MB a host page or script may have; it was "
                   "left as it is")
               .format(file_path, kLargestFile / (1024 * 1024)));
  };
  py::bytes data;
  try {
    if (os.attr("fstat")(fd).attr("st_size").cast<long long>() > kLargestFile) too_large();
    // One byte more than may be read tells a file that grew since.
    data = file.attr("read")(kLargestFile + 1);
    file.attr("close")();
  } catch (py::error_already_set&) {
    quietly([&] { file.attr("close")(); });
    throw;
  }
  if (static_cast<long long>(py::len(data)) > kLargestFile) too_large();
  // Decoded as open(file_path, "r") would: the same encoding, newlines and error texts.
  const py::object text = encoding == nullptr
                              ? io.attr("TextIOWrapper")(io.attr("BytesIO")(data))
                              : io.attr("TextIOWrapper")(io.attr("BytesIO")(data),
                                                         py::arg("encoding") = encoding);
  return text.attr("read")();
}

py::object rewrite_target(py::handle file_path) {
  const py::module_ os = py::module_::import("os");
  return os.attr("path").attr("realpath")(os.attr("fsdecode")(file_path));
}

void replace_text(py::handle file_path, py::handle text, const char* encoding) {
  const py::module_ os = py::module_::import("os");

  // Opening for writing without truncating raises what open(file_path, "w") would.
  os.attr("close")(open_regular(file_path, "O_WRONLY"));

  const py::object target = rewrite_target(file_path);
  const py::tuple made = py::module_::import("tempfile").attr("mkstemp")(
      py::arg("dir") = os.attr("path").attr("dirname")(target),
      py::arg("prefix") = temporary_prefix(target), py::arg("suffix") = kTemporarySuffix);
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
    replace_when_let_go(temp_path, target);
  } catch (py::error_already_set&) {
    quietly([&] { os.attr("remove")(temp_path); });
    throw;
  }
}

void remove_stale_temporary_files(py::handle file_path, std::int64_t before_ns) {
  const py::module_ os = py::module_::import("os");
  const py::object target = rewrite_target(file_path);
  const py::object folder = os.attr("path").attr("dirname")(target);
  const py::str prefix = temporary_prefix(target);
  py::list names;
  unless_os_error([&] { names = os.attr("listdir")(folder); });
  for (const py::handle name : names) {
    if (!name.attr("startswith")(prefix).cast<bool>() ||
        !name.attr("endswith")(kTemporarySuffix).cast<bool>()) {
      continue;
    }
    const py::object path = os.attr("path").attr("join")(folder, name);
    unless_os_error([&] {
      if (os.attr("stat")(path).attr("st_mtime_ns").cast<std::int64_t>() < before_ns) {
        os.attr("remove")(path);
      }
    });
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
