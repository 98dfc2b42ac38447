#!/usr/bin/env bash
# The one entry point for tests: installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole suite under a virtual X display. Under CI
# (LUMIDEX_CI=1) a missing optional dependency stops configure and a skipped test fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/setup.sh

build="${LUMIDEX_BUILD_DIR:-$root/build/sanitize}"
ci=OFF
[ "${LUMIDEX_CI:-0}" = 1 ] && ci=ON
# No test runs the benchmarks or the demo programs (benchmarks/run.sh and scripts/screenshots.sh
# build their own): they are left out here.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIDEX_SANITIZE=ON \
  -DLUMIDEX_BENCHMARKS=OFF -DLUMIDEX_DEMOS=OFF -DLUMIDEX_WERROR="${LUMIDEX_WERROR:-OFF}" -DLUMIDEX_CI="$ci" >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"

cd "$build"
# -noreset: the server otherwise resets each time its last client leaves, and a test whose
# window connects during that reset finds no display.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j "$(nproc)" "$@"
