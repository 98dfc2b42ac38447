#!/usr/bin/env bash
# suite_temp_base.sh: the folder in which a suite makes its temporary folder: $TMPDIR (else /tmp)
# when the tests' pipes have room below it, else /tmp, said once on standard error with the reason.
# The tests' pipes are sockets, and a socket's path may have at most 107 bytes. The deepest is an
# end-to-end case's single-instance pipe, 95 bytes below this folder: the suite's folder
# (/lumidex-suite.XXXXXX), the case's own (/NNNNNN/t, tests/support/own_temp_folder.sh), its
# TempDir (/lumidex-test-XXXXXX), the runtime folder it gives the program (/runtime) and the pipe
# (/lumidex/pipe/Window-Lumidex 2.5.0017). The program itself reaches its sockets through its held
# runtime folder at any depth; the tests' own clients and fixtures name them by path.
set -uo pipefail
base="${TMPDIR:-/tmp}"
below="/lumidex-suite.XXXXXX/NNNNNN/t/lumidex-test-XXXXXX/runtime/lumidex/pipe/Window-Lumidex 2.5.0017"
room=$((107 - ${#below}))
if [ "${#base}" -gt "$room" ]; then
  echo "suite: TMPDIR '$base' is too long for the tests' pipe sockets (a socket's path may have 107" \
    "bytes, and the deepest needs ${#below} below it: $room characters are left for TMPDIR, it has" \
    "${#base}): the suite's temporary folder is made in /tmp instead" >&2
  base=/tmp
fi
printf '%s\n' "$base"
