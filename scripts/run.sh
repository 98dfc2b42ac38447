#!/usr/bin/env bash
# Runs Lumidex on this machine: installs what is missing, builds the release programs, starts the
# client-device simulator (two scanners) on a private socket unless LUMIDEX_VC_SOCKET already names
# an endpoint, and starts the program connected to it through the loopback channel library.
#
# With a desktop (DISPLAY set and answering) the program runs there until it is quit (its tray
# menu, the window's right-click menu, or Ctrl+C here). Without one it runs on a virtual display:
# one scan through the TWAIN pipe, the pages' paths and a screenshot of the window are printed, and
# everything stops again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
bin="$build/bin"

if [ "${1:-}" != "--virtual-display" ]; then
  "$root/scripts/setup.sh"
  export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIDEX_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" --target lumidex lumidex-devsim-scanner lumidex-twain loopback_libraries mapi32
fi

# The window's title: the product's name and version, as the build gave them to the program.
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "run: no build in $build" >&2; exit 1; }
title="$(sed -n 's/^CMAKE_PROJECT_NAME:STATIC=//p' "$cache") $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")"

desktop=""
if [ "${1:-}" != "--virtual-display" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  desktop=yes
fi
if [ -z "$desktop" ] && [ "${1:-}" != "--virtual-display" ]; then
  echo "run: no desktop here; running on a virtual display"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --virtual-display
fi

# Everything started here is stopped on the way out, whatever the way.
work="$(mktemp -d)"  # mode 0700: the device socket is reachable by this user only
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_device() {
  if [ -n "${LUMIDEX_VC_SOCKET:-}" ]; then
    echo "run: client device at $LUMIDEX_VC_SOCKET"
    return
  fi
  export LUMIDEX_VC_SOCKET="$work/device.sock"
  mkdir "$work/device"
  "$bin/lumidex-devsim-scanner" --root "$work/device" --socket "$LUMIDEX_VC_SOCKET" --scanners 2 &
  pids+=($!)
  local waited=0
  until [ -S "$LUMIDEX_VC_SOCKET" ]; do
    sleep 0.1
    waited=$((waited + 1))
    if [ "$waited" -gt 100 ]; then echo "run: the device simulator did not start" >&2; exit 1; fi
  done
}

# The pictures folder as the program finds it: XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures.
pictures="$(sed -n 's/^[[:space:]]*XDG_PICTURES_DIR="\(.*\)"[[:space:]]*$/\1/p' \
  "${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs" 2>/dev/null | tail -n 1 || true)"
pictures="${pictures/#\$HOME/$HOME}"
[ -n "$pictures" ] || pictures="$HOME/Pictures"
mkdir -p "$pictures"
export LUMIDEX_LIBRARY_PATH="$bin"

# ---- on the desktop ----
if [ -n "$desktop" ]; then
  start_device
  echo "run: Lumidex on $DISPLAY; pages of a saving scan go to $pictures"
  echo "run: the TWAIN side from another terminal: $bin/lumidex-twain scan"
  "$bin/lumidex" || true
  exit 0
fi

# ---- on a virtual display ----
start_device
# A runtime folder of its own, so that a Lumidex already running for this user on a desktop is
# neither disturbed nor asked to come forward.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# The window manager keeps its log and caches in a home folder of the run's own, never in the
# runner's.
mkdir -m 0700 "$work/wm-home"
env HOME="$work/wm-home" XDG_CACHE_HOME="$work/wm-home/.cache" XDG_CONFIG_HOME="$work/wm-home/.config" \
  XDG_DATA_HOME="$work/wm-home/.local/share" openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
"$bin/lumidex" &
lumidex=$!
pids+=("$lumidex")

window=""
for _ in $(seq 1 300); do
  window="$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  kill -0 "$lumidex" 2>/dev/null || { echo "run: lumidex ended before showing its window" >&2; exit 1; }
  sleep 0.2
done
[ -n "$window" ] || { echo "run: the window never showed" >&2; exit 1; }

# The pipe answers once the window has its scanner list.
for _ in $(seq 1 100); do
  "$bin/lumidex-twain" getscanner >"$work/scanner.txt" 2>/dev/null && break
  sleep 0.2
done
echo "run: selected scanner:"
sed 's/^/  /' "$work/scanner.txt"
echo "run: one scan through the TWAIN pipe:"
"$bin/lumidex-twain" scan | tee "$work/scan.txt" | sed 's/^/  /'
pages="$(grep '^/' "$work/scan.txt" | xargs -r -d '\n' -n1 dirname | sort -u)"
echo "run: the pages are in ${pages:-?}"

shots="$build/screenshots"
mkdir -p "$shots"
sleep 0.5  # let the window draw what the scan changed
import -frame -window "$window" "$shots/lumidex.png"
echo "run: screenshot of the window: $shots/lumidex.png"

config="${XDG_CONFIG_HOME:-$HOME/.config}"
echo "run: settings in $config/lumidex/registry/, logs in $config/Havrel/LumidexUSR/Logs/"
kill -TERM "$lumidex"
wait "$lumidex" || true
