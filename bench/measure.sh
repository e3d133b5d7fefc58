#!/usr/bin/env bash
# Reproduces the whole-process figures of bench/README.md on this machine:
#   bench/measure.sh [FOLDER]
# FOLDER (default /dev/shm/list-item-bench, a memory file system, so that
# neither the reads nor the list file's flush wait on a disk; where /dev/shm
# cannot be written, list-item-bench in the temporary folder) gets generated
# item data: realistic files of 1 KiB to 1 GiB, three 256 MiB files of
# extreme shapes, and UTF-16 files (about 2.5 GiB in all); remove it when
# done. Needs GNU time (Debian: time) for the memory figures and iconv
# (libc-bin). RUNS sets the measured runs per command (15; SMALL_RUNS, 201,
# for files of 8 MiB and less, whose runs take a few ms and vary most with
# the machine's load; BIG_RUNS, 11, for 1 GiB).
# Every command runs as a whole process, in turns with the ones it is
# compared with (bench/turns.cpp), pinned rows with every command on the
# same cores; figures are medians with the first and third quartile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/work_folder.sh"
work=${1:-$(default_work_folder)}
runs=${RUNS:-15}
big_runs=${BIG_RUNS:-11}
small_runs=${SMALL_RUNS:-201}

cmake --workflow --preset release >/dev/null
cmake --workflow --preset bench >/dev/null
bin=$root/build/bench/bench
tool=$root/build/release/list-item
turns=$bin/turns
export LC_ALL=C

mkdir -p "$work"
make_data() {  # make_data FILE COMMAND...
  if [[ ! -s $work/$1 ]]; then
    echo "generating $1 ..." >&2
    mkdir -p "$(dirname "$work/$1")"
    "${@:2}" > "$work/$1"
  fi
}
for size in 1K 100K 1M 8M 16M 64M 1G; do make_data "sizes/$size/itemdata.txt" "$bin/gen-itemdata" "$size"; done
make_data short/itemdata.txt "$bin/gen-itemdata" short 256M
make_data weapon/itemdata.txt "$bin/gen-itemdata" weapon 256M
make_data oneline/itemdata.txt "$bin/gen-itemdata" oneline 256M

# The CPUs this process may use; pinned rows take the last one or two.
mapfile -t cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
one=${cpus[-1]}
two=${cpus[-2]},${cpus[-1]}

# timed RUNS [PIN] -- COMMAND... [-- COMMAND...]: turns' lines, one per command.
timed() {
  local r=$1 pin=$2
  shift 2
  if [[ -n $pin ]]; then "$turns" -r "$r" -c "$pin" "$@"; else "$turns" -r "$r" "$@"; fi
}
fmt() {  # fmt "MEDIAN Q1 Q3 MIN CPU": "median (q1-q3)"
  awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }' <<< "$1"
}
cpu() { awk '{ printf "%.1f", $5 }' <<< "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.2f", x[1] / y[1] }'; }
cpu_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.2f", x[5] / y[5] }'; }
runs_for() {
  case $1 in
    1G) echo "$big_runs" ;;
    1K|100K|1M|8M) echo "$small_runs" ;;
    *) echo "$runs" ;;
  esac
}
peak() {  # peak INPUT COMMAND...: the largest resident set of 3 runs, in KiB
  local high=0 kb
  for _ in 1 2 3; do
    kb=$( { /usr/bin/time -f %M "${@:2}" < "$1" > /dev/null; } 2>&1 | tail -1)
    ((kb > high)) && high=$kb
  done
  echo "$high"
}

echo "## Sizes: weapon grade B, \`-k weapon -g b -o OUT FILE\` (ms: median (quartiles); CPU: median user + system)"
echo
echo "| size | cores | list-item | CPU | wc -l | CPU | getline loop | vs wc -l | CPU vs wc -l | vs getline |"
echo "|---|---|---|---|---|---|---|---|---|---|"
size_row() {  # size_row SIZE CORES-LABEL PIN
  local file=$work/sizes/$1/itemdata.txt out=$work/sizes/$1/weapon.txt
  mapfile -t t < <(timed "$(runs_for "$1")" "$3" -- "$tool" -k weapon -g b -o "$out" "$file" \
    -- wc -l "$file" -- "$bin/getline-list" we 4 "$file" "$out.c")
  cmp "$out" "$out.c" >&2 || echo "getline-list and list-item differ on $1" >&2
  echo "| $1 | $2 | $(fmt "${t[0]}") | $(cpu "${t[0]}") | $(fmt "${t[1]}") | $(cpu "${t[1]}") |" \
       "$(fmt "${t[2]}") | **$(ratio "${t[0]}" "${t[1]}")** | $(cpu_ratio "${t[0]}" "${t[1]}") |" \
       "$(ratio "${t[0]}" "${t[2]}") |"
}
for size in 1K 100K 1M 8M 16M 64M 1G; do size_row "$size" all ""; done
size_row 1G "one ($one)" "$one"
size_row 1G "two ($two)" "$two"
size_row 64M "one ($one)" "$one"

echo
echo "## Other selections and forms, realistic 64 MiB and 1 GiB"
echo
echo "| size | cores | run | list-item | CPU | wc -l | vs wc -l | CPU vs wc -l |"
echo "|---|---|---|---|---|---|---|---|"
answers() {  # answers KIND GRADE: a file with the typed answers for one selection
  local file=$work/answers-$1-$2
  case $1 in
    0|5) printf '%s\n\n' "$1" > "$file" ;;
    *) printf '%s\n%s\n\n' "$1" "$2" > "$file" ;;
  esac
  echo "$file"
}
form_row() {  # form_row SIZE CORES-LABEL PIN LABEL ARGS...
  local dir=$work/sizes/$1
  cd "$dir"
  mapfile -t t < <(timed "$(runs_for "$1")" "$3" -- "${@:5}" -- wc -l itemdata.txt)
  echo "| $1 | $2 | $4 | $(fmt "${t[0]}") | $(cpu "${t[0]}") | $(fmt "${t[1]}") |" \
       "**$(ratio "${t[0]}" "${t[1]}")** | $(cpu_ratio "${t[0]}" "${t[1]}") |"
}
for size in 64M 1G; do
  for pin in "all:" "one ($one):$one" "two ($two):$two"; do
    label=${pin%%:*} p=${pin#*:}
    form_row "$size" "$label" "$p" "etcitem, all grades" "$tool" -k etcitem -o etc.txt itemdata.txt
    form_row "$size" "$label" "$p" "questitem" "$tool" -k questitem -o quest.txt itemdata.txt
    form_row "$size" "$label" "$p" "weapon B, -o -" "$tool" -k weapon -g b -o - itemdata.txt
    form_row "$size" "$label" "$p" "dialogue, weapon B (answers piped)" "$tool" "<$(answers 1 4)"
  done
done

echo
echo "## The floor of one thread, 1 GiB on one core ($one)"
echo
echo "What a one-thread scan cannot do without (bench/read_loop.cpp), in turns with"
echo "list-item and \`wc -l\`: the reads alone; the reads and a \`memchr\` for each"
echo "line feed; and the first grade key of each weapon line besides."
echo
echo "| run | ms | CPU | vs wc -l |"
echo "|---|---|---|---|"
cd "$work/sizes/1G"
mapfile -t t < <(timed "$big_runs" "$one" -- "$tool" -k weapon -g b -o weapon.txt itemdata.txt \
  -- "$tool" -k questitem -o quest.txt itemdata.txt -- wc -l itemdata.txt \
  -- "$bin/read-loop" itemdata.txt -- "$bin/read-loop" --lines itemdata.txt \
  -- "$bin/read-loop" --lines we itemdata.txt)
labels=("list-item, weapon B" "list-item, questitem" "wc -l" "reads" "reads, line feeds"
        "reads, line feeds, weapon lines' keys")
for i in "${!labels[@]}"; do
  echo "| ${labels[i]} | $(fmt "${t[i]}") | $(cpu "${t[i]}") | **$(ratio "${t[i]}" "${t[2]}")** |"
done

echo
echo "## Extreme shapes, 256 MiB, weapon grade B"
echo
echo "| input | list-item | wc -l | vs wc -l |"
echo "|---|---|---|---|"
for shape in short weapon oneline; do
  cd "$work/$shape"
  mapfile -t t < <(timed "$runs" "" -- "$tool" -k weapon -g b itemdata.txt -- wc -l itemdata.txt)
  echo "| $shape | $(fmt "${t[0]}") | $(fmt "${t[1]}") | **$(ratio "${t[0]}" "${t[1]}")** |"
done

echo
echo "## A file whose size the system does not report"
echo
if [[ -r /proc/kallsyms ]]; then
  mapfile -t t < <(timed "$runs" "" -- "$tool" -k weapon -o "$work/kallsyms.txt" /proc/kallsyms \
    -- wc -l /proc/kallsyms)
  echo "| /proc/kallsyms ($(wc -c < /proc/kallsyms) bytes) | list-item $(fmt "${t[0]}") ms | wc -l $(fmt "${t[1]}") ms | **$(ratio "${t[0]}" "${t[1]}")** |"
fi

echo
echo "## UTF-16"
echo
# Realistic data with localized names and values: letters of the
# random words become Hangul, Cyrillic and the euro sign (five letters) (none of them in a
# kind word, a grade key or its letter), then the text is saved as UTF-16.
utf16_data() {  # utf16_data NAME: UTF-8 text on standard input to $work/utf16/NAME
  { printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE; } > "$work/utf16/$1"
}
mkdir -p "$work/utf16"
if [[ ! -s $work/utf16/localized.txt ]]; then
  echo "making the UTF-16 files ..." >&2
  LC_ALL=C.UTF-8 sed 'y/jxzvf/검Жф€ы/' "$work/sizes/64M/itemdata.txt" > "$work/utf16/localized.utf8"
  utf16_data localized.txt < "$work/utf16/localized.utf8"
  # The euro sign alone: 64 MiB of it in one line, and 320 MB of lines of three.
  head -c $((32 << 20)) /dev/zero | tr '\0' 'x' | LC_ALL=C.UTF-8 sed 's/x/€/g' | utf16_data euro.txt
  { yes "€€€" || true; } | head -c 400000000 | utf16_data short-euro.txt
fi
beyond=$(LC_ALL=C.UTF-8 awk '{ n += length($0) + 1; m += gsub(/[^\001-\177]/, "") } END { printf "%.1f", 100 * m / n }' "$work/utf16/localized.utf8")
echo "Localized data: $beyond % of its characters beyond ASCII."
echo
echo "| UTF-16 file | cores | list-item | CPU | wc -l | iconv to UTF-8 | vs wc -l | vs iconv |"
echo "|---|---|---|---|---|---|---|---|"
utf16_row() {  # utf16_row NAME CORES-LABEL PIN
  local file=$work/utf16/$1.txt
  mapfile -t t < <(timed "$big_runs" "$3" -- "$tool" -k weapon -g b -o "$work/utf16/$1.weapon" "$file" \
    -- wc -l "$file" -- iconv -f UTF-16 -t UTF-8 "$file")
  echo "| $1 ($(($(stat -c %s "$file") >> 20)) MiB) | $2 | $(fmt "${t[0]}") | $(cpu "${t[0]}") | $(fmt "${t[1]}") |" \
       "$(fmt "${t[2]}") | **$(ratio "${t[0]}" "${t[1]}")** | **$(ratio "${t[0]}" "${t[2]}")** |"
}
for name in localized euro short-euro; do utf16_row "$name" all ""; done
utf16_row localized "one ($one)" "$one"
utf16_row localized "two ($two)" "$two"
"$tool" -k weapon -g b -o "$work/utf16/localized.check" "$work/utf16/localized.utf8"
cmp "$work/utf16/localized.weapon" "$work/utf16/localized.check" >&2 ||
  echo "the UTF-16 and the UTF-8 lists differ" >&2

echo
echo "## Peak resident memory (KiB, largest of 3 runs)"
echo
echo "| input | weapon B | etcitem all | questitem | all five kinds |"
echo "|---|---|---|---|---|"
for input in sizes/1K sizes/1M sizes/1G short oneline utf16; do
  file=$work/$input/itemdata.txt
  [[ $input == utf16 ]] && file=$work/utf16/localized.txt
  echo "| $input | $(peak /dev/null "$tool" -k weapon -g b -o "$work/peak.txt" "$file") |" \
       "$(peak /dev/null "$tool" -k etcitem -o "$work/peak.txt" "$file") |" \
       "$(peak /dev/null "$tool" -k questitem -o "$work/peak.txt" "$file") |" \
       "$(peak /dev/null "$tool" -k all "$file") |"
done
