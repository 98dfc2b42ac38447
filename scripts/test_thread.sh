#!/usr/bin/env bash
# The logging and channel tests once more under ThreadSanitizer: the code that other threads log
# through and the channel's reader threads. Only their programs are built, so this stays short.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build="${LUMIDEX_THREAD_BUILD_DIR:-$root/build/thread}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIDEX_SANITIZE=thread \
  -DLUMIDEX_BENCHMARKS=OFF -DLUMIDEX_WERROR="${LUMIDEX_WERROR:-OFF}" >/dev/null
mapfile -t programs < <(ninja -C "$build" -t targets all |
  sed -n -E 's/^((logging|vchannel)_[A-Za-z0-9_]+_test): .*/\1/p' | sort -u)
extra=()
if ninja -C "$build" -t targets all | grep -q '^loopback_libraries:'; then
  extra+=(loopback_libraries)
fi
cmake --build "$build" -j "$(nproc)" --target "${programs[@]}" "${extra[@]}"

# tests/tsan.supp names the system libraries whose own threads the sanitizer cannot follow.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
export LUMIDEX_SOURCE_DIR="$root"
failed=0
for program in "${programs[@]}"; do
  if ! "$build/bin/$program" --gtest_brief=1 >"$build/$program.log" 2>&1; then
    echo "ThreadSanitizer run failed: $program (see $build/$program.log)"
    tail -n 40 "$build/$program.log"
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "ThreadSanitizer: ${#programs[@]} programs clean"
exit "$failed"
