#!/usr/bin/env bash
# Runs scripts/screenshots.sh for real into a temporary folder and checks the
# pictures: one per main page, of the whole window, each different.
#
# Usage: screenshots.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build="$(cd "$2" && pwd)"
out="$(mktemp -d "${TMPDIR:-/tmp}/dormikon-screenshots-test.XXXXXX")"
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DORMIKON_NO_BUILD=1 BUILD_DIR="$build" bash "$source_dir/scripts/screenshots.sh" "$out" \
    || fail "scripts/screenshots.sh failed"
for page in 0-control 1-netsettings 2-mac 3-version 4-firmware 5-sound; do
    picture="$out/window-$page.png"
    [ -f "$picture" ] || fail "no picture of page $page"
    # The form's size, wider where the command tabs need it.
    file "$picture" | grep -Eq 'PNG image data, (1[1-9][0-9][0-9]) x 773' \
        || fail "$picture: $(file -b "$picture")"
done
[ "$(ls "$out" | wc -l)" -eq 6 ] || fail "other files than the six pictures: $(ls "$out")"
[ "$(md5sum "$out"/*.png | cut -d' ' -f1 | sort -u | wc -l)" -eq 6 ] || fail "two pictures are the same"
echo "PASS: six pictures of the window"
