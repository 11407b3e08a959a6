#!/usr/bin/env bash
# Installs what is missing, builds, and starts the configurator with a
# simulated door phone beside it on 127.0.0.1. The simulator registers with the
# configurator's command port once the operator presses "Подключить".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel
source scripts/sound-server.sh
"$build/tools/dormikon-doorphone-sim" --server 127.0.0.1:5757 --audio tone:440 "$@" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
"$build/app/dormikon-configurator"
