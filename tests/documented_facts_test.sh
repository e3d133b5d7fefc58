#!/usr/bin/env bash
# What the documents say that the sources show: CONTRIBUTING.md's layout
# names every file of src/, and names none that is not there; the README,
# the manual page, the zip's README.txt and doc/list-files.md spell out no
# number of kinds (the help and the completion, which do, are checked
# against the kinds as the code has them), so that another kind leaves
# them true; and the README, the manual page and README.txt name every
# kind of src/items.h (and its list file), the README's dialogue its menu.
# Usage: documented_facts_test.sh SOURCE_DIR
set -uo pipefail
(($# == 1)) || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
root=$1
failures=0
fail() { echo "$*"; failures=1; }

# The layout: the section from "## Layout" to the next heading.
layout=$(sed -n '/^## Layout$/,/^## /p' "$root/CONTRIBUTING.md")
[[ -n $layout ]] || { echo "CONTRIBUTING.md has no Layout section"; exit 1; }
named=$(grep -oE '`src/[^`]+`' <<<"$layout" | tr -d '`' | sort -u)
while IFS= read -r file; do
  grep -qxF "src/$file" <<<"$named" || fail "CONTRIBUTING.md's layout leaves out src/$file"
done < <(ls -A "$root/src")
while IFS= read -r name; do
  [[ -e $root/$name ]] || fail "CONTRIBUTING.md's layout names $name, which is not there"
done <<<"$named"

# A count of kinds in prose: "the five lists", "all five", "the first four
# kinds", "five kinds", "1 to 5" (grades count from 0, and sizes such as
# "the first 4 KiB" are no count of kinds).
count='(two|three|four|five|six|seven|eight|nine|ten|[1-9])'
pattern="\\b(all|the|other|first) $count\\b(?! (KiB|MiB|bytes?|ms|s)\\b)|\\b$count (kinds|lists)\\b"
pattern+='|\b1`? to `?[2-9]\b|\b1-[2-9]\b'
for document in README.md doc/list-item.1 doc/README-windows.txt doc/list-files.md; do
  while IFS= read -r line; do
    fail "$document spells out a number of kinds: $line"
  done < <(grep -nP "$pattern" "$root/$document")
done

# The kinds as the model has them: {6, "Petitem: 6", "pe", "petitem.txt", true}.
row='^ *\{[0-9]+, "([^"]+)", "[^"]+", "([^"]+)\.txt", (true|false)\},?$'
kinds_table=$(sed -n '/ kinds{{$/,/^}};/p' "$root/src/items.h")
menu=$(sed -nE "s/$row/\1/p" <<<"$kinds_table")
names=$(sed -nE "s/$row/\2/p" <<<"$kinds_table")
[[ $(wc -l <<<"$names") -ge 2 ]] || { echo "no kinds found in src/items.h"; exit 1; }

# Every document that tells the kinds names each, and each list file where
# it names them: README.md's options table (`petitem`), the manual page
# (.Cm petitem, .Pa petitem.txt) and the zip's README.txt.
while IFS= read -r name; do
  grep -qF "\`$name\`" "$root/README.md" || fail "README.md does not name the kind $name"
  grep -qE "^\.Cm $name( ,)?$" "$root/doc/list-item.1" || fail "the manual page does not name the kind $name"
  grep -qE "(^\.Pa |, )$name\.txt\b" "$root/doc/list-item.1" ||
    fail "the manual page does not name the list file $name.txt"
  grep -qw -- "$name" "$root/doc/README-windows.txt" || fail "README.txt does not name the kind $name"
  grep -qw -- "$name\.txt" "$root/doc/README-windows.txt" ||
    fail "README.txt does not name the list file $name.txt"
done <<<"$names"

# The README's dialogue shows the kind menu as the tool prints it.
shown=$(sed -n '/^## The dialogue$/,/^## /p' "$root/README.md" | sed -n '/Zorl <-$/,/^    Sort:/p' |
  sed -E '1d;$d;/^$/d;s/^    //')
[[ $shown == "$menu" ]] || fail "README.md's dialogue shows the kind menu as"$'\n'"$shown"$'\n'"not"$'\n'"$menu"

exit $failures
