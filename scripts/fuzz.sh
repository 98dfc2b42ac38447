#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer), then for each target: first every kept input once, as a regression check, then new
# inputs for a while. scripts/fuzz.sh [SECONDS] [TARGET...]: 60 seconds each and every target by
# default; 0 replays the kept inputs only. CI runs it with a few seconds.
#
# Kept inputs: the seeds in tests/fuzz/seeds/<target>/, and in tests/fuzz/crashes/<target>/ every
# input that once found a fault (copied there from build/fuzz/artifacts/ with the fix, beside the
# ordinary test of the module it concerns). What a run learns stays in build/fuzz/corpus/<target>/,
# a crashing input in build/fuzz/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMIDEX_FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds="${1:-60}"
[ $# -gt 0 ] && shift
case "$seconds" in '' | *[!0-9]*) echo "fuzz: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;; esac

"$root/scripts/setup.sh" --fuzz
ci=OFF
[ "${LUMIDEX_CI:-0}" = 1 ] && ci=ON
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DLUMIDEX_SANITIZE=fuzz -DLUMIDEX_BENCHMARKS=OFF -DLUMIDEX_CI="$ci" >/dev/null
# Only the targets and what they link: the rest of the tree is built and tested by the other builds.
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd "$root/tests/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')
fi
export LUMIDEX_SOURCE_DIR="$root"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# An input that runs longer than this (seconds) is a hang and fails its target; a new such input
# is kept in the artifacts as a crashing one is.
per_input=${LUMIDEX_FUZZ_INPUT_TIMEOUT:-60}
failed=()
replayed=0
for target in "${targets[@]}"; do
  program="$build/bin/fuzz_$target"
  log="$build/$target.log"
  mkdir -p "$build/corpus/$target" "$build/artifacts"
  kept=()
  for dir in "$root/tests/fuzz/seeds/$target" "$root/tests/fuzz/crashes/$target"; do
    [ -d "$dir" ] && mapfile -t -O "${#kept[@]}" kept < <(find "$dir" -type f | sort)
  done
  then=""
  [ "$seconds" -gt 0 ] && then=", then ${seconds}s of new inputs"
  echo "fuzz: $target: ${#kept[@]} kept inputs$then"
  # Given files, libFuzzer runs each once and stops at the first fault.
  if [ ${#kept[@]} -gt 0 ] && ! "$program" -timeout="$per_input" "${kept[@]}" >"$log" 2>&1; then
    echo "fuzz: $target FAILED on a kept input (see $log)"
    tail -n 40 "$log"
    failed+=("$target")
    continue
  fi
  replayed=$((replayed + ${#kept[@]}))
  [ "$seconds" -gt 0 ] || continue
  seeds=()
  [ -d "$root/tests/fuzz/seeds/$target" ] && seeds+=("$root/tests/fuzz/seeds/$target")
  if ! "$program" -max_total_time="$seconds" -timeout="$per_input" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" "$build/corpus/$target" "${seeds[@]}" >>"$log" 2>&1; then
    echo "fuzz: $target FAILED (see $log; the input is in $build/artifacts/)"
    tail -n 40 "$log"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets clean: $replayed kept inputs replayed, then ${seconds}s of new inputs each"
