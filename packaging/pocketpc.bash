# pocketpc.bash - bash completion for pocketpc: its options, and the values some of them take.
_pocketpc() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --root)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        --speed)
            mapfile -t COMPREPLY < <(compgen -W "virtual 1 10 60 600 6000" -- "$cur")
            return ;;
        --lang)
            mapfile -t COMPREPLY < <(compgen -W "0x040C 0x0409" -- "$cur")
            return ;;
        --store)
            # The word as typed may escape its space or open a quote; the names ignore case.
            local store typed=${cur//\\ / }
            typed=${typed#[\"\']}
            COMPREPLY=()
            for store in Storage IPSM "Storage Card"; do
                [[ ${store,,} == "${typed,,}"* ]] && COMPREPLY+=("$(printf %q "$store")")
            done
            return ;;
        --schedule)
            mapfile -t COMPREPLY < <(compgen -W "11000/22:30 11100/22:30 10000/22:30 00000/0:0" -- "$cur")
            return ;;
        --display)
            mapfile -t COMPREPLY < <(compgen -W "terminal window none" -- "$cur")
            return ;;
        --screenshot)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -X '!*.png' -- "$cur")
            return ;;
        --time|--until|--wake|--scale|--after)
            return ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "--root --time --speed --until --wake --schedule --lang --store --display --scale --screenshot --after --help --version" -- "$cur")
}
complete -F _pocketpc pocketpc
