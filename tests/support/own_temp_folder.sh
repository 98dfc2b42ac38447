#!/usr/bin/env bash
# own_temp_folder.sh PROGRAM ARGS...: runs a test program as CTest runs it (one case, or the
# listing of its cases) with a temporary folder (TMPDIR), a runtime folder (XDG_RUNTIME_DIR) and a
# home folder (HOME) of its own, made fresh in the caller's temporary folder, and fails when
# anything is left in the first two once the program has ended. A test removes what it makes,
# whether it passes, fails or dies in a child; the pipe folders the program makes under the
# runtime folder count as well, so a test that starts pipes gives them a runtime folder of its
# own. The folder goes in any case.
#
# No test reads or writes the home folder of whoever runs the suite: the case's home folder starts
# empty, and the XDG folders that would name other places are unset, so that they lie in it. What
# the desktop's programs leave there (a window manager's log, a toolkit's caches) goes with it;
# the program's own folders (.config/Havrel, .config/lumidex) fail the case, as a test that
# reaches them would have reached the user's settings and pages.
#
# The folder's names are short: a socket's path (a pipe's, a channel server's) must fit in 107
# bytes, several folders below it. The file "case" in it names the case, so that a folder still
# there after the suite (the case was stopped at its time limit before this could look) says
# whose it was (tests/support/temp_folder_left.sh).
set -uo pipefail

test_name=
for arg in "$@"; do
  case "$arg" in --gtest_filter=*) test_name=${arg#--gtest_filter=} ;; --gtest_list_tests) test_name="(listing)" ;; esac
done
label="${1##*/} ${test_name:-(all)}"
base="${TMPDIR:-/tmp}"
# CTest starts this for every case, so it starts as few programs as it can: the folder is made
# with its mode at once, under a name of its own choosing (mkdir refuses one that is there, a link
# included, and another is tried).
own=
for _ in 1 2 3 4 5 6 7 8 9 10; do
  candidate="$base/$(((SRANDOM % 900000) + 100000))"
  # The folder is open for passing through: a test's process of another user (nobody) reaches
  # its temporary and home folders.
  if mkdir -m 0711 "$candidate" 2>/dev/null; then
    own=$candidate
    break
  fi
done
if [ -z "$own" ]; then
  echo "own_temp_folder: no folder of its own in $base" >&2
  exit 1
fi
printf '%s\n' "$label" >"$own/case"
# The temporary folder is open to all, sticky, as /tmp is: a test's process of another user finds
# it as it would find /tmp. The home folder is too, so that such a process can make its own
# files in it.
mkdir -m 1777 "$own/t" "$own/h"
mkdir -m 0700 "$own/r"
# Every name the program and its helpers take a temporary folder from.
export TMPDIR="$own/t"
[ -n "${TMP+set}" ] && export TMP="$own/t"
[ -n "${TEMP+set}" ] && export TEMP="$own/t"
export XDG_RUNTIME_DIR="$own/r"
# An X display the caller reached through the home folder's authority file is still reached.
if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -n "${HOME:-}" ] && [ -f "$HOME/.Xauthority" ]; then
  export XAUTHORITY="$HOME/.Xauthority"
fi
# Every name the program, the toolkit and the desktop's programs take the home folder or a folder
# in it from: unset ones default to the home folder's.
export HOME="$own/h"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME APPDATA USERPROFILE

"$@"
status=$?

# Whatever a test leaves may be unreadable to a plain listing (another user's, mode 0): the
# names alone are listed, without following links, and a folder that cannot be read or entered is
# listed as it stands. In the home folder, the program's own folders alone count.
left=$(cd "$own" && find t r h/.config/Havrel h/.config/lumidex \( -path 'h/*' -prune -print \) -o \
  \( -path '?/*' \( -type d \( -empty -o ! -readable -o ! -executable \) -o ! -type d \) -print \) 2>/dev/null)
if [ -n "$left" ]; then
  left=$(printf '%s\n' "$left" | sort | head -n 50 | sed -e 's|^t/|TMPDIR/|' -e 's|^r/|XDG_RUNTIME_DIR/|' -e 's|^h/|HOME/|')
fi
# Said on the error output: the listing of the cases on the standard output stays as it is.
if [ -n "$left" ]; then
  {
    echo "own_temp_folder: $label left behind:"
    printf '%s\n' "$left" | sed 's/^/  /'
    # A test program that died left its children's output files, which it would have shown: they
    # are shown here before they go.
    if [ "$status" != 0 ]; then
      find "$own/t" -path "*/lumidex-*/*.log" -type f 2>/dev/null | sort | while read -r log; do
        echo "---- ${log#"$own"/t/} (its end)"
        tail -c 8192 "$log"
      done
    fi
  } >&2
  [ "$status" = 0 ] && status=1
fi
# A folder left without write or search rights is opened up first.
if ! rm -rf "$own" 2>/dev/null; then
  chmod -R u+rwx "$own" 2>/dev/null
  rm -rf "$own"
fi
exit "$status"
