#!/usr/bin/env bash
# Builds both modules and runs every test (C++ core, interpreter, installer, browser and
# window tests) through CTest; then cross-builds the pure libraries and their GoogleTests
# for Windows x64 and runs them under Wine (scripts/windows-cross-check.sh); then builds
# the modules again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole
# suite against that build, where any sanitizer report fails the run. Does its own set-up
# on a fresh machine.
#
#   TIDEWELL_SKIP_SANITIZERS=1 ./scripts/test.sh   the first pass only
#   TIDEWELL_SKIP_WINDOWS=1 ./scripts/test.sh      all but the Windows cross-check
#   TIDEWELL_JOBS=8 ./scripts/test.sh               at most 8 parallel jobs
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

tidewell_build build
ctest --test-dir build --output-on-failure -j "$TIDEWELL_JOBS"

[ "${TIDEWELL_SKIP_SANITIZERS:-0}" = 1 ] && exit 0  # the first pass only

if [ "${TIDEWELL_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== The pure libraries and their GoogleTests built for Windows x64, run under Wine =="
  ./scripts/windows-cross-check.sh
fi

echo "== The same tests against the sanitizer build =="
tidewell_build build-sanitize -DTIDEWELL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build-sanitize --output-on-failure -j "$TIDEWELL_JOBS"
