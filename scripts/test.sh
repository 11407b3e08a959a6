#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test in parallel, with a private PulseAudio server (null sink
# dormikon_null) that is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${BUILD_DIR:-build-test}"
cmake -S . -B "$build" -G Ninja -DDORMIKON_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel
source scripts/sound-server.sh
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
