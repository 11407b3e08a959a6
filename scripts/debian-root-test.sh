#!/usr/bin/env bash
# For a developer before a release (not run by CI): makes a fresh Debian root
# with mmdebstrap, puts a clone of this repository's committed HEAD into it and
# runs the README's test command there as root, as on a newly installed
# machine. Needs root, mmdebstrap and the network to Debian's mirror.
#
#   bash scripts/debian-root-test.sh [--packages] [SUITE [ROOT]]
#
# SUITE is a Debian release (default trixie, Debian 13; bookworm for 12); ROOT
# the folder to make (default /var/tmp/dormikon-root-SUITE; an existing root is
# used again, so a second run only updates the clone). DORMIKON_ROOT_COMMAND
# replaces the command (default "bash scripts/test.sh"; "CI=true bash
# .ci/run" for CI's run). DORMIKON_ROOT_MIRROR names another mirror. The
# command's output goes to the terminal and to ROOT/src/root-test.log.
#
# --packages: makes the packages there (scripts/package.sh) instead, and
# installs each alone with apt-get into a minimal root of the same release
# made for it, starts its programs there and says how many packages it
# brought; dormikon-cli must bring no display, widget or sound library.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
packages=""
if [ "${1:-}" = --packages ]; then
    packages=yes
    shift
fi
suite="${1:-trixie}"
root="${2:-/var/tmp/dormikon-root-$suite}"
mirror="${DORMIKON_ROOT_MIRROR:-http://deb.debian.org/debian}"
command="${DORMIKON_ROOT_COMMAND:-bash scripts/test.sh}"
[ -z "$packages" ] || command="bash scripts/package.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "debian-root-test: run as root (it makes a root file system and mounts into it)" >&2
    exit 1
fi
if ! command -v mmdebstrap >/dev/null 2>&1; then
    echo "debian-root-test: mmdebstrap is missing: apt-get install mmdebstrap" >&2
    exit 1
fi

make_root() { # FOLDER [PACKAGE,...]
    mmdebstrap --variant=apt --include="ca-certificates${2:+,$2}" "$suite" "$1" \
        "deb $mirror $suite main" "deb $mirror $suite-updates main"
}
if [ ! -x "$root/usr/bin/apt-get" ]; then
    echo "debian-root-test: making a Debian $suite root in $root"
    make_root "$root" git,procps
fi

mounted=()
fresh=""
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[$i]}" 2>/dev/null || true
    done
    mounted=()
    [ -z "$fresh" ] || rm -rf "$fresh"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mount_in() { # ROOT TYPE-OR-bind SOURCE TARGET
    mkdir -p "$1$4"
    if [ "$2" = bind ]; then
        mount --rbind "$3" "$1$4"
        mount --make-rslave "$1$4"
    else
        mount -t "$2" "$3" "$1$4"
    fi
    mounted+=("$1$4")
}
mount_system() { # ROOT
    # The root a mount point of its own, as / is on a machine (tests that
    # make their mounts private need that).
    mount --bind "$1" "$1"
    mounted+=("$1")
    mount_in "$1" proc proc /proc
    mount_in "$1" bind /sys /sys
    mount_in "$1" bind /dev /dev
    mount_in "$1" tmpfs tmpfs /dev/shm
    mount_in "$1" tmpfs tmpfs /tmp
    mount_in "$1" tmpfs tmpfs /run
    cp /etc/resolv.conf "$1/etc/resolv.conf"
}
in_root() { # ROOT COMMAND
    chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM="${TERM:-dumb}" \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -c "$2"
}
mount_system "$root"

# A clean clone of what is committed, as CI gets it.
rm -rf "$root/src"
git clone --quiet --no-hardlinks "$here" "$root/src"
echo "debian-root-test: running '$command' in the $suite root"
set +e
in_root "$root" "cd /src && $command" 2>&1 | tee "$root/src/root-test.log"
status=${PIPESTATUS[0]}
set -e
echo "debian-root-test: '$command' in the $suite root exited with $status (log: $root/src/root-test.log)"
[ -n "$packages" ] && [ "$status" -eq 0 ] || exit "$status"
cleanup

# Each package alone into a minimal root: what apt brings, and its programs.
declare -A starts=(
    [dormikon-cli]="dormikon-cli --help >/dev/null && man -w dormikon-cli >/dev/null \
        && dormikon-doorphone-sim --count 0 --duration 200 --audio off | grep -q '^# ready'"
    [dormikon-configurator]="dormikon-configurator --version && man -w dormikon-configurator >/dev/null \
        && { QT_QPA_PLATFORM=offscreen timeout 5 dormikon-configurator >/dev/null 2>&1; [ \$? -eq 124 ]; }"
)
status=0
for deb in "$root"/src/build/dormikon-cli_*.deb "$root"/src/build/dormikon-configurator_*.deb; do
    package="$(basename "$deb" | sed 's/_.*//')"
    fresh="$(mktemp -d /var/tmp/dormikon-fresh-root.XXXXXX)"
    make_root "$fresh" man-db >"$fresh.log" 2>&1 || { cat "$fresh.log" >&2; rm -f "$fresh.log"; exit 1; }
    rm -f "$fresh.log"
    mount_system "$fresh"
    cp "$deb" "$fresh/tmp/"
    before="$(in_root "$fresh" "dpkg-query -W -f '\${Package}\n'" | sort)"
    in_root "$fresh" "apt-get update -qq && apt-get install -y -qq /tmp/$(basename "$deb") >/tmp/install.log 2>&1 \
        || { cat /tmp/install.log; exit 1; }" || { echo "debian-root-test: $package does not install alone" >&2; exit 1; }
    after="$(in_root "$fresh" "dpkg-query -W -f '\${Package}\n'" | sort)"
    brought="$(comm -13 <(echo "$before") <(echo "$after"))"
    echo "debian-root-test: $package installed alone, bringing $(wc -l <<<"$brought") packages (with Recommends)"
    if [ "$package" = dormikon-cli ]; then
        unwanted="$(grep -Ex 'libqt5widgets5(t64)?|libqt5gui5(t64)?|libx11-6|libpulse0' <<<"$brought" || true)"
        if [ -n "$unwanted" ]; then
            echo "debian-root-test: dormikon-cli brought $(tr '\n' ' ' <<<"$unwanted")" >&2
            status=1
        fi
    fi
    if in_root "$fresh" "${starts[$package]}"; then
        echo "debian-root-test: $package's programs started"
    else
        echo "debian-root-test: $package's programs did not start" >&2
        status=1
    fi
    cleanup
    fresh=""
done
exit $status
