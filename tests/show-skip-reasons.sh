#!/bin/sh
# Prints why each test of the last ctest run in BUILD_DIR skipped: ctest itself shows only
# "***Skipped", while the reason is in the test's own output, which ctest keeps in its log.
#
#   show-skip-reasons.sh BUILD_DIR
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { test = $3; next }
  / Skipped$/ && test != "" { reading = 1; reason = ""; next }
  reading && /^\[  SKIPPED \]/ { reading = 0; printf "skipped %s: %s\n", test, reason; next }
  reading && $0 != "" { reason = reason (reason == "" ? "" : " ") $0 }
' "$log"
