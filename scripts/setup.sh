# Shared set-up of the build and test commands; sourced, not run.
#
# Makes sure the Debian packages the build and the tests need are there (installing the
# missing ones when running as root, else naming them), finds CPython 3.12, and configures
# and builds into ./build. Sets TIDEWELL_PYTHON and TIDEWELL_BUILD. Builds and test runs use
# TIDEWELL_JOBS parallel jobs (default: one per processor).

TIDEWELL_JOBS="${TIDEWELL_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# locales: the code sets from which a test makes a locale with the host's cp1252.
tidewell_packages="cmake g++ make pybind11-dev libeigen3-dev libgtest-dev xvfb xauth chromium fonts-dejavu-core locales"

# tidewell_apt_get ARGS...: apt-get ARGS, waiting while another package manager holds the
# package lock (two set-ups at once, an unattended upgrade), in steps of 5 s up to
# TIDEWELL_APT_WAIT seconds (default 600) in all, with a line saying so; then its error.
tidewell_apt_get() {
  local waited=0 limit="${TIDEWELL_APT_WAIT:-600}" step=5 out status
  while true; do
    status=0
    out=$(DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>&1) || status=$?
    [ "$status" -eq 0 ] && return 0
    # apt's own words for a lock another process holds (dpkg's, or the package lists')
    if ! grep -qE "Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock" <<<"$out" ||
       [ "$waited" -ge "$limit" ]; then
      [ "$waited" -gt 0 ] && echo "The package lock was still held after $waited s." >&2
      printf '%s\n' "$out" >&2
      return "$status"
    fi
    if [ "$waited" -eq 0 ]; then
      echo "Another package manager holds the package lock: waiting for it, at most $limit s (Ctrl-C stops)."
    fi
    sleep "$step"
    waited=$((waited + step))
  done
}

# tidewell_ensure_packages [package...]: the named ones, by default those of the build.
tidewell_ensure_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0  # not a Debian system: trust the user
  local missing=""
  for p in ${*:-$tidewell_packages}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing packages:$missing"
    tidewell_apt_get update -qq && tidewell_apt_get install -y -qq $missing
  else
    echo "Missing Debian packages:$missing" >&2
    echo "Install them with: sudo apt-get install$missing" >&2
    return 1
  fi
}

# The one place that knows where our machines keep CPython 3.12: pyenv's 3.12.1, else a
# python3.12 on the path.
tidewell_find_python() {
  if [ -n "${TIDEWELL_PYTHON:-}" ]; then return 0; fi
  local prefix
  if command -v pyenv >/dev/null 2>&1 && prefix=$(pyenv prefix 3.12.1 2>/dev/null); then
    TIDEWELL_PYTHON="$prefix/bin/python3.12"
  elif command -v python3.12 >/dev/null 2>&1 && python3.12 -c '' 2>/dev/null; then
    TIDEWELL_PYTHON=$(command -v python3.12)
  else
    echo "CPython 3.12 not found: install it, or set TIDEWELL_PYTHON to its interpreter" >&2
    return 1
  fi
}

# tidewell_build [build-folder] [extra cmake arguments...]
tidewell_build() {
  TIDEWELL_BUILD="${1:-build}"
  shift || true
  tidewell_ensure_packages
  tidewell_find_python
  cmake -S . -B "$TIDEWELL_BUILD" -DPython_EXECUTABLE="$TIDEWELL_PYTHON" "$@" >/dev/null
  cmake --build "$TIDEWELL_BUILD" -j "$TIDEWELL_JOBS"
}
