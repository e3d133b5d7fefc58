#!/usr/bin/env bash
# Every document names the options of the parser's table in src/cli.cpp,
# each in both forms (or its long form alone, where it has no short one),
# and no other: README.md, the manual page, the zip's
# README.txt and the built tool's --help. The README and README.txt show
# the help's usage lines as they are.
# Usage: documented_options_test.sh CLI_CPP README_MD MAN_PAGE README_TXT TOOL...
set -uo pipefail
(($# >= 5)) || { echo "usage: $0 CLI_CPP README_MD MAN_PAGE README_TXT TOOL..." >&2; exit 2; }
cli=$1 readme=$2 man=$3 readme_txt=$4
shift 4
failures=0
fail() { echo "$*"; failures=1; }

# The table: {'k', "kind", true}, ... between "options{{" and "}};"; a row
# without a short form, {std::nullopt, "name", false}, has its long form alone.
table=$(sed -n '/ options{{$/,/^}};/p' "$cli" |
  sed -nE -e "s/^ *\{'([A-Za-z?])', \"([a-z][a-z-]*)\", (true|false)\},?$/-\1 --\2/p" \
    -e "s/^ *\{std::nullopt, \"([a-z][a-z-]*)\", (true|false)\},?$/--\1/p" | tr ' ' '\n' | sort -u)
[[ $(wc -l <<<"$table") -ge 4 ]] || { echo "no option table found in $cli"; exit 1; }
# Words the parser takes as they are beside the table ("--", Windows' "/?"),
# in the reader of words beside it.
words_cpp=$(dirname "$cli")/option_words.cpp
[[ -s $words_cpp ]] || { echo "no word reader beside $cli"; exit 1; }
special=$(grep -ohE 'word == "[^"]+"' "$cli" "$words_cpp" | sed -E 's/^word == "(.*)"$/\1/' | sort -u)
[[ -n $special ]] || { echo "no words of their own found in $words_cpp"; exit 1; }
known=$(sort -u <<<"$table"$'\n'"$special")

# Option words of a text (one a line): a word is "-k", "--kind", "--kind=X",
# "-v=1", "--" or "/?"; "-kweapon" and "-vv" are a value or a flag joined on
# and name no option of their own.
option_words() {
  tr -s " \t\r\n\133\135(),;\"'\`|{}" '\n' | sed -E 's/[.:,]+$//' |
    sed -nE -e 's/^(--[A-Za-z][A-Za-z-]*)(=.*)?$/\1/p' -e 's/^(-[A-Za-z?])(=.*)?$/\1/p' \
      -e '/^(--|\/\?)$/p'
}

# The words after each "list-item " in a text, up to what ends a command.
command_words() {
  grep -oE '(^|[ (/])list-item [^#|;&)]*' | sed -E 's/^.?list-item //'
}

# The README: inside code only, where a word is the tool's and not another
# command's. Code blocks are indented lines; a code span that starts with a
# dash names an option (`-k`, `--kind KIND`, `-o -`), any other is read for
# list-item commands. Paragraphs are joined so that a span may break a line.
readme_words() {
  grep -E '^    ' "$readme" | command_words | option_words
  awk '/^    / { next } /^$/ { print ""; next } { printf "%s ", $0 }' "$readme" |
    grep -oE '`[^`]+`' | sed -E 's/^`(.*)`$/\1/' |
    while IFS= read -r span; do
      if [[ $span =~ ^(--[A-Za-z][A-Za-z-]*|--|-[A-Za-z?]) ]]; then
        printf '%s\n' "${BASH_REMATCH[1]}"
      else
        command_words <<<"$span" | option_words
      fi
    done
}

# The manual page: the arguments of each Fl macro ("Fl k", "Fl \-kind",
# "Fl h | V") up to the next macro, and the list-item commands of its
# examples (Dl).
man_words() {
  sed 's/\\-/-/g' "$man" | while IFS= read -r line; do
    [[ $line == .* ]] || continue
    if [[ $line == .Dl* ]]; then
      command_words <<<"$line" | option_words
      continue
    fi
    read -ra words <<<"${line#.}"
    in_flag=0
    for word in "${words[@]}"; do
      if [[ $word =~ ^[A-Z][a-z]{1,2}$ ]]; then
        [[ $word == Fl ]] && in_flag=1 || in_flag=0
      elif ((in_flag)) && [[ ! $word =~ ^[][|,.\;:()]$ ]]; then
        printf -- '-%s\n' "$word"
      fi
    done
  done
}

help=$("$@" --help) || fail "--help failed"

# Each document against the table: an option it names that the parser
# lacks, or one of the table's that it leaves out.
check() {
  local document=$1 named=$2 option
  [[ -n $named ]] || { fail "$document: no options found in it"; return; }
  while IFS= read -r option; do
    grep -qxF -- "$option" <<<"$known" || fail "$document names $option, which the parser does not take"
  done < <(sort -u <<<"$named")
  while IFS= read -r option; do
    grep -qxF -- "$option" <<<"$named" || fail "$document leaves out $option"
  done <<<"$table"
}
check README.md "$(readme_words)"
check "the manual page" "$(man_words)"
check README.txt "$(option_words <"$readme_txt")"
check "--help" "$(option_words <<<"$help")"

# The usage lines: "Usage: list-item", "       list-item PATH", ...
while IFS= read -r usage; do
  grep -qF -- "$usage" "$readme" || fail "README.md does not show the usage line: $usage"
  if [[ $usage == *" -"* ]]; then
    grep -qF -- "$usage" "$readme_txt" || fail "README.txt does not show the usage line: $usage"
  fi
done < <(sed -n '/^Usage:/,/^$/p' <<<"$help" | sed -E 's/^(Usage:)? *//; /^$/d')

exit $failures
