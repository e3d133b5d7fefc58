#!/usr/bin/env bash
# Lists every test case that the last test run of each build folder skipped,
# with the reason the case gave, and how many each skipped: which cases are
# skipped depends on the build (the pause points of the race tests are only
# in dev and sanitize; Wine cannot do what only POSIX can) and on who runs
# it (cases that set owners or mount a small disk need root). CI prints
# this at the end of its log. Give build folders, or none for every one
# under build/.
set -euo pipefail
if ((!$#)); then
  cd "$(dirname "$0")/.."
  set -- build/* build/windows/mingw
fi
for dir in "$@"; do
  log=$dir/Testing/Temporary/LastTest.log
  [[ -f $log ]] || continue
  awk -v build="$dir" '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3 }
    /: Skipped$/ { getline reason; cases[++n] = build ": " name ": " reason }
    END {
      print build ": " n + 0 " skipped"
      for (i = 1; i <= n; ++i) print cases[i]
    }' "$log"
done
