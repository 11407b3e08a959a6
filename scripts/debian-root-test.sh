#!/usr/bin/env bash
# For a developer before a release (not run by CI): makes a fresh Debian root
# with mmdebstrap, puts a clone of this repository's committed HEAD into it and
# runs the README's test command there as root, as on a newly installed
# machine. Needs root, mmdebstrap and the network to Debian's mirror.
#
#   bash scripts/debian-root-test.sh [SUITE [ROOT]]
#
# SUITE is a Debian release (default trixie, Debian 13; bookworm for 12); ROOT
# the folder to make (default /var/tmp/dormikon-root-SUITE; an existing root is
# used again, so a second run only updates the clone). DORMIKON_ROOT_COMMAND
# replaces the command (default "bash scripts/test.sh"; "bash .ci/run" for CI's
# run). DORMIKON_ROOT_MIRROR names another mirror. The command's output goes
# to the terminal and to ROOT/src/root-test.log.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
suite="${1:-trixie}"
root="${2:-/var/tmp/dormikon-root-$suite}"
mirror="${DORMIKON_ROOT_MIRROR:-http://deb.debian.org/debian}"
command="${DORMIKON_ROOT_COMMAND:-bash scripts/test.sh}"

if [ "$(id -u)" -ne 0 ]; then
    echo "debian-root-test: run as root (it makes a root file system and mounts into it)" >&2
    exit 1
fi
if ! command -v mmdebstrap >/dev/null 2>&1; then
    echo "debian-root-test: mmdebstrap is missing: apt-get install mmdebstrap" >&2
    exit 1
fi

if [ ! -x "$root/usr/bin/apt-get" ]; then
    echo "debian-root-test: making a Debian $suite root in $root"
    mmdebstrap --variant=apt --include=ca-certificates,git,procps "$suite" "$root" \
        "deb $mirror $suite main" "deb $mirror $suite-updates main"
fi

mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[$i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mount_in() { # TYPE-OR-bind SOURCE TARGET
    mkdir -p "$root$3"
    if [ "$1" = bind ]; then
        mount --rbind "$2" "$root$3"
        mount --make-rslave "$root$3"
    else
        mount -t "$1" "$2" "$root$3"
    fi
    mounted+=("$root$3")
}
mount_in proc proc /proc
mount_in bind /sys /sys
mount_in bind /dev /dev
mount_in tmpfs tmpfs /dev/shm
mount_in tmpfs tmpfs /tmp
mount_in tmpfs tmpfs /run
cp /etc/resolv.conf "$root/etc/resolv.conf"

# A clean clone of what is committed, as CI gets it.
rm -rf "$root/src"
git clone --quiet --no-hardlinks "$here" "$root/src"
echo "debian-root-test: running '$command' in the $suite root"
set +e
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM="${TERM:-dumb}" \
    LANG=C.UTF-8 bash -c "cd /src && $command" 2>&1 | tee "$root/src/root-test.log"
status=${PIPESTATUS[0]}
set -e
echo "debian-root-test: '$command' in the $suite root exited with $status (log: $root/src/root-test.log)"
exit "$status"
