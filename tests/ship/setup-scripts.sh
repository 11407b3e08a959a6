#!/usr/bin/env bash
# The set-up scripts' decisions, run for real: install-deps.sh against a real
# PulseAudio server (or none), as root and as an unprivileged user with and
# without sudo, and sound-server.sh's own server. apt-get, dpkg-query and sudo
# are recording stubs first on PATH, so nothing is installed.
#
# Usage: setup-scripts.sh SOURCE_DIR CASE
set -euo pipefail
source_dir="$1"
case_name="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/dormikon-setup-test.XXXXXX")"
servers=()
cleanup() {
    local pid
    for pid in "${servers[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/log "$work"/out; do
        [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    exit 1
}

# A copy of the scripts that an unprivileged user can read.
mkdir -p "$work/scripts" "$work/stubs" "$work/home" "$work/run"
cp "$source_dir"/scripts/{install-deps.sh,sound-lib.sh,sound-server.sh,packages.txt} "$work/scripts/"
chmod 755 "$work" "$work/scripts" "$work/stubs"
chmod 777 "$work/home" "$work/run"
: >"$work/log"
chmod 666 "$work/log"

# dpkg-query: the packages in STUB_INSTALLED are installed, no other.
cat >"$work/stubs/dpkg-query" <<'EOF'
#!/bin/bash
package="${!#}"
for p in $STUB_INSTALLED; do
    [ "$p" = "$package" ] && { printf 'install ok installed'; exit 0; }
done
exit 1
EOF
# apt-get: records its arguments; a simulation removes STUB_REMOVES.
cat >"$work/stubs/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $*" >>"$STUB_LOG"
if [ "$1" = "-s" ]; then
    if [ -n "${STUB_SIMULATION_FAILS:-}" ]; then
        echo "E: $STUB_SIMULATION_FAILS" >&2
        exit 100
    fi
    for p in $STUB_REMOVES; do echo "Remv $p [1.0]"; done
fi
exit 0
EOF
cat >"$work/stubs/debconf-set-selections" <<'EOF'
#!/bin/bash
echo "debconf-set-selections $(cat)" >>"$STUB_LOG"
EOF
chmod 755 "$work"/stubs/*
# sudo exists only in these folders: one that lets the user run anything
# (the options -n and -v ask nothing), one whose user has no sudo rights and
# no terminal, with sudo's own messages.
mkdir -p "$work/sudo" "$work/sudo-refuses"
cat >"$work/sudo/sudo" <<'EOF'
#!/bin/bash
echo "sudo $*" >>"$STUB_LOG"
while [[ "${1:-}" == -* ]]; do shift; done
[ $# -eq 0 ] || exec "$@"
EOF
cat >"$work/sudo-refuses/sudo" <<'EOF'
#!/bin/bash
echo "sudo $*" >>"$STUB_LOG"
if [ "$1" = -n ]; then
    echo "sudo: a password is required" >&2
elif [ -t 0 ]; then
    echo "sudo: 3 incorrect password attempts" >&2
else
    echo "sudo: a terminal is required to read the password" >&2
fi
exit 1
EOF
chmod 755 "$work/sudo" "$work/sudo/sudo" "$work/sudo-refuses" "$work/sudo-refuses/sudo"
# The tools the scripts use, without sudo.
mkdir -p "$work/bin"
for tool in bash grep tr sed id mktemp rm cat dirname env sleep seq kill true; do
    path="$(type -P "$tool" || true)"
    [ -n "$path" ] && [ -x "$path" ] && ln -s "$path" "$work/bin/$tool"
done
chmod 755 "$work/bin"

all_packages="$(grep -v '^\s*#' "$work/scripts/packages.txt" | grep -v '^\s*$' | tr -d ' \t' | tr '\n' ' ')"

# A PulseAudio server listening where a desktop session's would:
# $XDG_RUNTIME_DIR/pulse/native, with one sink of its own.
start_session_server() {
    mkdir -p "$work/run/pulse"
    PULSE_RUNTIME_PATH="$work/run/pulse" PULSE_STATE_PATH="$work/run/state" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --log-target="file:$work/run/server.log" \
        --load="module-native-protocol-unix socket=$work/run/pulse/native auth-anonymous=1" \
        --load="module-null-sink sink_name=session_speakers" </dev/null >/dev/null 2>&1 &
    servers+=($!)
    session_pid=$!
    for _ in $(seq 100); do
        PULSE_SERVER="unix:$work/run/pulse/native" pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "the session's PulseAudio server did not start: $(cat "$work/run/server.log")"
}

# Runs a command in a clean session environment: HOME and XDG_RUNTIME_DIR in
# the test folder, so no server of this machine is found by accident.
session_env() {
    env -u PULSE_SERVER -u PULSE_COOKIE -u PULSE_RUNTIME_PATH -u DORMIKON_EXTRA_PACKAGES \
        HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config" \
        STUB_LOG="$work/log" STUB_INSTALLED="${STUB_INSTALLED:-}" STUB_REMOVES="${STUB_REMOVES:-}" \
        "$@"
}

# As an unprivileged user (the test may already be one).
as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
    else
        "$@"
    fi
}

# install-deps.sh as root with the stubs; its status in $status.
run_deps_as_root() {
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 0; }
    set +e
    session_env PATH="$work/stubs:$PATH" bash "$work/scripts/install-deps.sh" >"$work/out" 2>&1
    status=$?
    set -e
}

installed_list() { sed -n 's/^\(sudo env DEBIAN_FRONTEND=noninteractive \|env DEBIAN_FRONTEND=noninteractive \)\?apt-get install -y //p' "$work/log"; }
expect_installs() { installed_list | tr ' ' '\n' | grep -qx "$1" || fail "$1 was not installed"; }
expect_not_installed() { ! installed_list | tr ' ' '\n' | grep -qx "$1" || fail "$1 was installed"; }

case "$case_name" in
deps-server-answers)
    # A session with its own sound server: pulseaudio is not installed.
    start_session_server
    run_deps_as_root
    [ "$status" -eq 0 ] || fail "install-deps failed ($status)"
    grep -q "a sound server answers" "$work/out" || fail "no word of the running server"
    expect_installs pulseaudio-utils
    expect_installs cmake
    expect_not_installed pulseaudio
    grep -q '^apt-get update' "$work/log" || fail "no apt-get update"
    grep -q 'debconf-set-selections wireshark-common wireshark-common/install-setuid boolean false' \
        "$work/log" || fail "tshark's capture question was not answered"
    ;;
deps-no-server)
    # A bare machine (or CI): no server, no PipeWire: pulseaudio is installed.
    run_deps_as_root
    [ "$status" -eq 0 ] || fail "install-deps failed ($status)"
    expect_installs pulseaudio
    expect_installs pulseaudio-utils
    ;;
deps-pipewire)
    # PipeWire's sound stack installed but not running: pulseaudio would
    # replace it, so it is left out.
    STUB_INSTALLED="pipewire-pulse pipewire-audio" run_deps_as_root
    [ "$status" -eq 0 ] || fail "install-deps failed ($status)"
    grep -q "PipeWire provides the sound" "$work/out" || fail "no word of PipeWire"
    expect_not_installed pulseaudio
    expect_installs sox
    ;;
deps-would-remove)
    # apt would remove a package for the installation: nothing is installed.
    STUB_REMOVES="pipewire-audio wireplumber" run_deps_as_root
    [ "$status" -ne 0 ] || fail "install-deps went on although apt would remove packages"
    grep -q "would remove pipewire-audio wireplumber" "$work/out" || fail "the removals are not named"
    [ -z "$(installed_list)" ] || fail "something was installed"
    ;;
deps-apt-refuses)
    # apt cannot install the packages at all: its reason is shown, nothing is
    # installed.
    STUB_SIMULATION_FAILS="Unable to locate package sox" run_deps_as_root
    [ "$status" -eq 1 ] || fail "install-deps did not stop with status 1 ($status)"
    grep -q "apt-get cannot install" "$work/out" || fail "no word that apt refused"
    grep -q "E: Unable to locate package sox" "$work/out" || fail "apt's reason is not shown"
    [ -z "$(installed_list)" ] || fail "something was installed"
    ;;
deps-nothing-missing)
    STUB_INSTALLED="$all_packages" run_deps_as_root
    [ "$status" -eq 0 ] || fail "install-deps failed ($status)"
    [ ! -s "$work/log" ] || fail "apt-get ran although nothing was missing"
    ;;
deps-user-without-sudo)
    set +e
    as_user env PATH="$work/stubs:$work/bin" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
        STUB_LOG="$work/log" STUB_INSTALLED="cmake" STUB_REMOVES="" \
        bash "$work/scripts/install-deps.sh" >"$work/out" 2>&1
    status=$?
    set -e
    [ "$status" -ne 0 ] || fail "install-deps succeeded without root and without sudo"
    grep -q "sudo is not available" "$work/out" || fail "the message does not say why"
    grep -q "missing: .*ninja-build" "$work/out" || fail "the message does not name the packages"
    grep -q "apt-get update && apt-get install .*pulseaudio-utils" "$work/out" \
        || fail "the message gives no command that works on empty package lists"
    ! sed -n 's/.*missing: //p' "$work/out" | tr ' ' '\n' | grep -qx cmake \
        || fail "an installed package is named as missing"
    [ ! -s "$work/log" ] || fail "apt-get ran"
    ;;
deps-user-with-sudo)
    set +e
    as_user env PATH="$work/stubs:$work/sudo:$work/bin" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
        STUB_LOG="$work/log" STUB_INSTALLED="" STUB_REMOVES="" \
        bash "$work/scripts/install-deps.sh" >"$work/out" 2>&1
    status=$?
    set -e
    [ "$status" -eq 0 ] || fail "install-deps failed ($status)"
    grep -qx "sudo apt-get update" "$work/log" || fail "apt-get update did not run through sudo"
    grep -q "^sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y " "$work/log" \
        || fail "apt-get install did not run through sudo"
    expect_installs qtbase5-dev
    ;;
deps-user-sudo-refuses)
    # sudo is installed, but the user may not use it: the packages and a
    # command for root, not only sudo's own words. Without a terminal sudo is
    # not asked; on one (script(1)) it asks and refuses.
    deps_env="env PATH='$work/stubs:$work/sudo-refuses:$work/bin' HOME='$work/home' \
        XDG_RUNTIME_DIR='$work/run' STUB_LOG='$work/log' STUB_INSTALLED=cmake STUB_REMOVES="
    for terminal in no yes; do
        set +e
        if [ "$terminal" = yes ]; then
            as_user script -qec "$deps_env bash '$work/scripts/install-deps.sh'" /dev/null
        else
            as_user bash -c "$deps_env bash '$work/scripts/install-deps.sh'"
        fi </dev/null >"$work/out" 2>&1
        status=$?
        set -e
        why="sudo needs a password but there is no terminal"
        [ "$terminal" = no ] || why="3 incorrect password attempts.*sudo refused"
        [ "$status" -eq 1 ] || fail "terminal $terminal: install-deps did not stop with status 1 ($status)"
        tr '\r\n' '  ' <"$work/out" | grep -q "$why" || fail "terminal $terminal: the message does not say why"
        grep -q "missing: .*ninja-build" "$work/out" || fail "terminal $terminal: the packages are not named"
        grep -q "su -c 'apt-get update && apt-get install .*ninja-build" "$work/out" \
            || fail "terminal $terminal: the message gives no command for root"
        ! grep -q "apt-get" "$work/log" || fail "terminal $terminal: apt-get ran"
    done
    ;;
sound-private)
    # No server runs: the script's own server with the null sink, stopped
    # when the sourcing shell ends.
    session_env bash -c '
        source "$1/scripts/sound-server.sh"
        echo "server=$PULSE_SERVER pid=$dormikon_sound_pid dir=$dormikon_sound_dir"
        pactl list short sinks | cut -f2
    ' _ "$work" >"$work/out" 2>&1 || fail "sourcing sound-server.sh failed"
    grep -qx dormikon_null "$work/out" || fail "no dormikon_null sink"
    pid="$(sed -n 's/.* pid=\([0-9]*\).*/\1/p' "$work/out")"
    dir="$(sed -n 's/.* dir=\([^ ]*\).*/\1/p' "$work/out")"
    [ -n "$pid" ] || fail "no server was started"
    ! kill -0 "$pid" 2>/dev/null || fail "the server still runs after the script ended"
    [ ! -e "$dir" ] || fail "its runtime folder is left behind"
    ;;
sound-keeps-traps)
    # The sourcing shell's own traps stay: its EXIT trap runs after the
    # server is stopped, its INT trap is kept.
    session_env bash -c '
        trap "echo caller exit trap ran" EXIT
        trap "echo caller interrupt" INT
        source "$1/scripts/sound-server.sh"
        echo "pid=$dormikon_sound_pid"
        trap -p INT
    ' _ "$work" >"$work/out" 2>&1 || fail "sourcing sound-server.sh failed"
    pid="$(sed -n 's/^pid=\([0-9]*\)$/\1/p' "$work/out")"
    [ -n "$pid" ] || fail "no server was started"
    grep -qx "caller exit trap ran" "$work/out" || fail "the caller's EXIT trap was replaced"
    grep -qx "trap -- 'echo caller interrupt' SIGINT" "$work/out" || fail "the caller's INT trap was replaced"
    ! kill -0 "$pid" 2>/dev/null || fail "the server still runs after the script ended"
    ;;
sound-beside-session)
    # A session server answers. The tests' server is a separate one; the
    # session's gets no null sink and keeps running. The demo uses the
    # session's server as it is.
    start_session_server
    session_env bash -c '
        source "$1/scripts/sound-server.sh"
        echo "tests server=$PULSE_SERVER"
        pactl list short sinks | cut -f2 | sed "s/^/tests sink /"
    ' _ "$work" >"$work/out" 2>&1 || fail "sourcing sound-server.sh failed"
    grep -q "tests server=unix:$work/run/pulse/native" "$work/out" && fail "the tests used the session's server"
    grep -qx "tests sink dormikon_null" "$work/out" || fail "the tests' server has no dormikon_null"
    session_env DORMIKON_SOUND=desktop bash -c '
        source "$1/scripts/sound-server.sh"
        echo "demo server=$PULSE_SERVER pid=${dormikon_sound_pid:-none}"
    ' _ "$work" >>"$work/out" 2>&1 || fail "sourcing sound-server.sh for the demo failed"
    grep -q "demo server=unix:$work/run/pulse/native pid=none" "$work/out" \
        || fail "the demo did not use the session's server"
    kill -0 "$session_pid" 2>/dev/null || fail "the session's server was stopped"
    sinks="$(PULSE_SERVER="unix:$work/run/pulse/native" pactl list short sinks | cut -f2 | tr '\n' ' ')"
    [ "$sinks" = "session_speakers " ] || fail "the session's server's sinks changed: $sinks"
    ;;
sound-owner-killed)
    # The sourcing shell is killed outright: its server ends all the same.
    session_env bash -c '
        source "$1/scripts/sound-server.sh"
        echo "pid=$dormikon_sound_pid owner=$BASHPID dir=$dormikon_sound_dir"
        exec sleep 600
    ' _ "$work" >"$work/out" 2>&1 &
    for _ in $(seq 100); do
        grep -q '^pid=[0-9]' "$work/out" && break
        sleep 0.1
    done
    pid="$(sed -n 's/^pid=\([0-9]*\) .*/\1/p' "$work/out")"
    owner="$(sed -n 's/.* owner=\([0-9]*\) .*/\1/p' "$work/out")"
    dir="$(sed -n 's/.* dir=\([^ ]*\)$/\1/p' "$work/out")"
    [ -n "$pid" ] && [ -n "$owner" ] || fail "no server was started"
    kill -0 "$pid" 2>/dev/null || fail "the server is not running"
    kill -KILL "$owner"
    wait 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    ! kill -0 "$pid" 2>/dev/null || fail "the server outlived the killed shell"
    for _ in $(seq 50); do
        [ -e "$dir" ] || break
        sleep 0.1
    done
    [ ! -e "$dir" ] || fail "its runtime folder $dir is left behind"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS: $case_name"
