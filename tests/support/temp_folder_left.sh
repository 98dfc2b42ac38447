#!/usr/bin/env bash
# temp_folder_left.sh FOLDER: after a suite run with FOLDER as its temporary folder, fails (exit 1)
# when anything is left in it, naming each thing and, for the folder of a case
# (tests/support/own_temp_folder.sh makes one for each and removes it unless the case was stopped
# before it could), the case; FOLDER is removed either way.
set -uo pipefail
folder=$1
status=0
if [ -d "$folder" ] && [ -n "$(ls -A "$folder")" ]; then
  status=1
  echo "temporary folder: the suite left something in its temporary folder $folder:"
  for entry in "$folder"/* "$folder"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    if [ -d "$entry" ] && [ ! -L "$entry" ] && [ -f "$entry/case" ]; then
      echo "  the folder of $(head -n 1 "$entry/case") (stopped before it could be looked at):"
      (cd "$entry" && find t r -mindepth 1 \( -type d \( -empty -o ! -readable -o ! -executable \) -o ! -type d \) -print 2>/dev/null |
        sort | head -n 20 | sed -e 's|^t/|    TMPDIR/|' -e 's|^r/|    XDG_RUNTIME_DIR/|')
    else
      echo "  ${entry##*/}, of no case:"
      if [ -d "$entry" ] && [ ! -L "$entry" ]; then
        if [ -r "$entry" ] && [ -x "$entry" ]; then
          (cd "$entry" && find . -mindepth 1 \( -type d \( -empty -o ! -readable -o ! -executable \) -o ! -type d \) -print 2>/dev/null |
            sort | head -n 20 | sed 's|^\./|    |')
        else
          echo "    (a folder that cannot be read)"
        fi
      fi
    fi
  done
fi
if ! rm -rf "$folder" 2>/dev/null; then
  chmod -R u+rwx "$folder" 2>/dev/null
  rm -rf "$folder"
fi
exit "$status"
