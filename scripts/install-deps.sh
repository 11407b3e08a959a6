#!/usr/bin/env bash
# Installs the Debian packages the project needs, if any is missing, without
# disturbing what the machine runs:
# - the PulseAudio server (package pulseaudio) is left out where a sound server
#   already answers or PipeWire provides the sound (they conflict); it is only
#   installed on a machine with neither, such as a bare server or CI;
# - nothing is installed when apt would have to remove a package for it;
# - as a user without root and without sudo rights it stops and names the
#   packages, with a command that installs them as root.
# DORMIKON_EXTRA_PACKAGES adds packages (separated by spaces).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/sound-lib.sh"

mapfile -t packages < <(grep -v '^\s*#' "$here/packages.txt" | grep -v '^\s*$' | tr -d ' \t')
if [ -n "${DORMIKON_EXTRA_PACKAGES:-}" ]; then
    read -r -a extra <<< "$DORMIKON_EXTRA_PACKAGES"
    packages+=("${extra[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    dormikon_package_installed "$package" || missing+=("$package")
done

# The sound server: use the one that answers, add none beside PipeWire.
keep=()
for package in "${missing[@]}"; do
    if [ "$package" = pulseaudio ]; then
        if dormikon_sound_server_answers; then
            echo "install-deps: a sound server answers; using it, not installing pulseaudio"
            continue
        fi
        if dormikon_pipewire_sound; then
            echo "install-deps: PipeWire provides the sound here; not installing pulseaudio (it conflicts)"
            continue
        fi
    fi
    keep+=("$package")
done
missing=("${keep[@]}")

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

# Without root: sudo, when the user may use it (without a password, or with
# one typed on the terminal); else the packages and a command for root.
cannot_install() {
    cat >&2 <<EOF
install-deps: these Debian packages are missing: ${missing[*]}
Not running as root and $1, so nothing was installed.
Install them as root, for example with
    su -c 'apt-get update && apt-get install ${missing[*]}'
and run this command again.
EOF
    exit 1
}
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        cannot_install "sudo is not available"
    fi
    if ! sudo -n true 2>/dev/null; then
        if [ ! -t 0 ]; then
            cannot_install "sudo needs a password but there is no terminal to ask on"
        fi
        echo "install-deps: installing ${missing[*]} through sudo"
        sudo -v || cannot_install "sudo refused (this user may not use it here)"
    fi
    sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
# tshark asks whether ordinary users may capture; they may not.
if [[ " ${missing[*]} " == *" tshark "* ]] && command -v debconf-set-selections >/dev/null 2>&1; then
    echo "wireshark-common wireshark-common/install-setuid boolean false" \
        | "${sudo[@]}" debconf-set-selections
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update
# Refuse an installation that would remove anything (for example a desktop's
# sound stack that conflicts with one of the packages).
if ! simulation="$(apt-get -s install -y "${missing[@]}" 2>&1)"; then
    cat >&2 <<EOF
install-deps: apt-get cannot install ${missing[*]}; nothing was installed.
What it said:
$(sed 's/^/    /' <<<"$simulation")
EOF
    exit 1
fi
removals="$(sed -n 's/^Remv \([^ ]*\).*/\1/p' <<<"$simulation" | tr '\n' ' ')"
if [ -n "$removals" ]; then
    cat >&2 <<EOF
install-deps: installing ${missing[*]} would remove ${removals% }, which this
machine uses; nothing was installed. Install what you need by hand.
EOF
    exit 1
fi
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
