#!/usr/bin/env bash
# The bash completion, in a bash of its own: registered for list-item, and
# what it offers after each kind of word. Usage: completion_test.sh FILE
set -uo pipefail
source "$1" || exit 1
failures=0
registered=$(complete -p list-item) || { echo "list-item has no completion"; exit 1; }
[[ $registered == *"-F _list_item"* ]] || { echo "registered as: $registered"; failures=1; }

# Offers for the command line typed so far (the last word is being completed),
# as bash splits it with its usual word breaks.
offers() {
    local line=$1 breaks=${2:-$COMP_WORDBREAKS}
    COMP_LINE=$line COMP_POINT=${#line}
    # Split as readline does: blanks separate words, and each = (where
    # it breaks words) is a word of its own.
    local words=() word=""
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == " " ]]; then
            [[ -n $word ]] && words+=("$word")
            word=""
        elif [[ $c == = && $breaks == *=* ]]; then
            [[ -n $word ]] && words+=("$word")
            words+=("=")
            word=""
        else
            word+=$c
        fi
    done
    words+=("$word")
    COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    _list_item list-item "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "${COMPREPLY[*]}"
}

check() {  # line, offers wanted, word breaks (optional)
    local got
    got=$(offers "$1" "${3:-}")
    if [[ $got != "$2" ]]; then
        echo "after '$1': offered '$got', wanted '$2'"
        failures=1
    fi
}

check "list-item -" "-k --kind -g --grade -o --output -v --verbose -h --help -V --version --"
check "list-item --k" "--kind"
check "list-item -k " "weapon armor etcitem accessary accessory questitem all"
check "list-item -k acc" "accessary accessory"
check "list-item --kind a" "armor accessary accessory all"
check "list-item -v --kind=q" "questitem"
check "list-item --kind=" "weapon armor etcitem accessary accessory questitem all"
check "list-item --kind=we" "--kind=weapon" " "
check "list-item -k weapon -g " "all none d c b a s"
check "list-item -k weapon --grade=n" "none"
# questitem takes every grade, however the kind is given.
check "list-item -k questitem -g " ""
check "list-item --kind=QuestItem --grade=" ""
check "list-item --kind=questitem -g " "" " "
check "list-item -k 5 -g " ""
check "list-item -vkquestitem -g " ""
check "list-item -vk questitem --grade " ""
check "list-item -k all -g " "all none d c b a s"
check "list-item -k questitemx -g " "all none d c b a s"
check "list-item -k weapon -g b -o " ""        # file names: bash's own completion
check "list-item -k weapon -o -" "-"
check "list-item -k weapon " ""                # the data file
check "list-item -k weapon -- -" ""            # after --, a file whose name starts with -
exit $failures
