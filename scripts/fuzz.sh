#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each for a while: scripts/fuzz.sh [SECONDS] [TARGET...], 60 seconds each and
# every target by default. Seeds come from tests/fuzz/seeds/<target>/ where present; what a run
# learns stays in build/fuzz/corpus/<target>/ and a crashing input in build/fuzz/artifacts/.
# Not part of CI: a finding becomes an ordinary test of the module it concerns.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMIDEX_FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds="${1:-60}"
[ $# -gt 0 ] && shift

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DLUMIDEX_SANITIZE=fuzz -DLUMIDEX_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd "$root/tests/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')
fi
export LUMIDEX_SOURCE_DIR="$root"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/artifacts"
  seeds=()
  [ -d "$root/tests/fuzz/seeds/$target" ] && seeds+=("$root/tests/fuzz/seeds/$target")
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" "$corpus" "${seeds[@]}" >"$build/$target.log" 2>&1; then
    echo "fuzz: $target failed (see $build/$target.log)"
    tail -n 40 "$build/$target.log"
    status=1
  fi
done
exit $status
