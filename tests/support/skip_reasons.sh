#!/usr/bin/env bash
# skip_reasons.sh LOG: the tests CTest skipped in the run LOG records (its LastTest.log), each
# reason once with the tests it left out, as GoogleTest's GTEST_SKIP gave it. CTest names a skipped
# test only: the reason is in the test's own output, which CTest shows for a failure alone.
# Prints nothing when no test skipped.
set -uo pipefail
log=$1
[ -f "$log" ] || exit 0
awk '
  # A test'"'"'s record: "N/M Test: NAME", its output between "Output:" and "<end of output>", then
  # the line CTest gives a skip ("Skip regular expression found in output").
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; state = 0; next }
  /^Output:$/ { state = 1; next }
  /^<end of output>$/ { state = 2; next }
  state == 1 && /: Skipped$/ { state = 3; next }
  state == 3 && /^\[  SKIPPED \] / { state = 1; next }
  state == 3 && NF { sub(/^[ \t]+/, ""); sub(/[ \t\r]+$/, ""); reason = reason (reason == "" ? "" : " ") $0; next }
  state == 2 && /^Skip regular expression found in output/ {
    if (reason == "") reason = "(no reason given)"
    if (!(reason in tests)) order[++n] = reason
    tests[reason] = tests[reason] "    " name "\n"
    ++skipped
  }
  END {
    if (!skipped) exit
    printf "%d %s skipped, by reason:\n", skipped, skipped == 1 ? "test" : "tests"
    for (i = 1; i <= n; i++) printf "  %s\n%s", order[i], tests[order[i]]
  }
' "$log"
