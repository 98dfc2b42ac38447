#!/usr/bin/env bash
# The tests once more under ThreadSanitizer: the code that other threads log through, the
# channel's reader threads, the scanner client, and the program's own threads (the TWAIN pipe
# server, scan workers, the single-instance pipe, the signal watch) against the main thread and
# its windows. Only those programs are built, so this stays short. The window checks and the
# program end to end each get a virtual X display of their own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build="${LUMIDEX_THREAD_BUILD_DIR:-$root/build/thread}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIDEX_SANITIZE=thread \
  -DLUMIDEX_BENCHMARKS=OFF -DLUMIDEX_WERROR="${LUMIDEX_WERROR:-OFF}" >/dev/null
mapfile -t programs < <(ninja -C "$build" -t targets all |
  sed -n -E 's/^((logging|vchannel|scanner|app|ui)_[A-Za-z0-9_]+_test): .*/\1/p' | sort -u)
mapfile -t display_programs < <(ninja -C "$build" -t targets all |
  sed -n -E 's/^((app|ui)_[A-Za-z0-9_]+_(check|e2e)): .*/\1/p' | sort -u)
extra=()
if ninja -C "$build" -t targets all | grep -q '^loopback_libraries:'; then
  extra+=(loopback_libraries)
fi
cmake --build "$build" -j "$(nproc)" --target "${programs[@]}" "${display_programs[@]}" "${extra[@]}"

# tests/tsan.supp names the system libraries whose own threads the sanitizer cannot follow.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
export LUMIDEX_SOURCE_DIR="$root"
failed=0
run() {
  local program="$1"
  shift
  if ! "$@" "$build/bin/$program" --gtest_brief=1 >"$build/$program.log" 2>&1; then
    echo "ThreadSanitizer run failed: $program (see $build/$program.log)"
    tail -n 40 "$build/$program.log"
    failed=1
  fi
}
for program in "${programs[@]}"; do
  run "$program"
done
for program in "${display_programs[@]}"; do
  run "$program" xvfb-run -a -s "-screen 0 1280x1024x24"
done
count=$((${#programs[@]} + ${#display_programs[@]}))
[ "$failed" = 0 ] && echo "ThreadSanitizer: $count programs clean"
exit "$failed"
