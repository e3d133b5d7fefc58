#!/usr/bin/env bash
# Two builds of list-item timed in turns, row by row, on bench/measure.sh's
# data, so that a change is measured against what it changes in one run:
#   bench/compare.sh OLD NEW [FOLDER]
# OLD and NEW are list-item binaries (say a release build of the commit
# before, from `git worktree add`, and build/release/list-item). FOLDER is
# measure.sh's (default /dev/shm/list-item-bench, or in the temporary folder
# where /dev/shm cannot be written; run measure.sh once to
# make the data). RUNS (15), SMALL_RUNS (201, 1 MiB and less) and BIG_RUNS
# (11, 1 GiB) as there. Each row: both medians with their quartiles, and
# NEW / OLD; the lists of the two are compared byte for byte. Both are
# copied into FOLDER first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/work_folder.sh"
old=$1 new=$2 work=${3:-$(default_work_folder)}
runs=${RUNS:-15} small_runs=${SMALL_RUNS:-201} big_runs=${BIG_RUNS:-11}
cmake --workflow --preset bench >/dev/null
turns=$root/build/bench/bench/turns
export LC_ALL=C
[[ -s $work/sizes/1G/itemdata.txt ]] || { echo "no data in $work: run bench/measure.sh first" >&2; exit 1; }

# Both binaries from the same memory file system: where a binary lies
# moved a 1 KiB run by 0.05 ms here, more than any change of the code.
mkdir -p "$work/compare"
cp "$old" "$work/compare/list-item.old"
cp "$new" "$work/compare/list-item.new"
old=$work/compare/list-item.old new=$work/compare/list-item.new

mapfile -t cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
one=${cpus[-1]}

fmt() { awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }' <<< "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.3f", x[1] / y[1] }'; }

echo "| input | cores | run | old ms | new ms | new / old |"
echo "|---|---|---|---|---|---|"
row() {  # row INPUT RUNS CORES-LABEL PIN LABEL ARGS... (the data file last)
  local input=$1 r=$2 label=$3 pin=$4 what=$5
  shift 5
  local out=$work/compare
  mkdir -p "$out"
  local pinning=()
  [[ -n $pin ]] && pinning=(-c "$pin")
  if [[ $* == "-k all" ]]; then
    # Beside the data file, the one place every version writes all five.
    mapfile -t t < <("$turns" -r "$r" "${pinning[@]}" -- "$old" "$@" "$input" \
      -- "$new" "$@" "$input")
  else
    mapfile -t t < <("$turns" -r "$r" "${pinning[@]}" -- "$old" "$@" -o "$out/old.txt" "$input" \
      -- "$new" "$@" -o "$out/new.txt" "$input")
    cmp "$out/old.txt" "$out/new.txt" >&2 || echo "the lists of $what on $input differ" >&2
  fi
  echo "| ${input#"$work"/} | $label | $what | $(fmt "${t[0]}") | $(fmt "${t[1]}") | **$(ratio "${t[1]}" "${t[0]}")** |"
}
for size in 1K 1M 64M 1G; do
  file=$work/sizes/$size/itemdata.txt
  case $size in 1G) r=$big_runs ;; 64M) r=$runs ;; *) r=$small_runs ;; esac
  row "$file" "$r" all "" "weapon B" -k weapon -g b
  row "$file" "$r" "one ($one)" "$one" "weapon B" -k weapon -g b
  row "$file" "$r" all "" "all five kinds" -k all
done
for size in 64M 1G; do
  file=$work/sizes/$size/itemdata.txt
  r=$([[ $size == 1G ]] && echo "$big_runs" || echo "$runs")
  for pin in "all:" "one ($one):$one"; do
    row "$file" "$r" "${pin%%:*}" "${pin#*:}" "etcitem, all grades" -k etcitem
    row "$file" "$r" "${pin%%:*}" "${pin#*:}" "questitem" -k questitem
  done
done
for shape in short weapon oneline; do
  row "$work/$shape/itemdata.txt" "$runs" all "" "weapon B" -k weapon -g b
done
if [[ -s $work/utf16/localized.txt ]]; then
  row "$work/utf16/localized.txt" "$big_runs" all "" "weapon B, UTF-16" -k weapon -g b
  row "$work/utf16/localized.txt" "$big_runs" "one ($one)" "$one" "weapon B, UTF-16" -k weapon -g b
fi
