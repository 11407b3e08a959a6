#!/usr/bin/env bash
# Makes the screenshots of the operator's guide: the real window under Xvfb
# with a simulated door phone registered, one picture per main page
# (window-N-PAGE.png), so they can be made again after a change.
#
# Usage: bash scripts/screenshots.sh [OUTPUT_DIR]   (default docs/images)
# BUILD_DIR names the build folder (default build); with DORMIKON_NO_BUILD=1
# nothing is installed or built and the programs there are used as they are.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/docs/images}")"
cd "$root"
build="${BUILD_DIR:-build}"
if [ -z "${DORMIKON_NO_BUILD:-}" ]; then
    bash scripts/install-deps.sh
    cmake -S . -B "$build" -G Ninja
    cmake --build "$build" --parallel --target dormikon-screenshots dormikon-doorphone-sim
fi
source scripts/sound-server.sh
config="$(mktemp -d "${TMPDIR:-/tmp}/dormikon-screenshots.XXXXXX")"
trap 'rm -rf "$config"; dormikon_sound_server_stop' EXIT
# The window's settings (geometry) start empty and its event log file is
# written, in folders of their own, never the user's.
XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$config/data" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    "$build/tools/dormikon-screenshots" "$build/tools/dormikon-doorphone-sim" "$out"
