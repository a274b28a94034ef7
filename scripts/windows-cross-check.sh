#!/usr/bin/env bash
# The Windows x64 cross-check: builds the pure libraries and every GoogleTest program for
# x86_64-w64-mingw32 (the preset windows-cross of CMakePresets.json), in Release and in
# Debug, with the extension modules left out and the interpreter not even looked for, and
# runs the tests under Wine, headless. Installs what it needs when run as root (else names
# it).
#
#   ./scripts/windows-cross-check.sh    into ./build-windows (its own Wine prefix inside)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

# googletest: the sources that libgtest-dev installs in /usr/src/googletest.
tidewell_ensure_packages cmake make g++-mingw-w64-x86-64-posix wine64 googletest libeigen3-dev

out=build-windows
mkdir -p "$out"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# A prefix of our own (also where CI runs as root: Wine refuses a prefix that another user
# owns), no debug chatter, and no offer to install Mono or Gecko, which would wait for an
# answer at the first start.
export WINEPREFIX="$PWD/$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Setting up the Wine prefix $WINEPREFIX ..."
  if ! timeout 300 "$wine" wineboot --init >"$out/wineboot.log" 2>&1; then
    echo "wineboot did not finish within 300 s (log: $out/wineboot.log)" >&2
    exit 1
  fi
  "$wineserver" -w  # the prefix is complete once its server has gone
fi

# Whether every test that failed in build folder $1 printed nothing at all.
unstarted_only() {
  local log="$1/Testing/Temporary/LastTest.log" failed="$1/Testing/Temporary/LastTestsFailed.log"
  [ -s "$failed" ] || return 1
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name) }
    /^Output:$/ { getline; getline; if ($0 != "<end of output>") spoke[name] = 1 }
    END { for (n in spoke) print n }' "$log" >"$1/spoke.txt"
  while IFS= read -r line; do
    if grep -qxF "${line#*:}" "$1/spoke.txt"; then return 1; fi
  done <"$failed"
}

summary=""
for config in Release Debug; do
  dir="$out/$(echo "$config" | tr '[:upper:]' '[:lower:]')"
  echo "== Windows x64 ($config): cross-build with mingw-w64 =="
  cmake --preset windows-cross -B "$dir" -DCMAKE_BUILD_TYPE="$config" >/dev/null
  # Building lists each program's tests, which runs it under Wine already.
  cmake --build "$dir" -j "$TIDEWELL_JOBS"
  echo "== Windows x64 ($config): the GoogleTests under Wine =="
  # One line per test would repeat the first pass's; failures and the totals are shown.
  routine='^ *(Start +[0-9]+: |[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed |Internal ctest)'
  if ! ctest --test-dir "$dir" --output-on-failure -j "$TIDEWELL_JOBS" | tee "$dir/ctest.log" |
    { grep -Ev "$routine" || true; }; then
    # Under load Wine now and then fails to start a program, which then prints nothing at
    # all (not even GoogleTest's first line). Such tests, and only such, run once more,
    # one at a time; a test that failed with output of its own fails the stage.
    if unstarted_only "$dir"; then
      echo "Wine did not start $(wc -l <"$dir/Testing/Temporary/LastTestsFailed.log") test" \
        "program(s); running them again"
      ctest --test-dir "$dir" --output-on-failure --rerun-failed | tee "$dir/ctest.log"
    else
      exit 1
    fi
  fi
  tests=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$dir/ctest.log")
  [ -n "$tests" ] || exit 1
  # The rerun counts only the tests it ran: the whole list is the first pass's.
  tests=$(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p')
  summary="$summary and $tests of $tests tests in $config"
done
"$wineserver" -w

programs=$(find "$out/release" -name '*_test.exe' | wc -l)
echo "Windows x64 cross-check: ${summary# and } passed under Wine ($programs GoogleTest programs)"
