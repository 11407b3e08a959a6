#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test in parallel, with a private PulseAudio server (null sink
# dormikon_null) that is stopped at the end. DORMIKON_QT=6 builds and tests
# with Qt 6 (its packages: scripts/qt6-packages.txt) in build-test-qt6.
set -euo pipefail
cd "$(dirname "$0")/.."
qt="${DORMIKON_QT:-5}"
if [ "$qt" = 6 ]; then
    DORMIKON_EXTRA_PACKAGES="${DORMIKON_EXTRA_PACKAGES:-} $(grep -v '^\s*#' scripts/qt6-packages.txt | tr '\n' ' ')"
    export DORMIKON_EXTRA_PACKAGES
    build="${BUILD_DIR:-build-test-qt6}"
else
    build="${BUILD_DIR:-build-test}"
fi
bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DDORMIKON_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDORMIKON_QT="$qt"
cmake --build "$build" --parallel
source scripts/sound-server.sh
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
