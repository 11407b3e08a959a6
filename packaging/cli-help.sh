#!/bin/sh
# The whole help of dormikon-cli in one text, for help2man: the program's
# --help, then each command's usage and the options that no command before
# it has shown, with the names of those it shares with them.
#   DORMIKON_CLI=path/to/dormikon-cli cli-help.sh --help
set -eu
cli="${DORMIKON_CLI:?DORMIKON_CLI names the program}"
# The program's own texts follow the locale; the manual page and the headings
# read below ("Commands:", "Usage:", "Options:") are English.
LC_ALL=C.UTF-8
export LC_ALL
[ "${1:-}" = --help ] || { echo "dormikon-cli"; exit 0; }
"$cli" --help
echo
# The commands as --help lists them ("settings read" is two words).
"$cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\( [a-z][a-z]*\)\{0,1\}\) .*/\1/p' | while read -r command; do
    # shellcheck disable=SC2086 # "settings read" is two words
    "$cli" $command --help
done | awk '
    # An option entry starts "  -" (the first long name is its key); deeper
    # indented lines continue it.
    function flush() {
        if (key == "") return
        keys[++n] = key
        if (key in seen) shared = shared (shared == "" ? "" : ", ") key
        else { seen[key] = 1; body = body entry }
        key = ""; entry = ""
    }
    function finish() {
        flush()
        if (usage == "") return
        # A blank line after the words of the command, so that help2man does
        # not run them into the option list.
        printf "%s:\n%s", usage, intro
        if (intro != "") print ""
        if (body != "") printf "%s", body
        all = shared
        if (body != "") { all = ""; for (i = 1; i <= n; i++) all = all (all == "" ? "" : ", ") keys[i] }
        same = ""
        for (c in taken) if (taken[c] == shared) same = c
        also = body == "" ? "The" : "And the"
        if (same != "") printf "  %s options of \x27%s\x27 above.\n", also, same
        else if (shared != "") printf "  %s options %s, as above.\n", also, shared
        taken[name] = all
        n = 0
        print ""
    }
    /^Usage: / { finish(); name = substr($0, 8); sub(/ \[OPTIONS\].*/, "", name); sub(/ [A-Z].*/, "", name)
                 usage = "Options of \x27" substr($0, 8) "\x27"; sub(/ \[OPTIONS\]/, "", usage)
                 intro = ""; body = ""; shared = ""; inOptions = 0; next }
    /^Options:$/ { inOptions = 1; next }
    !inOptions { if ($0 != "") intro = intro "  " $0 "\n"; next }
    /^  -/ { flush(); entry = $0 "\n"; key = $0; sub(/^ +/, "", key)
             if (match(key, /--[a-z0-9-]+/)) key = substr(key, RSTART, RLENGTH); next }
    /^   / { entry = entry $0 "\n"; next }
    END { finish() }
'
