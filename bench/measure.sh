#!/usr/bin/env bash
# Reproduces the whole-process figures of bench/README.md on this machine:
#   bench/measure.sh [FOLDER]
# FOLDER (default /dev/shm/list-item-bench, a memory file system, so that
# neither the reads nor the list file's flush wait on a disk) gets generated
# item data: 1 GiB of realistic lines and three 256 MiB files of extreme
# shapes, and the realistic one as UTF-16 (2 GiB): about 3.8 GiB in all;
# remove it when done. Needs GNU time (Debian:
# time) for the memory figures. RUNS sets the measured runs per command (15).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/dev/shm/list-item-bench}
runs=${RUNS:-15}

cmake --workflow --preset release >/dev/null
cmake --workflow --preset bench >/dev/null
bin=$root/build/bench/bench
tool=$root/build/release/list-item
export LC_ALL=C

mkdir -p "$work"
make_data() {  # make_data FOLDER COMMAND...
  mkdir -p "$work/$1"
  if [[ ! -s $work/$1/itemdata.txt ]]; then
    echo "generating $1 ..." >&2
    "${@:2}" > "$work/$1/itemdata.txt"
  fi
}
make_data realistic "$bin/gen-itemdata" 1G
make_data short "$bin/gen-itemdata" short 256M
make_data weapon "$bin/gen-itemdata" weapon 256M
make_data oneline "$bin/gen-itemdata" oneline 256M

# answers KIND GRADE: a file with the typed answers for one selection.
answers() {
  local file=$work/answers-$1-$2
  case $1 in
    0|5) printf '%s\n\n' "$1" > "$file" ;;
    *) printf '%s\n%s\n\n' "$1" "$2" > "$file" ;;
  esac
  echo "$file"
}

# side_by_side COMMAND...: runs the commands in turn, 3 times to warm up
# and then $runs times, and prints "min median" wall seconds for each.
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
      awk '{ t[NR] = $1 } END { print t[1], NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
  done
  rm -f "$times"
}
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
peak() {  # peak INPUT COMMAND...: the largest resident set of 3 runs, in KiB
  local high=0 kb
  for _ in 1 2 3; do
    kb=$( { /usr/bin/time -f %M "${@:2}" < "$1" > /dev/null; } 2>&1 | tail -1)
    ((kb > high)) && high=$kb
  done
  echo "$high"
}

echo "## Time and memory (page cache warm; min and median of $runs runs, taking turns)"
echo
echo "| input | list-item selection | list-item ms (min / median) | wc -l | cat | read() loop | vs wc -l | vs read() | peak KiB |"
echo "|---|---|---|---|---|---|---|---|---|"
row() {  # row FOLDER LABEL KIND GRADE
  cd "$work/$1"
  local a
  a=$(answers "$3" "$4")
  mapfile -t t < <(side_by_side "$tool < $a" 'wc -l itemdata.txt' \
    'cat itemdata.txt > /dev/null' "$bin/read-loop itemdata.txt")
  read -r tool_min tool_med <<< "${t[0]}"
  read -r wc_min wc_med <<< "${t[1]}"
  read -r cat_min cat_med <<< "${t[2]}"
  read -r read_min read_med <<< "${t[3]}"
  echo "| $1 | $2 | $(ms "$tool_min") / **$(ms "$tool_med")** | $(ms "$wc_min") / $(ms "$wc_med") |" \
       "$(ms "$cat_min") / $(ms "$cat_med") | $(ms "$read_min") / $(ms "$read_med") |" \
       "**$(ratio "$tool_med" "$wc_med")** | $(ratio "$tool_med" "$read_med") | $(peak "$a" "$tool") |"
}
row realistic "weapon, grade B (1, 4)" 1 4
row realistic "etcitem, all grades (3, 0)" 3 0
row realistic "weapon, all grades (1, 0)" 1 0
row realistic "questitem (5)" 5 0
row realistic "no kind (0)" 0 0
row short "weapon, grade B (1, 4)" 1 4
row weapon "weapon, grade B (1, 4)" 1 4
row oneline "weapon, grade B (1, 4)" 1 4
row oneline "etcitem, all grades (3, 0)" 3 0

echo
echo "## Several lists from one read, realistic 1 GiB (min / median ms)"
echo
cd "$work/realistic"
all=(1:4 2:4 3:4 4:4 5:0)
mapfile -t j < <(side_by_side "$bin/run-job itemdata.txt 1:4" "$bin/run-job itemdata.txt ${all[*]}" \
  'wc -l itemdata.txt')
read -r one_min one_med <<< "${j[0]}"
read -r all_min all_med <<< "${j[1]}"
read -r wc_min wc_med <<< "${j[2]}"
echo "| run | ms (min / median) | vs one list | vs wc -l | peak KiB |"
echo "|---|---|---|---|---|"
echo "| weapon grade B alone | $(ms "$one_min") / $(ms "$one_med") | 1.00 | $(ratio "$one_med" "$wc_med") | $(peak /dev/null "$bin/run-job" itemdata.txt 1:4) |"
echo "| all five: 1-4 grade B, questitem | $(ms "$all_min") / $(ms "$all_med") | **$(ratio "$all_med" "$one_med")** | $(ratio "$all_med" "$wc_med") | $(peak /dev/null "$bin/run-job" itemdata.txt "${all[@]}") |"

echo
echo "## Peak resident memory, every kind and grade, realistic 1 GiB"
cd "$work/realistic"
low='' high=''
for kind in 1 2 3 4 5; do
  for grade in 0 1 2 3 4 5 6; do
    [[ $kind == 5 && $grade != 0 ]] && continue
    kb=$(peak "$(answers "$kind" "$grade")" "$tool")
    [[ -z $low || $kb -lt $low ]] && low=$kb
    [[ -z $high || $kb -gt $high ]] && high=$kb
  done
done
echo "smallest $low KiB, largest $high KiB (29 selections)"

echo
echo "## UTF-16: the realistic 1 GiB saved as UTF-16 LE (min / median ms, taking turns)"
# The 8-bit bytes become code units of the same value, behind an FF FE mark.
mkdir -p "$work/utf16"
if [[ ! -s $work/utf16/itemdata.txt ]]; then
  echo "converting to UTF-16 ..." >&2
  { printf '\xFF\xFE'; iconv -f latin1 -t UTF-16LE "$work/realistic/itemdata.txt"; } > "$work/utf16/itemdata.txt"
fi
a14=$(answers 1 4)
mapfile -t u < <(side_by_side "wc -l $work/utf16/itemdata.txt" \
  "cd $work/utf16 && $tool < $a14" "cd $work/realistic && $tool < $a14")
# The timed runs have left both lists.
cmp "$work/utf16/weapon.txt" "$work/realistic/weapon.txt" >&2 || echo "the UTF-16 and the 8-bit lists differ" >&2
read -r w_min w_med <<< "${u[0]}"
read -r u_min u_med <<< "${u[1]}"
read -r e_min e_med <<< "${u[2]}"
echo "| command | ms (min / median) | vs wc -l on the UTF-16 file |"
echo "|---|---|---|"
echo "| wc -l, UTF-16 file (2 GiB) | $(ms "$w_min") / $(ms "$w_med") | 1.00 |"
echo "| list-item, weapon grade B, UTF-16 file | $(ms "$u_min") / $(ms "$u_med") | $(ratio "$u_med" "$w_med") |"
echo "| list-item, weapon grade B, 8-bit file | $(ms "$e_min") / $(ms "$e_med") | $(ratio "$e_med" "$w_med") |"
echo "Peak resident memory, weapon grade B, UTF-16 file: $(peak "$a14" sh -c "cd $work/utf16 && exec $tool") KiB"
