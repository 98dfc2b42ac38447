#!/usr/bin/env bash
# Screenshots of the program's windows on a virtual display, written to docs/screenshots/.
# Rerunnable by anyone: installs what is missing, builds the programs it shows, starts Xvfb with
# a window manager (so windows have their title bars), and captures each window when the program
# says it is ready.
#
# Each shot is one stage of a program run with --markers DIR: the program writes
# DIR/<stage>.ready holding the title of the window to capture, and waits until the file is gone.
# To add shots, add a line to the SHOTS table: the virtual screen's size, the program, then its
# stages in order. Programs that share a screen size share one display. The main dialog (against
# the client-device simulator with two scanners, in English and in French) has the larger screen.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/docs/screenshots"
build="${LUMIDEX_SCREENSHOT_BUILD_DIR:-$root/build/screenshots}"

SHOTS=(
  "1280x1024 lumidex-main-demo main-en main-fr"
  "1024x768 lumidex-boxes-demo progress progress-finished about"
  "1024x768 lumidex-scan-demo scan-progress scan-finished"
)

if [ "${1:-}" != "--inside" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDEX_BENCHMARKS=OFF >/dev/null
  programs=()
  screens=()
  for line in "${SHOTS[@]}"; do
    read -r screen program _ <<<"$line"
    programs+=("$program")
    [[ " ${screens[*]} " == *" $screen "* ]] || screens+=("$screen")
  done
  cmake --build "$build" -j 4 --target "${programs[@]}"
  mkdir -p "$out"
  for screen in "${screens[@]}"; do
    xvfb-run -a -s "-screen 0 ${screen}x24" "$0" --inside "$build" "$out" "$screen"
  done
  exit 0
fi

build="$2"
out="$3"
screen="$4"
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
  read -r size program stages <<<"$line"
  [ "$size" = "$screen" ] || continue
  "$build/bin/$program" --markers "$markers" &
  pid=$!
  for stage in $stages; do capture "$stage"; done
  wait "$pid"
done
