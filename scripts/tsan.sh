#!/usr/bin/env bash
# Builds the project and its tests with clang under ThreadSanitizer and runs
# every test; any race report, in a test or in a program it starts, fails the
# run. Not part of CI (the tests run several times slower).
#
#   bash scripts/tsan.sh                  build and run every test
#   bash scripts/tsan.sh -R tst_serverudp only the tests matching (ctest -R)
#
# BUILD_DIR (default build-tsan). Reports are also kept in
# BUILD_DIR/tsan-reports. Qt's libraries are not instrumented, so the locks
# inside them are invisible to the sanitizer: the programs get a preloaded
# library that announces the project's QMutex, QSemaphore and QThread::wait
# synchronisation (tests/support/tsan/qtsyncannotations.cpp), and
# scripts/tsan.supp names the reports that come only from Qt's event queue
# and the sound libraries.
#
# Each Qt Test function runs in a process of its own, and a failed one once
# more (scripts/run-per-function.py): the runs are several times slower, and
# the sanitizer's runtime keeps memory for every dlopen() (see startFences in
# the preloaded library for what that does to fork()). Reports of every run
# count.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${BUILD_DIR:-build-tsan}"

DORMIKON_EXTRA_PACKAGES="$(grep -v '^\s*#' scripts/sanitize-packages.txt | tr '\n' ' ')" \
    bash scripts/install-deps.sh

flags="-fsanitize=thread -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DDORMIKON_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$build" --parallel

# Qt's own locks, made visible for the project's calls, and the fences
# against fork() failures (see the file).
annotations="$root/$build/libqtsyncannotations.so"
clang++ -std=c++17 -shared -fPIC -O1 -Wall -Wextra -Werror \
    $(pkg-config --cflags Qt5Core) tests/support/tsan/qtsyncannotations.cpp \
    -o "$annotations" $(pkg-config --libs Qt5Core) -ldl -lpthread

reports="$root/$build/tsan-reports"
rm -rf "$reports" && mkdir -p "$reports"
export LD_PRELOAD="$annotations${LD_PRELOAD:+:$LD_PRELOAD}"
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:history_size=4:suppressions=$root/scripts/tsan.supp:log_path=$reports/tsan"
# shellcheck source=/dev/null
source scripts/sound-server.sh
# The full path of a module that a report names by its file name only.
modulePath() {
    local found
    found=$(find "$root/$build" -name "$1" -type f -perm -u+x 2>/dev/null | head -n 1)
    [ -n "$found" ] || found=$(find /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu -name "$1" 2>/dev/null | head -n 1)
    [ -n "$found" ] && echo "$found"
}

# Frames that the sanitizer could not symbolize itself (it starts the
# symbolizer with fork(), which a loaded machine may refuse), symbolized now.
symbolize() {
    local report="$1" map="$1.map"
    : > "$map"
    grep -oE '<null> <null> \([^ ()+]+\+0x[0-9a-f]+\)' "$report" | sort -u |
        sed -E 's/.*\((.*)\+(0x[0-9a-f]+)\)/\1 \2/' | while read -r module offset; do
            local path
            path=$(modulePath "$module") || continue
            printf '(%s+%s)\t%s\n' "$module" "$offset" \
                "$(llvm-symbolizer --obj="$path" -C -f "$offset" | head -n 2 | paste -sd ' ')" >> "$map"
        done
    awk -F'\t' 'NR == FNR { name[$1] = $2; next }
        /<null> <null> \(/ { for (key in name) if (index($0, key)) {
            at = index($0, "<null> <null>"); $0 = substr($0, 1, at - 1) name[key] substr($0, at + 13); break } }
        { print }' "$map" "$report" > "$report.tmp" && mv "$report.tmp" "$report"
    rm -f "$map"
}

status=0
python3 scripts/run-per-function.py "$build" "$@" || status=1
mapfile -t found < <(find "$reports" -type f | sort)
if [ ${#found[@]} -gt 0 ]; then
    echo "ThreadSanitizer reports:"
    for file in "${found[@]}"; do
        symbolize "$file"
        echo "== $file"
        cat "$file"
    done
    status=1
fi
exit $status
