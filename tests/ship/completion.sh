#!/usr/bin/env bash
# The bash completion of dormikon-cli as installed in ROOT (/ or an unpacked
# package), found the way bash-completion finds it (by the command's name in
# its completions folder), and driven with a table of command lines.
#
# Usage: completion.sh ROOT WORK_DIR
set -euo pipefail
root="$1"
work="$2"
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "bash-completion is not installed" >&2; exit 1; }

mkdir -p "$work/completion"
cd "$work/completion"
: >unit.json
: >units.txt
mkdir -p folder

# One bash for all the cases: bash-completion loads the completion on
# demand from $XDG_DATA_DIRS/bash-completion/completions.
PATH="$root/usr/bin:$PATH" XDG_DATA_DIRS="$root/usr/share:/usr/share" \
    DORMIKON_CLI="$root/usr/bin/dormikon-cli" bash --norc --noprofile -c '
    source "$1"
    __load_completion dormikon-cli || { echo "bash-completion found no completion of dormikon-cli"; exit 1; }
    complete -p dormikon-cli | grep -q -- "-F _dormikon_cli" || { echo "complete -p: $(complete -p dormikon-cli)"; exit 1; }
    # complete LINE: the candidates for the end of LINE, sorted, on one line.
    complete_line() {
        COMP_LINE="$1"
        COMP_POINT=${#COMP_LINE}
        read -r -a COMP_WORDS <<<"$COMP_LINE"
        [[ "$COMP_LINE" == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _dormikon_cli dormikon-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " " | sed "s/ $//"
    }
    status=0
    while IFS="|" read -r line expected; do
        [ -n "$line" ] || continue
        got="$(complete_line "$line")"
        if [ "$got" != "$expected" ]; then
            echo "completion of \"$line\": \"$got\", not \"$expected\""
            status=1
        fi
    done <<"CASES"
dormikon-cli |control firmware images listen mac settings version
dormikon-cli se|settings
dormikon-cli settings |read write
dormikon-cli --|--help --version
dormikon-cli control --re|--relay1 --relay2 --relay3 --report
dormikon-cli control --call |off on
dormikon-cli control --relay2 |off on
dormikon-cli control --rate |24000 48000 8000
dormikon-cli control --port |
dormikon-cli firmware --f|--first --force --from
dormikon-cli listen --c|--count
dormikon-cli listen --a|
dormikon-cli version --units units|units.txt
dormikon-cli version --units fo|folder
dormikon-cli settings write |folder unit.json
dormikon-cli settings write u|unit.json
dormikon-cli settings write unit.json |
dormikon-cli settings read --li|--listen-id
CASES
    exit $status
' _ "$framework"
