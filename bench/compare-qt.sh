#!/usr/bin/env bash
# bench_responsiveness and bench_audiolink built with Qt 5 and with Qt 6, run
# one after the other on the same private sound server, their figures printed
# side by side: each line once, every figure as "Qt 5 | Qt 6", marked "<>"
# where the two differ by more than 20 % (of the larger; figures below 1 are
# left unmarked, as are the per-thread lists in brackets). Prints, never fails
# on the figures.
#
# Usage: bench/compare-qt.sh [BUILD_DIR_QT5 [BUILD_DIR_QT6]]
#   (default build-bench-qt5 and build-bench-qt6; both are configured and
#   the two programs and the simulator built there)
set -euo pipefail
cd "$(dirname "$0")/.."
qt5="${1:-build-bench-qt5}"
qt6="${2:-build-bench-qt6}"

for pair in "5:$qt5" "6:$qt6"; do
    version="${pair%%:*}"
    dir="${pair#*:}"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORMIKON_QT="$version" \
        >/dev/null
    cmake --build "$dir" --parallel --target bench_responsiveness bench_audiolink \
        dormikon-doorphone-sim >/dev/null
done

source scripts/sound-server.sh
out="$(mktemp -d "${TMPDIR:-/tmp}/dormikon-compare-qt.XXXXXX")"
trap 'rm -rf "$out"; dormikon_sound_server_stop' EXIT

for program in bench_responsiveness bench_audiolink; do
    arguments=()
    [ "$program" = bench_responsiveness ] && arguments=(--no-others)
    for pair in "5:$qt5" "6:$qt6"; do
        version="${pair%%:*}"
        dir="${pair#*:}"
        echo "running $program with Qt $version" >&2
        QT_QPA_PLATFORM=offscreen "$dir/bench/$program" "${arguments[@]}" 2>&1 \
            | grep -v -e 'propagateSizeHints' -e '^QStandardPaths' >"$out/$program.$version" || true
    done
    echo
    echo "== $program: Qt 5 | Qt 6"
    # A line's template is its text with every number as "#"; lines are
    # paired by template and by how often it came before.
    awk '
        # The line without the per-thread list, with every figure as "#"
        # (a number not glued to a word: p99 and SCHED_FIFO stay text), and
        # the figures in list[1..n].
        function scan(line, list,    out, i, c, prev, j, n) {
            sub(/ *\[.*\]/, "", line)
            out = ""
            n = 0
            prev = ""
            for (i = 1; i <= length(line); ++i) {
                c = substr(line, i, 1)
                if (c ~ /[0-9]/ && prev !~ /[A-Za-z_0-9.]/) {
                    j = i
                    while (j <= length(line) && substr(line, j, 1) ~ /[0-9.]/)
                        ++j
                    list[++n] = substr(line, i, j - i)
                    out = out "#"
                    prev = substr(line, j - 1, 1)
                    i = j - 1
                    continue
                }
                out = out c
                prev = c
            }
            list[0] = n
            return out
        }
        FNR == NR {
            key = scan($0, b)
            key = key SUBSEP (++seen6[key])
            qt6[key] = $0
            next
        }
        {
            text = scan($0, a)
            key = text SUBSEP (++seen5[text])
            if (!(key in qt6)) {
                print $0 "   (Qt 6: no such line)"
                next
            }
            scan(qt6[key], b)
            result = ""
            for (i = 1; i <= a[0]; ++i) {
                at = index(text, "#")
                pair = a[i] " | " b[i]
                hi = (a[i] + 0 > b[i] + 0) ? a[i] + 0 : b[i] + 0
                lo = (a[i] + 0 > b[i] + 0) ? b[i] + 0 : a[i] + 0
                if (a[i] != b[i] && hi >= 1 && hi - lo > 0.2 * hi)
                    pair = pair " <>"
                result = result substr(text, 1, at - 1) (a[i] == b[i] ? a[i] : "[" pair "]")
                text = substr(text, at + 1)
            }
            print result text
        }
    ' "$out/$program.6" "$out/$program.5"
done
