#!/usr/bin/env bash
# Reproduces the whole-process figures of bench/README.md on this machine:
#   bench/measure.sh [FOLDER]
# FOLDER (default /tmp/list-item-bench) gets generated item data files of
# 256 MiB, 1 GiB and 4 GiB, and the 1 GiB one as UTF-16 (2 GiB): about
# 7.3 GiB of disk, and as much free memory to keep them in the page cache.
# Needs GNU time (Debian: apt-get install time) for the memory figures.
# RUNS sets the runs per command (21).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/list-item-bench}
runs=${RUNS:-21}

cmake --workflow --preset release >/dev/null
cmake --workflow --preset bench >/dev/null
gen=$root/build/bench/bench/gen-itemdata
tool=$root/build/release/list-item
export LC_ALL=C

mkdir -p "$work"
for size in 256M 1G 4G; do
  mkdir -p "$work/$size"
  if [[ ! -s $work/$size/itemdata.txt ]]; then
    echo "generating $size ..." >&2
    "$gen" "$size" > "$work/$size/itemdata.txt"
  fi
done

# answers KIND GRADE: a file with the typed answers for one selection.
answers() {
  local file=$work/answers-$1-$2
  if [[ $1 == 5 ]]; then printf '5\n\n' > "$file"; else printf '%s\n%s\n\n' "$1" "$2" > "$file"; fi
  echo "$file"
}

# side_by_side COMMAND...: runs the commands in turn, 3 times to warm up and
# then $runs times, and prints the median wall time of each in seconds.
# Taking turns means a change in the machine's load hits every command alike.
side_by_side() {
  local times
  times=$(mktemp)
  for ((round = -3; round < runs; round++)); do
    local index=0
    for command in "$@"; do
      local start=$EPOCHREALTIME
      eval "$command" > /dev/null 2>&1
      local end=$EPOCHREALTIME
      ((round >= 0)) && echo "$index $start $end" >> "$times"
      index=$((index + 1))
    done
  done
  for ((index = 0; index < $#; index++)); do
    awk -v i="$index" '$1 == i { print $3 - $2 }' "$times" | sort -g |
      awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
  done
  rm -f "$times"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f ms", s * 1000 }'; }

a30=$(answers 3 0)
a14=$(answers 1 4)

echo "## Time, 1 GiB, page cache warm (median of $runs runs each, taking turns)"
cd "$work/1G"
mapfile -t t < <(side_by_side \
  'wc -l itemdata.txt' \
  "$tool < $a30" \
  "$tool < $a14" \
  "awk -v kind=et -v grade=0 -f $root/bench/list-item.awk itemdata.txt > awk-etcitem.txt")
"$tool" < "$a30" > /dev/null
cmp awk-etcitem.txt etcitem.txt >&2 || echo "awk and list-item disagree" >&2
echo "| command | median | vs wc -l |"
echo "|---|---|---|"
echo "| wc -l | $(ms "${t[0]}") | 1.00 |"
echo "| list-item, kind 3, grade 0 | $(ms "${t[1]}") | $(ratio "${t[1]}" "${t[0]}") |"
echo "| list-item, kind 1, grade 4 | $(ms "${t[2]}") | $(ratio "${t[2]}" "${t[0]}") |"
echo "| awk script, kind 3, grade 0 | $(ms "${t[3]}") | $(ratio "${t[3]}" "${t[0]}") |"

echo
echo "## Growth, kind 3 grade 0 (median of $runs runs each, taking turns)"
# wc -l shows how reading alone grows on this machine.
mapfile -t g < <(side_by_side \
  "cd $work/256M && $tool < $a30" "cd $work/1G && $tool < $a30" \
  "wc -l $work/256M/itemdata.txt" "wc -l $work/1G/itemdata.txt")
echo "| command | 256 MiB | 1 GiB | ratio (4 is linear) |"
echo "|---|---|---|---|"
echo "| list-item | $(ms "${g[0]}") | $(ms "${g[1]}") | $(ratio "${g[1]}" "${g[0]}") |"
echo "| wc -l | $(ms "${g[2]}") | $(ms "${g[3]}") | $(ratio "${g[3]}" "${g[2]}") |"

echo
echo "## Peak resident memory, every kind and grade"
echo "| input | smallest | largest |"
echo "|---|---|---|"
for size in 1G 4G; do
  cd "$work/$size"
  cat itemdata.txt > /dev/null
  low='' high=''
  for kind in 1 2 3 4 5; do
    for grade in 0 1 2 3 4 5 6; do
      [[ $kind == 5 && $grade != 0 ]] && continue
      kb=$(/usr/bin/time -f %M "$tool" < "$(answers "$kind" "$grade")" 2>&1 >/dev/null | tail -1)
      [[ -z $low || $kb -lt $low ]] && low=$kb
      [[ -z $high || $kb -gt $high ]] && high=$kb
    done
  done
  echo "| $size | $low KiB | $high KiB |"
done

echo
echo "## UTF-16: the 1 GiB file saved as UTF-16 LE (median of $runs runs each, taking turns)"
# The 8-bit bytes become code units of the same value, behind an FF FE mark.
mkdir -p "$work/1G-utf16"
if [[ ! -s $work/1G-utf16/itemdata.txt ]]; then
  echo "converting 1G to UTF-16 ..." >&2
  { printf '\xFF\xFE'; iconv -f latin1 -t UTF-16LE "$work/1G/itemdata.txt"; } > "$work/1G-utf16/itemdata.txt"
fi
mapfile -t u < <(side_by_side \
  "wc -l $work/1G-utf16/itemdata.txt" \
  "cd $work/1G-utf16 && $tool < $a14" \
  "cd $work/1G && $tool < $a14")
(cd "$work/1G-utf16" && "$tool" < "$a14" > /dev/null)
(cd "$work/1G" && "$tool" < "$a14" > /dev/null)
cmp "$work/1G-utf16/weapon.txt" "$work/1G/weapon.txt" >&2 || echo "the UTF-16 and the 8-bit lists differ" >&2
kb=$(cd "$work/1G-utf16" && /usr/bin/time -f %M "$tool" < "$a14" 2>&1 >/dev/null | tail -1)
echo "| command | median | vs wc -l on the UTF-16 file |"
echo "|---|---|---|"
echo "| wc -l, UTF-16 file (2 GiB) | $(ms "${u[0]}") | 1.00 |"
echo "| list-item, kind 1, grade 4, UTF-16 file | $(ms "${u[1]}") | $(ratio "${u[1]}" "${u[0]}") |"
echo "| list-item, kind 1, grade 4, 8-bit file | $(ms "${u[2]}") | $(ratio "${u[2]}" "${u[0]}") |"
echo "Peak resident memory, kind 1, grade 4, UTF-16 file: $kb KiB"
