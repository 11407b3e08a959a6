#!/usr/bin/env bash
# Installs what is missing, builds the configurator and the door-phone
# simulator (nothing else), and starts the configurator with a simulated door
# phone beside it on 127.0.0.1. The simulator registers with the configurator's
# command port once the operator presses "Подключить". The sound goes to the
# sound server that is running (a desktop's); where none runs, to a private
# server with a null sink that ends with the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel --target dormikon-configurator dormikon-doorphone-sim
DORMIKON_SOUND=desktop source scripts/sound-server.sh
sim=""
cleanup() {
    if [ -n "$sim" ]; then
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    fi
    dormikon_sound_server_stop
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$build/tools/dormikon-doorphone-sim" --server 127.0.0.1:5757 --audio tone:440 "$@" &
sim=$!
"$build/app/dormikon-configurator"
