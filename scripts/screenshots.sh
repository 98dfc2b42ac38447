#!/usr/bin/env bash
# Screenshots of the program's windows on a virtual display, written to docs/screenshots/.
# Rerunnable by anyone: installs what is missing, builds the programs it shows, starts Xvfb with
# a window manager (so windows have their title bars), and captures each window when the program
# says it is ready.
#
# Each shot is one stage of a program run with --markers DIR: the program writes
# DIR/<stage>.ready holding the title of the window to capture, and waits until the file is gone.
# To add shots, add a line to the SHOTS table: program, then its stages in order.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/docs/screenshots"
build="${LUMIDEX_SCREENSHOT_BUILD_DIR:-$root/build/screenshots}"

SHOTS=(
  "lumidex-boxes-demo progress progress-finished about"
  "lumidex-scan-demo scan-progress scan-finished"
)

if [ "${1:-}" != "--inside" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDEX_BENCHMARKS=OFF >/dev/null
  programs=()
  for line in "${SHOTS[@]}"; do programs+=("${line%% *}"); done
  cmake --build "$build" -j 4 --target "${programs[@]}"
  mkdir -p "$out"
  # The main dialog's shots come from a script of their own, on a display of their own.
  "$root/scripts/screenshots-main.sh"
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$build" "$out"
fi

build="$2"
out="$3"
markers="$(mktemp -d)"
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true; rm -rf "$markers"' EXIT
sleep 1

# Waits for a stage's marker, captures the window it names with its frame, releases the stage.
capture() {
  local stage="$1" marker="$markers/$1.ready" waited=0
  while [ ! -f "$marker" ]; do
    sleep 0.2
    waited=$((waited + 1))
    if [ "$waited" -gt 300 ]; then echo "screenshots: stage $stage never came" >&2; return 1; fi
  done
  local title id
  title="$(head -n 1 "$marker")"
  id="$(xwininfo -name "$title" | awk '/Window id:/ {print $4}')"
  import -frame -window "$id" "$out/$stage.png"
  echo "screenshots: $out/$stage.png"
  rm -f "$marker"
}

for line in "${SHOTS[@]}"; do
  read -r program stages <<<"$line"
  "$build/bin/$program" --markers "$markers" &
  pid=$!
  for stage in $stages; do capture "$stage"; done
  wait "$pid"
done
