#!/usr/bin/env bash
# End to end through a real RDP session on this machine. xrdp serves a session to a throw-away
# local user; FreeRDP connects to it under Xvfb with the kvchan add-in, which relays the channel to
# the device simulator; in the session, xrdp's startwm.sh runs the channel check program over the
# xrdp terminal-services library: protocol check, scanner list, one scan, pages fetched and
# compared byte for byte with the simulator's files, then request round trips and a timed copy,
# timed over the loopback library too. Then the failures: a channel xrdp does not allow, a client
# without the add-in, an add-in without its device endpoint. Last, the program itself in a session:
# lumidex over the xrdp library, one scan asked for through its pipe by lumidex-twain, the pages
# compared with the simulator's, and a clean quit on SIGTERM.
#
# Needs root (a local user, xrdp's sockets, FreeRDP's add-in folder) and the packages of
# scripts/setup.sh; without them it says why and skips, except under CI (LUMIDEX_CI=1), where each
# such reason is a failure. Loopback addresses only; every process it starts is stopped by its id,
# on every way out. A run prints "N passed, N failed" last, and fails when it ran fewer or more
# checks than it expected to.
#
# Environment: LUMIDEX_BUILD_DIR (default build/sanitize), LUMIDEX_E2E_KEEP=1 keeps the work folder,
# LUMIDEX_CI=1 turns every skip into a failure.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMIDEX_BUILD_DIR:-$root/build/sanitize}"
tag="rdp-e2e"
passed=0
failed=0
expected=0
started_at=$SECONDS

say() { echo "$tag: $*"; }
skip() {
  # No count line: the suite's own closing line stays the last word of a run that skipped this.
  if [ "${LUMIDEX_CI:-0}" = 1 ]; then
    say "FAILED: $* (LUMIDEX_CI=1 allows no skip)"
    exit 1
  fi
  say "skipped: $*"
  exit 0
}
expect() { expected=$((expected + $1)); }  # expect N: the checks the next part runs
check() {  # check NAME CONDITION-RESULT [DETAIL]
  if [ "$2" = 0 ]; then
    passed=$((passed + 1))
    say "PASS $1${3:+ ($3)}"
  else
    failed=$((failed + 1))
    say "FAIL $1${3:+ ($3)}"
  fi
}

# ---- can it run here? ----

[ "$(id -u)" -eq 0 ] || skip "needs root to add a local user and run xrdp (running as $(id -un))"
for tool in xrdp xrdp-sesman xfreerdp Xvfb useradd userdel chpasswd ss; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool not installed (scripts/setup.sh installs xrdp xorgxrdp freerdp2-x11 freerdp2-dev)"
done
[ -r /etc/xrdp/xrdp.ini ] && [ -r /etc/xrdp/sesman.ini ] || skip "xrdp's configuration is missing from /etc/xrdp"
[ -x /usr/lib/xorg/Xorg ] && ls /usr/lib/xorg/modules/drivers/xrdpdev_drv.so >/dev/null 2>&1 ||
  skip "xorgxrdp is not installed"
addin_build="$build/bin/libkvchan-client.so"
[ -f "$addin_build" ] || skip "the kvchan add-in was not built ($addin_build; freerdp2-dev was missing at configure time)"
for f in bin/lumidex-channel-check bin/lumidex-devsim-scanner bin/libwtsapi32.so bridges/xrdp/libwtsapi32.so; do
  if [ ! -f "$build/$f" ]; then
    say "missing $build/$f: build the project first"
    echo "$tag: 0 passed, 1 failed"
    exit 1
  fi
done
multiarch="$(pkg-config --variable=libdir freerdp2 2>/dev/null || true)"
[ -n "$multiarch" ] || skip "cannot find FreeRDP's library folder (pkg-config freerdp2)"
addin_dir="$multiarch/freerdp2"
# xrdp 0.9 finds sesman at the port of the system sesman.ini, whatever its own configuration says.
sesman_port="$(sed -n 's/^ListenPort=\([0-9]*\).*/\1/p' /etc/xrdp/sesman.ini | head -1)"
sesman_port="${sesman_port:-3350}"
port_busy() { ss -Htln "sport = :$1" | grep -q .; }
port_busy "$sesman_port" && skip "port $sesman_port (xrdp-sesman) is taken: another session manager runs here"

# ---- work folder, user, clean-up ----

work="$(mktemp -d /tmp/lumidex-rdp.XXXXXX)"
chmod 755 "$work"
user="lxrdp$(od -An -N4 -tx4 /dev/urandom | tr -d ' \n')"
password="$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)"
user_made=0
addin_installed=0
addin_backup=""
pids=()        # processes started here, stopped in reverse order
groups=()      # process groups started here with setsid (a daemon and the children it forks)

stop_pid() {  # stop_pid PID: TERM, a short grace, then KILL
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for i in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

cleanup() {
  local i pid
  trap - EXIT INT TERM
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[$i]}"; done
  for ((i = ${#groups[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "-${groups[$i]}" 2>/dev/null
  done
  if [ "$user_made" = 1 ]; then
    # What the session manager started for the user (X server, channel server, startwm.sh) runs
    # under the throw-away user's id: those processes, by their ids.
    for pid in $(ps -o pid= -u "$user" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null; done
    sleep 0.3
    for pid in $(ps -o pid= -u "$user" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    for ((i = ${#groups[@]} - 1; i >= 0; i--)); do kill -KILL -- "-${groups[$i]}" 2>/dev/null; done
    userdel "$user" >/dev/null 2>&1
  fi
  if [ "$addin_installed" = 1 ]; then
    rm -f "$addin_dir/libkvchan-client.so"
    [ -n "$addin_backup" ] && mv "$addin_backup" "$addin_dir/libkvchan-client.so"
  fi
  if [ "${LUMIDEX_E2E_KEEP:-0}" = 1 ]; then say "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT TERM
# A hung step must never hold CI: the whole run has a budget, after which it stops itself.
budget=${LUMIDEX_E2E_BUDGET:-150}
setsid bash -c "sleep $budget && echo '$tag: budget of ${budget}s spent, stopping' && kill -TERM $$" &
groups+=($!)

wait_for() {  # wait_for SECONDS COMMAND...: polls every 0.1 s
  local deadline=$((SECONDS + $1))
  shift
  while ! "$@" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

mkdir -p "$work"/{bin,device,conf,logs,home,client-home}
cp "$build/bin/lumidex-channel-check" "$build/bridges/xrdp/libwtsapi32.so" "$work/bin/"
mkdir -p "$work/loopback" && cp "$build/bin/libwtsapi32.so" "$work/loopback/"
chmod -R a+rX "$work/bin" "$work/loopback"

useradd -M -d "$work/home" -s /bin/sh "$user" || { say "cannot add the user $user"; echo "$tag: 0 passed, 1 failed"; exit 1; }
user_made=1
chown "$user" "$work/home"
chmod 700 "$work/home"
printf '%s:%s\n' "$user" "$password" | chpasswd

mkdir -p "$addin_dir"
if [ -e "$addin_dir/libkvchan-client.so" ]; then
  addin_backup="$work/libkvchan-client.so.before"
  cp -p "$addin_dir/libkvchan-client.so" "$addin_backup"
fi
install -m 644 "$addin_build" "$addin_dir/libkvchan-client.so"
addin_installed=1
install -d -m 755 /run/xrdp
install -d -m 1777 /run/xrdp/sockdir

# ---- configuration: sesman and two xrdp listeners, with and without the channel ----

pick_port() {
  local p
  for p in $(shuf -i 33400-33999 -n 20); do port_busy "$p" || { echo "$p"; return 0; }; done
  return 1
}
port_allowed="$(pick_port)" && port_refused="$(pick_port)" || skip "no free local port for xrdp"
[ "$port_allowed" != "$port_refused" ] || port_refused=$((port_allowed + 1))

sed -e "s#^LogFile=.*#LogFile=$work/logs/sesman.log#" -e 's/^EnableSyslog=.*/EnableSyslog=false/' \
  -e 's/^KillDisconnected=.*/KillDisconnected=true/' -e 's/^ListenAddress=.*/ListenAddress=127.0.0.1/' \
  /etc/xrdp/sesman.ini >"$work/conf/sesman.ini"
make_xrdp_ini() {  # make_xrdp_ini PORT LOGNAME ALLOW
  local channels='s/^\[Channels\]$/[Channels]/'
  [ "$3" = allow ] && channels='s/^\[Channels\]$/[Channels]\nkvchan=true\nlumdx=true/'
  sed -e "s#^port=3389\$#port=tcp://127.0.0.1:$1#" -e "s#^LogFile=.*#LogFile=$work/logs/$2.log#" \
    -e 's/^EnableSyslog=.*/EnableSyslog=false/' -e 's/^autorun=.*/autorun=Xorg/' -e 's/^LogLevel=.*/LogLevel=DEBUG/' \
    -e "$channels" /etc/xrdp/xrdp.ini
}
make_xrdp_ini "$port_allowed" xrdp-allowed allow >"$work/conf/xrdp-allowed.ini"
make_xrdp_ini "$port_refused" xrdp-refused refuse >"$work/conf/xrdp-refused.ini"
grep -q "^port=tcp://127.0.0.1:$port_allowed" "$work/conf/xrdp-allowed.ini" ||
  skip "xrdp.ini has no plain 'port=3389' line to move to a loopback port"

# ---- the device side, the server, the client display ----

head -c 4000000 /dev/urandom >"$work/device/bench.bin"
device_socket="$work/device.sock"
"$build/bin/lumidex-devsim-scanner" --root "$work/device" --socket "$device_socket" --pages 2 --busy-polls 2 \
  2>"$work/logs/devsim.log" &
pids+=($!)

setsid xrdp-sesman -n -c "$work/conf/sesman.ini" >"$work/logs/sesman.out" 2>&1 &
groups+=($!)
setsid xrdp -n -c "$work/conf/xrdp-allowed.ini" >"$work/logs/xrdp-allowed.out" 2>&1 &
groups+=($!)
setsid xrdp -n -c "$work/conf/xrdp-refused.ini" >"$work/logs/xrdp-refused.out" 2>&1 &
groups+=($!)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/xvfb.display" 2>"$work/logs/xvfb.log" &
pids+=($!)

wait_for 10 test -S "$device_socket" || { say "device simulator did not start"; cat "$work/logs/devsim.log"; }
wait_for 10 port_busy "$sesman_port" || say "xrdp-sesman is not listening on $sesman_port"
wait_for 10 port_busy "$port_allowed" || say "xrdp is not listening on $port_allowed"
wait_for 10 port_busy "$port_refused" || say "xrdp is not listening on $port_refused"
wait_for 10 test -s "$work/xvfb.display" || say "Xvfb did not start"
client_display=":$(head -1 "$work/xvfb.display" 2>/dev/null)"

# ---- one RDP session per case ----

# session CASE PORT SOCKET VC CHECK-ARGS...: the session runs the channel check with the given
# arguments and ends; its output lands in $work/CASE/.
session() {
  local case=$1 port=$2 socket=$3 vc=$4
  shift 4
  local out="$work/$case" args="" a
  mkdir -p "$out/logs" "$out/registry"
  chown -R "$user" "$out"
  for a in "$@"; do args="$args '$a'"; done
  cat >"$work/home/startwm.sh" <<EOF
#!/bin/sh
# This session's window manager: the check, then the end of the session.
export LUMIDEX_LIBRARY_PATH='$work/bin' LUMIDEX_REGISTRY_DIR='$out/registry'
export ASAN_OPTIONS=detect_leaks=0
env > '$out/session.env'
'$work/bin/lumidex-channel-check' --out '$out' --log-dir '$out/logs' $args > '$out/check.txt' 2> '$out/check.err'
echo "exit \$?" >> '$out/check.txt'
EOF
  connect "$case" "$port" "$socket" "$vc"
}

# connect CASE PORT SOCKET VC: one client connection that lasts as long as the session's
# startwm.sh, already written to the user's home. VC: none, addin (channel KVCHAN) or addin:NAME.
connect() {
  local case=$1 port=$2 socket=$3 vc=$4 out="$work/$1"
  chown "$user" "$work/home/startwm.sh"
  chmod 755 "$work/home/startwm.sh"
  local vcarg=()
  [ "$vc" = addin ] && vcarg=(/vc:kvchan)
  [[ "$vc" == addin:* ]] && vcarg=("/vc:kvchan,${vc#addin:}")
  local begin=$SECONDS
  # FreeRDP 2 reads credentials only from a terminal, which CI does not have: the password goes on
  # the command line, seen only on this machine while the throw-away user exists.
  # The client keeps the servers it met (certs, known hosts) in a home folder of this run's own,
  # never in the home folder of whoever runs the check.
  DISPLAY="$client_display" LUMIDEX_VC_SOCKET="$socket" HOME="$work/client-home" \
    XDG_CONFIG_HOME="$work/client-home/.config" XDG_CACHE_HOME="$work/client-home/.cache" \
    timeout -k 2 40 xfreerdp /v:"127.0.0.1:$port" /u:"$user" /p:"$password" /cert:ignore /log-level:INFO \
    "${vcarg[@]}" </dev/null >"$out/client.log" 2>&1 &
  local client=$!
  pids+=("$client")
  wait "$client" 2>/dev/null
  say "session $case: $((SECONDS - begin)) s"
}

result_of() { grep -m1 "^result $2 " "$work/$1/check.txt" 2>/dev/null; }
figure_of() { sed -n "s/^figure $2 //p" "$work/$1/check.txt" 2>/dev/null | head -1; }
has_result() {  # has_result CASE STEP ok|FAILED [TEXT]
  local line
  line="$(result_of "$1" "$2")" || return 1
  [[ "$line" == "result $2 $3"* ]] || return 1
  [ -z "${4:-}" ] || [[ "$line" == *"$4"* ]]
}

# The loopback library first, in the same run, as the reference for the figures.
mkdir -p "$work/loopback-run/logs" "$work/loopback-run/registry"
LUMIDEX_LIBRARY_PATH="$work/loopback" LUMIDEX_REGISTRY_DIR="$work/loopback-run/registry" \
  LUMIDEX_VC_SOCKET="$device_socket" ASAN_OPTIONS=detect_leaks=0 \
  timeout -k 2 60 "$work/bin/lumidex-channel-check" --out "$work/loopback-run" --log-dir "$work/loopback-run/logs" \
  --round-trips 200 --bench-file 'C:\bench.bin' >"$work/loopback-run/check.txt" 2>"$work/loopback-run/check.err" &
pids+=($!)
wait $! 2>/dev/null
expect 1
check "loopback round trips and copy" "$(has_result loopback-run getfile ok && has_result loopback-run round-trips ok; echo $?)"

session rdp "$port_allowed" "$device_socket" addin --scan --round-trips 200 --bench-file 'C:\bench.bin'
rdp_steps=(probe protocol scanners scan status pages round-trips getfile)
expect $((${#rdp_steps[@]} + 3))
for step in "${rdp_steps[@]}"; do
  check "rdp $step" "$(has_result rdp "$step" ok; echo $?)" "$(result_of rdp "$step" | cut -c1-120)"
done
grep -q '^XRDP_SESSION=' "$work/rdp/session.env" 2>/dev/null
check "check ran inside the xrdp session" $?
pages_same=1
page_count=0
while read -r _ remote local; do
  device_file="$work/device/$(echo "${remote#*:}" | tr '\\' '/')"
  page_count=$((page_count + 1))
  cmp -s "$device_file" "$local" || { pages_same=0; say "page differs: $remote"; }
done < <(grep '^page ' "$work/rdp/check.txt" 2>/dev/null)
[ "$page_count" -gt 0 ] && [ "$pages_same" = 1 ]
check "rdp pages equal the simulator's files" $? "$page_count page(s)"
cmp -s "$work/device/bench.bin" "$work/rdp/channel-check-copy.bin"
check "rdp copy equals the device file" $?

# xrdp lets the session open a channel it does not allow and drops what is written to it: the
# program's request goes unanswered until its reply time-out, and xrdp's log says why.
session not-allowed "$port_refused" "$device_socket" addin
expect 3
check "channel not allowed by xrdp fails" "$(has_result not-allowed probe FAILED 'timed out'; echo $?)" \
  "$(result_of not-allowed probe | cut -c1-160)"
grep -qi 'message to the disabled channel kvchan' "$work/logs/xrdp-refused.log" 2>/dev/null
check "xrdp log names the disabled channel" $?
grep -q 'check probe: FAILED' "$work/not-allowed"/logs/LumidexVChan-*.log 2>/dev/null
check "channel log records the unanswered request" $?

session no-addin "$port_allowed" "$device_socket" none
expect 2
check "session without the add-in fails" "$(has_result no-addin probe FAILED 'network name cannot be found'; echo $?)" \
  "$(result_of no-addin probe | cut -c1-160)"
grep -q 'network name cannot be found' "$work/no-addin"/logs/LumidexVChan-*.log 2>/dev/null
check "channel log says the channel was refused" $?

session no-device "$port_allowed" "$work/absent.sock" addin
expect 3
check "add-in without its device endpoint fails" \
  "$(has_result no-device probe FAILED 'device endpoint not reachable'; echo $?)" "$(result_of no-device probe | cut -c1-160)"
grep -q 'device endpoint not reachable' "$work/no-device/client.log" 2>/dev/null
check "add-in log says the endpoint is missing" $?
grep -q 'device endpoint not reachable' "$work/no-device"/logs/LumidexVChan-*.log 2>/dev/null
check "channel log says the endpoint is missing" $?

# ---- the program itself in a session, driven through its local pipe ----

# The session starts lumidex over the xrdp library, waits until its pipe answers with a selected
# scanner, scans once from lumidex-twain, and quits the program with SIGTERM as a desktop session's
# end does. xrdp's library reports no console session, so both sides name the pipe after that
# (Lumidex-1), the TWAIN side without being told. The program's channel
# is LUMDX: the add-in offers that one, and the listener allows it beside KVCHAN.
lumidex_stage() {
  if [ ! -x "$build/bin/lumidex" ] || [ ! -x "$build/bin/lumidex-twain" ] || [ ! -f "$build/bin/libmapi32.so" ]; then
    if [ "${LUMIDEX_CI:-0}" = 1 ]; then
      expect 1
      check "lumidex stage can run" 1 "$build/bin/lumidex, lumidex-twain or libmapi32.so not built; LUMIDEX_CI=1 allows no skip"
      return 0
    fi
    say "lumidex stage skipped: $build/bin/lumidex, lumidex-twain or libmapi32.so not built yet"
    return 0
  fi
  expect 5
  local out="$work/lumidex" app="$work/app"
  # The program's own folder without the loopback channel library, so that only xrdp's is found.
  mkdir -p "$app" "$out/registry" "$out/config" "$out/runtime"
  cp "$build/bin/lumidex" "$build/bin/lumidex-twain" "$build/bin/libmapi32.so" "$app/"
  chmod -R a+rX "$app"
  chown -R "$user" "$out"
  chmod 700 "$out/runtime"
  cat >"$work/home/startwm.sh" <<EOF
#!/bin/sh
# This session's window manager: the program, one scan through its pipe, then a clean quit.
export LUMIDEX_LIBRARY_PATH='$work/bin:$app' LUMIDEX_REGISTRY_DIR='$out/registry'
export XDG_CONFIG_HOME='$out/config' XDG_RUNTIME_DIR='$out/runtime'
export ASAN_OPTIONS=detect_leaks=0
env > '$out/session.env'
'$app/lumidex' > '$out/lumidex.out' 2> '$out/lumidex.err' &
program=\$!
twain() { limit=\$1; shift; timeout -k 2 \$limit '$app/lumidex-twain' "\$@"; }
# Running and not yet a zombie: the shell reaps it only at wait.
alive() { state=\$(sed -n 's/.*) \(.\).*/\1/p' /proc/\$1/stat 2>/dev/null); [ -n "\$state" ] && [ "\$state" != Z ]; }
# The pipe answers getscanner once the window has its scanner list: 20 s at most.
deadline=\$((\$(date +%s) + 20))
until twain 5 getscanner > '$out/getscanner.txt' 2> '$out/getscanner.err'; do
  if [ \$(date +%s) -ge \$deadline ] || ! alive \$program; then echo "no scanner list" >> '$out/getscanner.err'; break; fi
  sleep 0.2
done
twain 20 scan > '$out/scan.txt' 2> '$out/scan.err'
echo "exit \$?" >> '$out/scan.txt'
kill -TERM \$program
tries=0
while alive \$program && [ \$tries -lt 100 ]; do tries=\$((tries + 1)); sleep 0.1; done
if alive \$program; then
  kill -KILL \$program
  echo "killed after 10 s" > '$out/quit.txt'
fi
wait \$program
echo "exit \$?" >> '$out/quit.txt'
EOF
  touch "$out/before-scan"
  local begin=$SECONDS
  connect lumidex "$port_allowed" "$device_socket" addin:LUMDX

  grep -q '^XRDP_SESSION=' "$out/session.env" 2>/dev/null
  check "lumidex ran inside the xrdp session" $?
  [ -s "$out/getscanner.txt" ] && ! grep -q '^no scanner list' "$out/getscanner.err" 2>/dev/null
  check "lumidex has its scanner list over xrdp" $? "$(head -1 "$out/getscanner.txt" 2>/dev/null | cut -c1-80)"
  grep -qx 'exit 0' "$out/scan.txt" 2>/dev/null
  check "lumidex-twain scan through the program" $? "$(head -1 "$out/scan.txt" 2>/dev/null)"
  # Each page the program fetched equals one the simulator wrote for this scan, and as many.
  local reported fetched=0 same=1 page device_file found
  reported="$(sed -n 's/^pages: \([0-9]*\)$/\1/p' "$out/scan.txt" 2>/dev/null | head -1)"
  local written=()
  while IFS= read -r device_file; do written+=("$device_file"); done \
    < <(find "$work/device" -type f -newer "$out/before-scan" 2>/dev/null)
  while IFS= read -r page; do
    fetched=$((fetched + 1))
    found=0
    for device_file in "${written[@]}"; do cmp -s "$device_file" "$page" && { found=1; break; }; done
    [ "$found" = 1 ] || { same=0; say "page differs from every simulator page: $page"; }
  done < <(grep '^/' "$out/scan.txt" 2>/dev/null)
  [ -n "$reported" ] && [ "$reported" -gt 0 ] && [ "$fetched" = "$reported" ] &&
    [ "${#written[@]}" = "$reported" ] && [ "$same" = 1 ]
  check "lumidex pages equal the simulator's files" $? \
    "${reported:-no} page(s) reported, $fetched fetched, ${#written[@]} written by the simulator"
  grep -qx 'exit 0' "$out/quit.txt" 2>/dev/null && ! grep -q killed "$out/quit.txt"
  check "lumidex quits cleanly on SIGTERM" $? "$(tr '\n' ' ' <"$out/quit.txt" 2>/dev/null)"
  say "lumidex stage: $((SECONDS - begin)) s"
}
lumidex_stage

# ---- figures ----

for c in loopback-run rdp; do
  say "figures $c: round trip 6000 B median $(figure_of $c roundtrip_6000_median_us) us," \
    "mean $(figure_of $c roundtrip_6000_mean_us) us; GetFile $(figure_of $c getfile_mb_per_s) MB/s"
done
if [ "$failed" -gt 0 ]; then
  for c in loopback-run rdp not-allowed no-addin no-device; do
    [ -f "$work/$c/check.txt" ] && { say "--- $c output"; cat "$work/$c/check.txt"; }
  done
  for f in getscanner.txt getscanner.err scan.txt scan.err quit.txt lumidex.err; do
    [ -s "$work/lumidex/$f" ] && { say "--- lumidex $f"; tail -20 "$work/lumidex/$f"; }
  done
  LUMIDEX_E2E_KEEP=1
fi
if [ $((passed + failed)) -ne "$expected" ]; then
  say "FAILED: ran $((passed + failed)) checks, expected $expected"
  failed=$((failed + 1))
fi
say "total $((SECONDS - started_at)) s"
echo "$tag: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
