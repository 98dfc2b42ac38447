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
# The program itself, connected to the device simulator: shot name, then the language it runs in.
PROGRAM_SHOTS=(
  "main-en en_US.UTF-8"
  "main-fr fr_FR.UTF-8"
)
PROGRAM_TARGETS=(lumidex lumidex-devsim-scanner lumidex-twain loopback_libraries)

if [ "${1:-}" != "--inside" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDEX_BENCHMARKS=OFF >/dev/null
  programs=()
  for line in "${SHOTS[@]}"; do programs+=("${line%% *}"); done
  cmake --build "$build" -j 4 --target "${programs[@]}" "${PROGRAM_TARGETS[@]}"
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

for line in "${SHOTS[@]}"; do
  read -r program stages <<<"$line"
  "$build/bin/$program" --markers "$markers" &
  pid=$!
  for stage in $stages; do capture "$stage"; done
  wait "$pid"
done

# Starts the program with settings, logs and device of its own in the given language, waits until
# its window shows the scanner list (the TWAIN pipe answers from then on) and captures the window.
program_shot() {
  local name="$1" lang="$2" dir
  dir="$(mktemp -d)"
  mkdir -m 0700 "$dir/runtime" "$dir/device" "$dir/config"
  (
    export LUMIDEX_REGISTRY_DIR="$dir/registry" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
    export APPDATA="$dir/config" LUMIDEX_VC_SOCKET="$dir/device.sock"
    unset LC_ALL LC_MESSAGES
    # The folder a new user's pictures folder would be, whoever takes the shots.
    echo 'XDG_PICTURES_DIR="/home/user/Pictures"' >"$dir/config/user-dirs.dirs"
    "$build/bin/lumidex-devsim-scanner" --root "$dir/device" --socket "$LUMIDEX_VC_SOCKET" 2>/dev/null &
    local device=$!
    while [ ! -S "$LUMIDEX_VC_SOCKET" ]; do sleep 0.1; done
    LANG="$lang" "$build/bin/lumidex" &
    local program=$! id="" waited=0
    until "$build/bin/lumidex-twain" getscanner >/dev/null 2>&1; do
      sleep 0.2
      waited=$((waited + 1))
      if [ "$waited" -gt 300 ]; then echo "screenshots: $name: the program never got ready" >&2; exit 1; fi
    done
    id="$(xdotool search --onlyvisible --name '^Lumidex 2.5.0017$' | head -n 1)"
    sleep 0.5
    import -frame -window "$id" "$out/$name.png"
    echo "screenshots: $out/$name.png"
    kill -TERM "$program" "$device"
    wait "$program" "$device" || true
  )
  rm -rf "$dir"
}

for line in "${PROGRAM_SHOTS[@]}"; do
  read -r name lang <<<"$line"
  program_shot "$name" "$lang"
done
