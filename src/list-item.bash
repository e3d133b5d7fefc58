# bash completion for list-item: the options, the kinds and grades they
# take, and file names for the data file and -o.

# The kind typed before the word being completed, in lower case: the value
# of -k, --kind, --kind= or -kVALUE (after flag letters too: -vk).
_list_item_kind() {
    local i word kind=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == --kind ]]; then
            word=${COMP_WORDS[i + 1]}
            [[ $word == = ]] && word=${COMP_WORDS[i + 2]}
        elif [[ $word == --kind=* ]]; then
            word=${word#--kind=}
        elif [[ $word =~ ^-[vhV]*k(.*)$ ]]; then
            word=${BASH_REMATCH[1]}
            [[ -z $word ]] && word=${COMP_WORDS[i + 1]}
        else
            continue
        fi
        kind=${word,,}
    done
    echo "$kind"
}

_list_item() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local i lead=""
    # After --, every word is the data file.
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && { COMPREPLY=(); return; }
    done
    # "--kind=we" arrives as "--kind", "=", "we" where = breaks words.
    if [[ $cur == = ]]; then
        cur=""
    elif [[ $prev == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then  # = does not break words here
        prev=${cur%%=*}
        lead=$prev=
        cur=${cur#*=}
    fi
    case $prev in
        -k | --kind)
            COMPREPLY=($(compgen -P "$lead" -W "weapon armor etcitem accessary accessory questitem all" -- "$cur"))
            return ;;
        -g | --grade)
            # questitem takes every grade: there is none to choose.
            case $(_list_item_kind) in
                questitem | 5) COMPREPLY=() ;;
                *) COMPREPLY=($(compgen -P "$lead" -W "all none d c b a s" -- "$cur")) ;;
            esac
            return ;;
        -o | --output)
            # A file name, or - for standard output: the default completion.
            COMPREPLY=()
            [[ $cur == - ]] && COMPREPLY=(-)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-k --kind -g --grade -o --output -v --verbose -h --help -V --version --" -- "$cur"))
        return
    fi
    COMPREPLY=()  # the data file: the default completion
}
complete -o bashdefault -o default -F _list_item list-item
