#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehavior-
# Sanitizer, together with the fuzz targets, runs every test under them, then
# each fuzz target for a while on its seed corpus. Any sanitizer report, in a
# test or in a program it starts, fails the run.
#
#   bash scripts/sanitize.sh                  build, tests, fuzzing
#   bash scripts/sanitize.sh build tests      only these steps
#   FUZZ_SECONDS=600 bash scripts/sanitize.sh build fuzz
#
# BUILD_DIR (default build-sanitize), FUZZ_SECONDS (default 30 per target).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(build tests fuzz)
build="${BUILD_DIR:-build-sanitize}"
fuzzSeconds="${FUZZ_SECONDS:-30}"

DORMIKON_EXTRA_PACKAGES="$(grep -v '^\s*#' scripts/sanitize-packages.txt | tr '\n' ' ')" \
    bash scripts/install-deps.sh

reports="$root/$build/sanitizer-reports"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
# Qt's X platform plugin (the high-density test, the screenshots) loads Mesa's
# GLX, which keeps 128 bytes to the end and is unloaded before the leak check,
# so the leak cannot even be named. The window draws without OpenGL.
export QT_XCB_GL_INTEGRATION=none
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"

# The reports of the step just run, written to its log and counted.
checkReports() {
    local found report
    mapfile -t found < <(find "$reports" -type f 2>/dev/null | sort)
    [ ${#found[@]} -eq 0 ] && return 0
    echo "Sanitizer reports:"
    for report in "${found[@]}"; do
        echo "== $report"
        cat "$report"
    done
    return 1
}

runBuild() {
    local flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DDORMIKON_WERROR=ON -DDORMIKON_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
    cmake --build "$build" --parallel
}

runTests() {
    rm -rf "$reports" && mkdir -p "$reports"
    # shellcheck source=/dev/null
    source scripts/sound-server.sh
    local status=0
    # The sanitizers slow the programs down several times: a test that misses
    # one of its waits under that load gets a second run. A sanitizer report
    # of the first run stays in the reports and fails the run all the same.
    ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900 \
        --repeat until-pass:2 || status=1
    checkReports || status=1
    return $status
}

# Each fuzz target on its seed corpus; what it finds new goes to a work
# folder beside the build, crashes to fuzz-artifacts/.
runFuzz() {
    rm -rf "$reports" && mkdir -p "$reports" "$build/fuzz-artifacts"
    local status=0
    for binary in "$build"/fuzz/fuzz_*; do
        [ -f "$binary" ] && [ -x "$binary" ] || continue
        local name corpus work
        name=$(basename "$binary")
        corpus="fuzz/corpus/${name#fuzz_}"
        work="$build/fuzz-work/${name#fuzz_}"
        mkdir -p "$work"
        echo "== $name for ${fuzzSeconds}s on $corpus"
        # libFuzzer reports its own findings; the sanitizer log goes to stderr here.
        ASAN_OPTIONS="${ASAN_OPTIONS%%:log_path=*}" UBSAN_OPTIONS="${UBSAN_OPTIONS%%:log_path=*}" \
            "$binary" -max_total_time="$fuzzSeconds" -timeout=60 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
            "$work" "$corpus" 2>"$build/fuzz-artifacts/$name.log" || {
            status=1
            tail -n 80 "$build/fuzz-artifacts/$name.log"
        }
        grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' \
            "$build/fuzz-artifacts/$name.log" || true
    done
    return $status
}

status=0
for step in "${steps[@]}"; do
    case "$step" in
    build) runBuild ;;
    tests) runTests || status=1 ;;
    fuzz) runFuzz || status=1 ;;
    *)
        echo "unknown step '$step' (build, tests, fuzz)" >&2
        exit 2
        ;;
    esac
done
exit $status
