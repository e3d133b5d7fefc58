#!/bin/sh
# Runs another build folder's tests inside one CTest entry: fails if any
# failed, exits 77 (the entry's SKIP_RETURN_CODE) if all passed but some were
# skipped, so that a skip is never shown as a pass.
ctest=$1
shift
log=$(mktemp "${TMPDIR:-/tmp}/nested-ctest.XXXXXX")
trap 'rm -f "$log"' EXIT
"$ctest" "$@" >"$log" 2>&1
status=$?
cat "$log"
[ "$status" = 0 ] || exit "$status"
if grep -q '(Skipped)$' "$log"; then exit 77; fi
exit 0
