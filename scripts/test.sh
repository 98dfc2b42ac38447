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

# A temporary folder of the suite's own: each case runs with a folder of its own in it and fails
# when it leaves anything there (tests/support/own_temp_folder.sh); what is still here at the end
# (a case stopped at its limit) fails the run too, named with its case.
suite_tmp="$(mktemp -d "$("$root/tests/support/suite_temp_base.sh")/lumidex-suite.XXXXXX")"
chmod 0711 "$suite_tmp"  # a test's process of another user reaches its case's folder, as it reaches /tmp
trap 'rm -rf "$suite_tmp"' EXIT

cd "$build"
# CTest names a skipped test only; its reason is in the test's output, which CTest keeps in its log
# of the run: said after CTest's closing lines, each reason once with the tests it left out.
run_log="$build/Testing/Temporary/LastTest.log"
rm -f "$run_log"
status=0
# -noreset: the server otherwise resets each time its last client leaves, and a test whose
# window connects during that reset finds no display.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" env TMPDIR="$suite_tmp" \
  ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
"$root/tests/support/skip_reasons.sh" "$run_log"
"$root/tests/support/temp_folder_left.sh" "$suite_tmp" || status=1
exit "$status"
