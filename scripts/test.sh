#!/usr/bin/env bash
# Builds both modules and runs every test (C++ core, interpreter, installer, browser and
# window tests) through CTest. Does its own set-up on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
tidewell_build build
ctest --test-dir build --output-on-failure -j "$(nproc 2>/dev/null || echo 2)"
