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
# inside them are invisible to the sanitizer; scripts/tsan.supp names the
# reports that come only from that.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${BUILD_DIR:-build-tsan}"

DORMIKON_EXTRA_PACKAGES="$(grep -v '^\s*#' scripts/sanitize-packages.txt | tr '\n' ' ')" \
    bash scripts/install-deps.sh

# Until tests/tst_audiolink.cpp drops a lambda capture that only clang reports
# as unused, that one warning stays a warning here.
flags="-fsanitize=thread -fno-omit-frame-pointer -Wno-error=unused-lambda-capture"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DDORMIKON_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$build" --parallel

reports="$root/$build/tsan-reports"
rm -rf "$reports" && mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:history_size=4:suppressions=$root/scripts/tsan.supp:log_path=$reports/tsan"
# shellcheck source=/dev/null
source scripts/sound-server.sh
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 1800 "$@" || status=1
found=$(find "$reports" -type f | sort)
if [ -n "$found" ]; then
    echo "ThreadSanitizer reports:"
    for report in $found; do
        echo "== $report"
        cat "$report"
    done
    status=1
fi
exit $status
