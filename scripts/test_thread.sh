#!/usr/bin/env bash
# The whole suite once more under ThreadSanitizer, as scripts/test.sh runs it under AddressSanitizer:
# every test program registered with CTest, not a chosen few, since threads start in every layer
# (the platform's timers and pipes, the loggers' writers, the channel's readers, the scanner
# client, the program's pipe server, scan workers, single-instance pipe and signal watch, the
# bridges and the tools' peers). It fails when fewer programs ran than are registered, here or in
# the AddressSanitizer build (LUMIDEX_BUILD_DIR, default build/sanitize) when that one is there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build="${LUMIDEX_THREAD_BUILD_DIR:-$root/build/thread}"
reference="${LUMIDEX_BUILD_DIR:-$root/build/sanitize}"
ci=OFF
[ "${LUMIDEX_CI:-0}" = 1 ] && ci=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIDEX_SANITIZE=thread \
  -DLUMIDEX_BENCHMARKS=OFF -DLUMIDEX_DEMOS=OFF -DLUMIDEX_WERROR="${LUMIDEX_WERROR:-OFF}" -DLUMIDEX_CI="$ci" >/dev/null
cmake --build "$build" -j "$(nproc)"

# tests/tsan.supp names the system libraries whose own threads the sanitizer cannot follow.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
export LUMIDEX_SOURCE_DIR="$root"

# programs_of BUILD: "test-name program" for each test CTest has registered in BUILD; the program
# is the first word of the test's command that lies in BUILD.
programs_of() {
  (cd "$1" && ctest --show-only=json-v1) | python3 -c '
import json, os, sys
build = os.path.realpath(sys.argv[1])
for test in json.load(sys.stdin).get("tests", []):
    words = [w for w in test.get("command", []) if os.path.isabs(w) and os.path.realpath(w).startswith(build + os.sep)]
    print(test["name"], os.path.basename(words[0]) if words else "?")
' "$1"
}

registered="$build/registered.txt"
programs_of "$build" >"$registered"
count_programs() { awk '{print $2}' "$@" | sort -u | grep -c . || true; }
registered_programs=$(count_programs "$registered")

log="$build/thread-suite.log"
# A temporary folder of the suite's own, as scripts/test.sh has it: a case that leaves anything in
# its own folder there fails, and so does the run when anything is left at the end.
suite_tmp="$(mktemp -d "$("$root/tests/support/suite_temp_base.sh")/lumidex-suite.XXXXXX")"
chmod 0711 "$suite_tmp"  # a test's process of another user reaches its case's folder, as it reaches /tmp
trap 'rm -rf "$suite_tmp"' EXIT
cd "$build"
# Each skip's reason, from CTest's log of the run, after its closing lines (as scripts/test.sh).
run_log="$build/Testing/Temporary/LastTest.log"
rm -f "$run_log"
status=0
# -noreset: the server otherwise resets each time its last client leaves, and a test whose
# window connects during that reset finds no display.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" env TMPDIR="$suite_tmp" \
  ctest --output-on-failure -j "$(nproc)" | tee "$log" || status=1
"$root/tests/support/skip_reasons.sh" "$run_log" | tee -a "$log"
cd "$root"
"$root/tests/support/temp_folder_left.sh" "$suite_tmp" | tee -a "$log" || status=1

# The programs of the tests CTest reports as run, passed or failed.
ran_programs=$(sed -n -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.+.*(Passed|Failed|\*\*\*).*/\1/p' "$log" |
  awk 'NR == FNR { ran[$1] = 1; next } ($1 in ran) { print }' - "$registered" | count_programs)
ran_tests=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#' "$log" || true)

expected=$registered_programs
if [ -f "$reference/CTestTestfile.cmake" ]; then
  reference_programs=$(programs_of "$reference" | count_programs)
  [ "$reference_programs" -gt "$expected" ] && expected=$reference_programs
  echo "ThreadSanitizer: $registered_programs programs registered here, $reference_programs in $reference"
fi
if [ "$ran_programs" -lt "$expected" ] || [ "$ran_programs" -eq 0 ]; then
  echo "ThreadSanitizer: FAILED: $ran_programs test programs ran, $expected are registered"
  status=1
fi
if [ "$status" = 0 ]; then
  echo "ThreadSanitizer: $ran_programs programs clean ($ran_tests tests)"
else
  echo "ThreadSanitizer: FAILED ($ran_programs of $expected programs ran, $ran_tests tests; see $log)"
fi
exit "$status"
