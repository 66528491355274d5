# bash completion for portspace(1): the options -a, -e, -j, -m and -w (not
# -m beside -j, which write different documents), and of the
# running processes that are not kernel threads the command names (sorted,
# each once) or, once the word so far is a number, the process IDs; no target
# after -a, which takes none.

# _portspace_kernel_thread PIDDIR: true for a kernel thread. Kernel threads
# hold no descriptors, so their name spaces are empty: PF_KTHREAD in the
# flags (field 9; the fields after the command name, which may hold blanks
# and parentheses). False for a process that has ended since.
_portspace_kernel_thread() {
    local stat flags
    local -a fields
    IFS= read -r stat 2>/dev/null <"$1/stat" || return 1
    read -r -a fields <<<"${stat##*) }"
    flags=${fields[6]-}
    [[ $flags =~ ^[0-9]+$ ]] && ((flags & 0x00200000))
}

_portspace() {
    local i cur quote="" prefix word name pidDir
    COMPREPLY=()

    # Command names may hold colons (kworker/0:1), which bash splits into
    # separate words; glue them back so that the whole name is matched.
    i=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]}
    while ((i > 1)) && [[ ${COMP_WORDS[i]} == : || ${COMP_WORDS[i - 1]} == : ]]; do
        ((i--))
        cur=${COMP_WORDS[i]}$cur
    done

    # Options end at the first target or after "--".
    local optionsDone=0 every=0 json=0 metrics=0 option
    for ((word = 1; word < i; word++)); do
        case ${COMP_WORDS[word]} in
        --) optionsDone=1 ;;
        -*)
            ((optionsDone)) && continue
            [[ ${COMP_WORDS[word]} == -*a* ]] && every=1
            [[ ${COMP_WORDS[word]} == -*j* ]] && json=1
            [[ ${COMP_WORDS[word]} == -*m* ]] && metrics=1
            ;;
        *) optionsDone=1 ;;
        esac
    done
    if ((!optionsDone)); then
        for option in -a -e -j -m -w; do
            [[ $option == -j ]] && ((metrics)) && continue
            [[ $option == -m ]] && ((json)) && continue
            [[ $option == "$cur"* ]] && COMPREPLY+=("$option")
        done
    fi
    [[ $cur == -* ]] && ((!optionsDone)) && return 0
    ((every)) && return 0

    # A word typed inside quotes needs no escapes in the reply; an unquoted
    # one has its backslashes removed before matching.
    case $cur in
    \'* | \"*)
        quote=${cur:0:1}
        prefix=${cur:1}
        ;;
    *) prefix=$(printf '%s' "$cur" | sed 's/\\\(.\)/\1/g') ;;
    esac

    if [[ $prefix =~ ^[0-9]+$ ]]; then
        for pidDir in /proc/"$prefix"*; do
            word=${pidDir#/proc/}
            [[ $word =~ ^[0-9]+$ ]] || continue
            _portspace_kernel_thread "$pidDir" || COMPREPLY+=("$word")
        done
        return 0
    fi

    local -A seen=()
    local -a names
    for pidDir in /proc/[0-9]*; do
        _portspace_kernel_thread "$pidDir" && continue
        # A process may end between the glob and the read.
        IFS= read -r name 2>/dev/null <"$pidDir/comm" || continue
        # The tool matches the first 16 characters only, so offer what it
        # can find.
        name=${name:0:16}
        [[ $name == "$prefix"* ]] && seen[$name]=1
    done
    ((${#seen[@]})) && mapfile -d '' -t names < <(printf '%s\0' "${!seen[@]}" | LC_ALL=C sort -z)
    for name in "${names[@]}"; do
        if [[ -n $quote ]]; then
            COMPREPLY+=("$name")
        else
            COMPREPLY+=("$(printf '%q' "$name")")
        fi
    done

    # Bash replaces only the text after the last colon of the word.
    if [[ -z $quote && $cur == *:* ]]; then
        local colonPrefix=${cur%"${cur##*:}"}
        for ((word = 0; word < ${#COMPREPLY[@]}; word++)); do
            COMPREPLY[word]=${COMPREPLY[word]#"$colonPrefix"}
        done
    fi
    return 0
}
complete -F _portspace portspace
