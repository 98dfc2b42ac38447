#!/usr/bin/env bash
# Screenshots of the main dialog against the client-device simulator (two scanners), in English
# and in French, written to docs/screenshots/main-en.png and main-fr.png. Rerunnable by anyone;
# scripts/screenshots.sh runs it too. Installs what is missing, builds lumidex-main-demo, and runs
# it on a virtual display with a window manager, capturing each stage the program announces.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/docs/screenshots"
build="${LUMIDEX_SCREENSHOT_BUILD_DIR:-$root/build/screenshots}"
stages="main-en main-fr"

if [ "${1:-}" != "--inside" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDEX_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j 4 --target lumidex-main-demo
  mkdir -p "$out"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inside "$build" "$out"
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

"$build/bin/lumidex-main-demo" --markers "$markers" &
pid=$!
for stage in $stages; do capture "$stage"; done
wait "$pid"
