#!/usr/bin/env bash
# Makes the Debian package from the build folder, checks its dependencies,
# files, desktop entry and AppStream file, installs it (into a temporary root;
# with dpkg -i when CI=true and root) and starts the programs from there: the
# simulator with --help and a short run, the command-line tool with --help and
# a refused argument, the configurator offscreen until its window has listed
# the sound devices.
#
# Usage: package.sh BUILD_DIR [QT_MAJOR_VERSION]  (5, the default, or 6)
set -euo pipefail
build="$(cd "$1" && pwd)"
qt="${2:-5}"
if [ "$qt" = 6 ]; then
    named="qt6-qpa-plugins net-tools qt6-translations-l10n libqt6widgets6 libqt6multimedia6 libqt6network6"
else
    named="libqt5multimedia5-plugins net-tools qttranslations5-l10n libqt5widgets5 libqt5multimedia5 libqt5network5"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/dormikon-package-test.XXXXXX")"
installed_with_dpkg=""
configurator=""
cleanup() {
    if [ -n "$configurator" ]; then
        kill "$configurator" 2>/dev/null || true
        wait "$configurator" 2>/dev/null || true
    fi
    if [ -n "$installed_with_dpkg" ]; then
        dpkg --purge dormikon-configurator >/dev/null || true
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

# The package, made in a folder of its own so parallel runs do not meet.
(cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 || fail "cpack failed"
deb="$(ls "$work"/cpack/dormikon-configurator_*.deb)"
[ -f "$deb" ] || fail "no package was made"

# Dependencies: the computed libraries and the named runtime parts.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for package in $named libc6; do
    grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "the package does not depend on $package"
done

# Files.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files.log"
for file in /usr/bin/dormikon-configurator /usr/bin/dormikon-doorphone-sim /usr/bin/dormikon-cli \
    /usr/share/applications/ru.dormikon.Configurator.desktop \
    /usr/share/icons/hicolor/64x64/apps/ru.dormikon.Configurator.png \
    /usr/share/metainfo/ru.dormikon.Configurator.metainfo.xml \
    /usr/share/doc/dormikon-configurator/guide.ru.md \
    /usr/share/doc/dormikon-configurator/images/window-0-control.png \
    /usr/share/dormikon-configurator/wireshark/dormikon.lua; do
    grep -qx "$file" "$work/files.log" || fail "the package lacks $file"
done

# Installed: into a temporary root, or into the machine in CI.
if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
    dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed"
    installed_with_dpkg=yes
    root=""
else
    root="$work/root"
    dpkg-deb -x "$deb" "$root" || fail "the package does not unpack"
fi

desktop="$root/usr/share/applications/ru.dormikon.Configurator.desktop"
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || fail "desktop-file-validate refused the entry"
[ ! -s "$work/desktop.log" ] || fail "desktop-file-validate has remarks"
grep -qx 'Name=Dormikon Конфигуратор' "$desktop" || fail "the entry's name is wrong"
grep -qx 'Icon=ru.dormikon.Configurator' "$desktop" || fail "the entry's icon is wrong"
grep -Eqx 'Categories=Network;.*' "$desktop" || fail "the entry is not in the network category"
grep -qx 'Exec=dormikon-configurator' "$desktop" || fail "the entry does not start the configurator"
appstreamcli validate --no-net "$root/usr/share/metainfo/ru.dormikon.Configurator.metainfo.xml" \
    >"$work/appstream.log" 2>&1 || fail "appstreamcli refused the metainfo file"
file "$root/usr/share/icons/hicolor/64x64/apps/ru.dormikon.Configurator.png" | grep -q 'PNG image data, 64 x 64' \
    || fail "the icon is no 64 x 64 PNG"

bin="$root/usr/bin"
ldd "$bin/dormikon-configurator" "$bin/dormikon-doorphone-sim" "$bin/dormikon-cli" >"$work/ldd.log" 2>&1
! grep -q 'not found' "$work/ldd.log" || fail "a library of the installed programs is missing"

# The simulator: its help, and a short run that binds both sockets (it
# registers nowhere: --count 0).
"$bin/dormikon-doorphone-sim" --help >"$work/simhelp.log" 2>&1 || fail "the simulator's --help failed"
grep -q '^Usage: dormikon-doorphone-sim' "$work/simhelp.log" || fail "the simulator printed no usage"
"$bin/dormikon-doorphone-sim" --count 0 --duration 300 --audio off >"$work/simrun.log" 2>&1 \
    || fail "the simulator's short run failed"
grep -q '^# ready command 127.0.0.1:[0-9]* sound 127.0.0.1:[0-9]*' "$work/simrun.log" \
    || fail "the simulator did not report its sockets"

# The command-line tool: its help, and a refused argument that sends nothing
# (exit status 2). It links no widgets.
"$bin/dormikon-cli" --help >"$work/clihelp.log" 2>&1 || fail "dormikon-cli --help failed"
grep -q '^Usage: dormikon-cli' "$work/clihelp.log" || fail "dormikon-cli printed no usage"
status=0
"$bin/dormikon-cli" version 127.0.0.1:0 >"$work/clibad.log" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "dormikon-cli did not refuse port 0 with exit status 2 (got $status)"
if ldd "$bin/dormikon-cli" | grep -q "libQt${qt}Widgets"; then
    fail "dormikon-cli links the widgets library"
fi

# The configurator, offscreen, with its settings in the test folder. It is up
# when its window has listed the sound devices: Qt 5 loads its sound plugin
# for that, Qt 6 connects to the sound server.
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
echo "PASS: package $(basename "$deb") installed and started"
