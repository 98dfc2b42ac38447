#!/usr/bin/env bash
# The benchmark command: builds the Release configuration into build/release and prints the MD5
# digest, GetFile and logging each as a ratio to its anchor measured in the same run. Arguments
# go to the program (--runs N, --only md5,transfer,logging, --records N, --file-mib N, --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/setup.sh
build="${LUMIDEX_BENCH_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIDEX_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "${LUMIDEX_BUILD_JOBS:-4}" --target lumidex_bench
exec "$build/bin/lumidex-bench" "$@"
