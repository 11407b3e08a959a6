#!/usr/bin/env bash
# Makes the Debian packages from the build folder and checks each: its
# dependencies (for dormikon-cli the whole closure: no display, widget or
# sound library), files, lintian (plain and pedantic), manual pages (rendered
# by man without a warning, with the options of the programs' --help), the
# bash completion of dormikon-cli, the desktop entry and AppStream file. Then
# installs them (into a temporary root; with dpkg -i when CI=true and root)
# and starts the programs from there: the simulator with --help and a short
# run, the command-line tool with --help and a refused argument, the
# configurator with --help and offscreen until its window has listed the
# sound devices.
#
# Usage: package.sh [--closure] [--unhardened] [--qt 5|6] BUILD_DIR PACKAGE...
#   PACKAGE: dormikon-cli, dormikon-configurator; --closure: dormikon-cli's
#   dependency closure must hold no display, widget or sound library (a build
#   without the window); else its size is only reported. --unhardened: a
#   build without Debian's hardening flags (a sanitizer build), whose
#   programs lintian names as such (hardening-*); nothing else is allowed.
#   --qt: the Qt the build uses (5, the default, or 6), whose libraries and
#   runtime packages the packages depend on.
set -euo pipefail
closure=""
unhardened=""
qt=5
while [[ "${1:-}" == --* ]]; do
    case "$1" in
        --closure) closure=yes ;;
        --unhardened) unhardened=yes ;;
        --qt) qt="$2"; shift ;;
        *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
build="$(cd "$1" && pwd)"
shift
packages=("$@")
here="$(cd "$(dirname "$0")" && pwd)"

work="$(mktemp -d "${TMPDIR:-/tmp}/dormikon-package-test.XXXXXX")"
installed_with_dpkg=()
configurator=""
cleanup() {
    if [ -n "$configurator" ]; then
        kill "$configurator" 2>/dev/null || true
        wait "$configurator" 2>/dev/null || true
    fi
    if [ ${#installed_with_dpkg[@]} -gt 0 ]; then
        dpkg --purge "${installed_with_dpkg[@]}" >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -40 "$f" >&2; }
    done
    exit 1
}
has() { [[ " ${packages[*]} " == *" $1 "* ]]; }

# The packages, made in a folder of its own so parallel runs do not meet.
(cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 || fail "cpack failed"
declare -A deb
for package in "${packages[@]}"; do
    deb[$package]="$(ls "$work"/cpack/"${package}"_*.deb 2>/dev/null || true)"
    [ -f "${deb[$package]}" ] || fail "no package $package was made"
done
made="$(cd "$work/cpack" && ls -- *.deb | sed 's/_.*//' | sort | tr '\n' ' ')"
[ "$made" = "$(printf '%s\n' "${packages[@]}" | sort | tr '\n' ' ')" ] || fail "cpack made other packages: $made"

# The control fields. A library is named with its Debian 13 suffix there
# (libqt5core5t64 for libqt5core5a). With Qt 6 the window needs no sound
# plugin (its multimedia plays through PulseAudio itself) but Qt 6's platform
# plugins package, which its GUI library only recommends.
if [ "$qt" = 6 ]; then
    qt_core=('libqt6core6(t64)?' 'libqt6network6(t64)?')
    qt_window=(qt6-qpa-plugins net-tools qt6-translations-l10n 'libqt6widgets6(t64)?'
        'libqt6multimedia6(t64)?')
    qt_display=('libqt6widgets6(t64)?' 'libqt6gui6(t64)?')
else
    qt_core=('libqt5core5(a|t64)' 'libqt5network5(t64)?')
    qt_window=(libqt5multimedia5-plugins net-tools qttranslations5-l10n 'libqt5widgets5(t64)?'
        'libqt5multimedia5(t64)?')
    qt_display=('libqt5widgets5(t64)?' 'libqt5gui5(t64)?')
fi
depends_on() { grep -Eq "(^|, )$2( |,|$)" <<<"$(dpkg-deb -f "${deb[$1]}" Depends)"; }
for package in "${packages[@]}"; do
    echo "$package Depends: $(dpkg-deb -f "${deb[$package]}" Depends)"
    grep -Eq '^[^<>]+ <[^@ ]+@[^@ ]+\.[a-z]+>$' <<<"$(dpkg-deb -f "${deb[$package]}" Maintainer)" \
        || fail "$package: the maintainer has no address"
    for library in 'libc6' "${qt_core[@]}"; do
        depends_on "$package" "$library" || fail "$package does not depend on $library"
    done
done
if has dormikon-configurator; then
    for library in "${qt_window[@]}"; do
        depends_on dormikon-configurator "$library" || fail "dormikon-configurator does not depend on $library"
    done
    ! depends_on dormikon-configurator dormikon-cli || fail "dormikon-configurator needs dormikon-cli"
fi
if has dormikon-cli; then
    ! depends_on dormikon-cli dormikon-configurator || fail "dormikon-cli needs dormikon-configurator"
    # What installing it brings, all the way down: nothing of a display,
    # the widgets or a sound server.
    read -r -a direct <<<"$(dpkg-deb -f "${deb[dormikon-cli]}" Depends | sed 's/([^)]*)//g; s/[|,]/ /g')"
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances "${direct[@]}" 2>"$work/closure-errors.log" | grep -v '^ ' | grep -v '^<' | sort -u \
        >"$work/closure.log" || true
    [ -s "$work/closure.log" ] || fail "apt-cache gave no dependency closure of dormikon-cli"
    echo "dormikon-cli's dependency closure: $(wc -l <"$work/closure.log") packages"
    for library in "${qt_display[@]}" 'libx11-6' 'libpulse0'; do
        grep -Eqx "$library" "$work/closure.log" || continue
        [ -n "$closure" ] || { echo "dormikon-cli pulls in $library"; continue; }
        fail "dormikon-cli pulls in $library"
    done
fi

# Files.
files_of() { dpkg-deb -c "${deb[$1]}" | awk '{print $6}' | sed 's|^\./|/|'; }
expect_files() { # PACKAGE FILE...
    local package="$1" file
    shift
    files_of "$package" >"$work/files-$package.log"
    for file in "$@"; do
        grep -qx "$file" "$work/files-$package.log" || fail "$package lacks $file"
    done
}
if has dormikon-configurator; then
    expect_files dormikon-configurator /usr/bin/dormikon-configurator \
        /usr/share/applications/ru.dormikon.Configurator.desktop \
        /usr/share/icons/hicolor/64x64/apps/ru.dormikon.Configurator.png \
        /usr/share/metainfo/ru.dormikon.Configurator.metainfo.xml \
        /usr/share/doc/dormikon-configurator/guide.ru.md \
        /usr/share/doc/dormikon-configurator/images/window-0-control.png \
        /usr/share/doc/dormikon-configurator/copyright /usr/share/doc/dormikon-configurator/changelog.gz \
        /usr/share/man/man1/dormikon-configurator.1.gz \
        /usr/share/dormikon-configurator/wireshark/dormikon.lua
fi
if has dormikon-cli; then
    expect_files dormikon-cli /usr/bin/dormikon-cli /usr/bin/dormikon-doorphone-sim \
        /usr/share/doc/dormikon-cli/copyright /usr/share/doc/dormikon-cli/changelog.gz \
        /usr/share/man/man1/dormikon-cli.1.gz /usr/share/man/man1/dormikon-doorphone-sim.1.gz \
        /usr/share/bash-completion/completions/dormikon-cli
fi
# No file is in both.
if has dormikon-configurator && has dormikon-cli; then
    shared="$(comm -12 <(grep -v '/$' "$work/files-dormikon-cli.log" | sort) \
        <(grep -v '/$' "$work/files-dormikon-configurator.log" | sort))"
    [ -z "$shared" ] || fail "both packages hold $shared"
fi

# Lintian, plain and pedantic with the informational tags: nothing at all.
for package in "${packages[@]}"; do
    for level in "" "--pedantic -I -E"; do
        # shellcheck disable=SC2086 # the level is several options
        lintian $level --tag-display-limit 0 "${deb[$package]}" >"$work/lintian.log" 2>&1 || true
        grep -v 'running with root privileges is not recommended' "$work/lintian.log" \
            | { if [ -n "$unhardened" ]; then grep -v ": hardening-"; else cat; fi; } \
            >"$work/lintian-tags.log" || true
        [ ! -s "$work/lintian-tags.log" ] || fail "lintian $level has remarks on $package: $(cat "$work/lintian-tags.log")"
    done
done

# Installed: into a temporary root, or into the machine in CI.
if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
    debs=()
    for package in "${packages[@]}"; do debs+=("${deb[$package]}"); done
    dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed"
    installed_with_dpkg=("${packages[@]}")
    root=""
else
    root="$work/root"
    for package in "${packages[@]}"; do
        dpkg-deb -x "${deb[$package]}" "$root" || fail "$package does not unpack"
    done
fi
bin="$root/usr/bin"
man1="$root/usr/share/man/man1"

# The options an option list names: "  -h, --help  ..." in a --help text,
# "       --help" in a rendered manual page.
help_options() { sed -n 's/^  \(-[a-zA-Z], \)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' | sort -u; }
page_options() { sed -n 's/^       \(-[a-zA-Z], \)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' | sort -u; }
# Each page renders without a warning, and lists the program's options.
check_page() { # PROGRAM HELP_COMMAND...
    local program="$1" page="$man1/$1.1.gz"
    shift
    MANWIDTH=80 man --warnings -l "$page" 2>"$work/man-warnings.log" | col -bx >"$work/man-$program.log" \
        || fail "man -l refused the page of $program"
    [ ! -s "$work/man-warnings.log" ] || fail "man -l warns on the page of $program"
    grep -q "^NAME" "$work/man-$program.log" && grep -Eq "^ {7}$program +- " "$work/man-$program.log" \
        || fail "the page of $program has no NAME line"
    "$@" | help_options >"$work/help-options.log"
    page_options <"$work/man-$program.log" >"$work/page-options.log"
    [ -s "$work/help-options.log" ] || fail "no options in the help of $program"
    diff "$work/help-options.log" "$work/page-options.log" >"$work/options-diff.log" \
        || fail "the page of $program and its --help name other options: $(cat "$work/options-diff.log")"
}
# Every command's help, the commands as --help lists them.
cli_help() {
    local command
    "$bin/dormikon-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\( [a-z][a-z]*\)\{0,1\}\) .*/\1/p' >"$work/cli-commands.log"
    [ "$(wc -l <"$work/cli-commands.log")" -ge 7 ] || fail "dormikon-cli --help lists too few commands"
    while read -r command; do
        # shellcheck disable=SC2086 # "settings read" is two words
        "$bin/dormikon-cli" $command --help
    done <"$work/cli-commands.log"
}

if has dormikon-cli; then
    check_page dormikon-doorphone-sim "$bin/dormikon-doorphone-sim" --help
    check_page dormikon-cli cli_help
    bash "$here/completion.sh" "$root" "$work" || fail "the completion of dormikon-cli"

    # The simulator: its help, and a short run that binds both sockets (it
    # registers nowhere: --count 0).
    "$bin/dormikon-doorphone-sim" --help >"$work/simhelp.log" 2>&1 || fail "the simulator's --help failed"
    grep -q '^Usage: dormikon-doorphone-sim' "$work/simhelp.log" || fail "the simulator printed no usage"
    "$bin/dormikon-doorphone-sim" --count 0 --duration 300 --audio off >"$work/simrun.log" 2>&1 \
        || fail "the simulator's short run failed"
    grep -q '^# ready command 127.0.0.1:[0-9]* sound 127.0.0.1:[0-9]*' "$work/simrun.log" \
        || fail "the simulator did not report its sockets"

    # The command-line tool: its help, and a refused argument that sends
    # nothing (exit status 2), without a display.
    env -u DISPLAY -u WAYLAND_DISPLAY "$bin/dormikon-cli" --help >"$work/clihelp.log" 2>&1 \
        || fail "dormikon-cli --help failed"
    grep -q '^Usage: dormikon-cli' "$work/clihelp.log" || fail "dormikon-cli printed no usage"
    status=0
    "$bin/dormikon-cli" version 127.0.0.1:0 >"$work/clibad.log" 2>&1 || status=$?
    [ "$status" -eq 2 ] || fail "dormikon-cli did not refuse port 0 with exit status 2 (got $status)"
    ldd "$bin/dormikon-cli" "$bin/dormikon-doorphone-sim" >"$work/ldd.log" 2>&1
    ! grep -q 'not found' "$work/ldd.log" || fail "a library of the installed programs is missing"
    ! ldd "$bin/dormikon-cli" | grep -q "libQt${qt}Widgets" || fail "dormikon-cli links the widgets library"
fi

if has dormikon-configurator; then
    check_page dormikon-configurator "$bin/dormikon-configurator" --help
    env -u DISPLAY -u WAYLAND_DISPLAY "$bin/dormikon-configurator" --version >"$work/version.log" 2>&1 \
        || fail "dormikon-configurator --version failed"
    grep -qx "dormikon-configurator [0-9.]*" "$work/version.log" || fail "the configurator's version is wrong"

    desktop="$root/usr/share/applications/ru.dormikon.Configurator.desktop"
    desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || fail "desktop-file-validate refused the entry"
    [ ! -s "$work/desktop.log" ] || fail "desktop-file-validate has remarks"
    grep -qx 'Name=Dormikon Конфигуратор' "$desktop" || fail "the entry's name is wrong"
    grep -qx 'Icon=ru.dormikon.Configurator' "$desktop" || fail "the entry's icon is wrong"
    grep -Eqx 'Categories=Network;.*' "$desktop" || fail "the entry is not in the network category"
    grep -qx 'Exec=dormikon-configurator' "$desktop" || fail "the entry does not start the configurator"
    # Valid, with no warning (Debian 12's appstreamcli gives an information
    # line on <developer>, which Debian 13's wants instead of developer_name).
    appstreamcli validate --no-net "$root/usr/share/metainfo/ru.dormikon.Configurator.metainfo.xml" \
        >"$work/appstream.log" 2>&1 || fail "appstreamcli refused the metainfo file"
    ! grep -q '^[WE]:' "$work/appstream.log" || fail "appstreamcli warns on the metainfo file"
    file "$root/usr/share/icons/hicolor/64x64/apps/ru.dormikon.Configurator.png" | grep -q 'PNG image data, 64 x 64' \
        || fail "the icon is no 64 x 64 PNG"
    ldd "$bin/dormikon-configurator" >"$work/ldd.log" 2>&1
    ! grep -q 'not found' "$work/ldd.log" || fail "a library of the configurator is missing"

    # The configurator, offscreen, with its settings in the test folder. It
    # is up when its window has listed the sound devices: Qt 5 loads its
    # sound plugin for that, Qt 6 connects to the sound server.
    mkdir -p "$work/config"
    QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" "$bin/dormikon-configurator" \
        >"$work/configurator.log" 2>&1 &
    configurator=$!
    up=""
    for _ in $(seq 300); do
        kill -0 "$configurator" 2>/dev/null || fail "the configurator ended by itself"
        if [ "$qt" = 6 ]; then
            grep -q "application.process.id = \"$configurator\"" <(pactl list clients 2>/dev/null) \
                && up=yes
        else
            grep -q 'qt5/plugins/audio/libqtmedia_pulse.so' "/proc/$configurator/maps" 2>/dev/null \
                && up=yes
        fi
        [ -z "$up" ] || break
        sleep 0.1
    done
    [ -n "$up" ] || fail "the configurator did not list the sound devices within 30 s"
    grep -q "$bin/dormikon-configurator" <(readlink "/proc/$configurator/exe") \
        || fail "another configurator than the installed one ran"
    sleep 1
    kill -0 "$configurator" 2>/dev/null || fail "the configurator ended by itself"
fi
echo "PASS: packages ${packages[*]} made, checked, installed and started"
