# Gives the sourcing script a PulseAudio server. Sourced by the test, demo and
# screenshot scripts, and by hand as (source scripts/sound-server.sh; ctest ...).
#
# By default it starts a private server of its own (own runtime folder and
# socket, nothing shared with a desktop's server) with the null sink
# dormikon_null, whose monitor source dormikon_null.monitor captures what is
# played, and the source dormikon_capture, which records that monitor; the
# tests need them. Qt 6's multimedia lists no monitor of an output among its
# inputs, so a program records what is played from dormikon_capture. With DORMIKON_SOUND=desktop (the demo) a server
# that already answers (PulseAudio or PipeWire's PulseAudio layer) is used as
# it is, and a private one is started only when none answers. A null sink is
# only ever added to a server started here, and that server is stopped when
# the sourcing shell exits (an EXIT trap calls dormikon_sound_server_stop and
# then the EXIT trap the shell had; a script that sets its own EXIT trap after
# sourcing calls that function from it).
#
# Exports PULSE_SERVER (and PULSE_COOKIE for a desktop server), so programs that
# move XDG_CONFIG_HOME to a temporary folder still reach the server.

source "$(dirname "${BASH_SOURCE[0]}")/sound-lib.sh"

dormikon_sound_pid=""
dormikon_sound_dir=""

dormikon_sound_server_stop() {
    if [ -n "$dormikon_sound_pid" ]; then
        kill "$dormikon_sound_pid" 2>/dev/null || true
        wait "$dormikon_sound_pid" 2>/dev/null || true
        dormikon_sound_pid=""
    fi
    if [ -n "$dormikon_sound_dir" ]; then
        rm -rf "$dormikon_sound_dir"
        dormikon_sound_dir=""
    fi
}

# Starts the private server; false (with a message) when it does not come up.
dormikon_sound_server_start() {
    if ! command -v pulseaudio >/dev/null 2>&1; then
        echo "sound-server: pulseaudio is not installed, so no server with the null sink" \
            "dormikon_null can be started; the tests that play and capture sound will fail" >&2
        return 1
    fi
    dormikon_sound_dir="$(mktemp -d "${TMPDIR:-/tmp}/dormikon-pulse.XXXXXX")"
    local dir="$dormikon_sound_dir"
    # -n: none of the default modules, so it opens no sound card and registers
    # nothing on the session bus.
    PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir/state" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --log-target="file:$dir/log" \
        --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
        --load="module-null-sink sink_name=dormikon_null sink_properties=device.description=DormikonNull" \
        --load="module-remap-source source_name=dormikon_capture master=dormikon_null.monitor source_properties=device.description=DormikonCapture" \
        </dev/null >/dev/null 2>&1 &
    dormikon_sound_pid=$!
    # Ends the server and removes its folder too when the sourcing shell is
    # killed without its traps.
    local owner=$BASHPID
    (
        trap '' INT
        while kill -0 "$owner" 2>/dev/null && kill -0 "$dormikon_sound_pid" 2>/dev/null; do
            sleep 1
        done
        if ! kill -0 "$owner" 2>/dev/null; then
            kill "$dormikon_sound_pid" 2>/dev/null
            for _ in $(seq 50); do
                kill -0 "$dormikon_sound_pid" 2>/dev/null || break
                sleep 0.1
            done
            rm -rf "$dir"
        fi
    ) </dev/null >/dev/null 2>&1 &
    local _
    for _ in $(seq 100); do
        if PULSE_SERVER="unix:$dir/native" dormikon_sound_server_answers; then
            export PULSE_SERVER="unix:$dir/native"
            unset PULSE_COOKIE
            return 0
        fi
        kill -0 "$dormikon_sound_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "sound-server: the PulseAudio server did not start:" >&2
    cat "$dir/log" >&2 2>/dev/null || true
    dormikon_sound_server_stop
    return 1
}

# Names the server that answers now, and its cookie, for the child programs.
dormikon_sound_server_export() {
    local server
    server="$(pactl info 2>/dev/null | sed -n 's/^Server String: //p')"
    case "$server" in
        "") ;;
        /*) export PULSE_SERVER="unix:$server" ;;
        *) export PULSE_SERVER="$server" ;;
    esac
    local cookie
    for cookie in "${XDG_CONFIG_HOME:-$HOME/.config}/pulse/cookie" "$HOME/.pulse-cookie"; do
        if [ -f "$cookie" ]; then
            export PULSE_COOKIE="$cookie"
            break
        fi
    done
}

if [ "${DORMIKON_SOUND:-}" = desktop ] && dormikon_sound_server_answers; then
    echo "sound-server: using the sound server that is running"
    dormikon_sound_server_export
else
    # The stop runs before whatever EXIT trap the sourcing shell has; its INT
    # and TERM traps stay, and where it has none, those signals exit (so that
    # the EXIT trap runs).
    dormikon_sound_trap_command() {
        local listed
        listed="$(trap -p "$1")"
        [ -n "$listed" ] || return 0
        eval "set -- $listed"
        printf '%s' "$3"
    }
    dormikon_sound_previous_exit="$(dormikon_sound_trap_command EXIT)"
    # shellcheck disable=SC2064 # the caller's command is fixed now
    trap "dormikon_sound_server_stop${dormikon_sound_previous_exit:+
$dormikon_sound_previous_exit}" EXIT
    [ -n "$(trap -p INT)" ] || trap 'exit 130' INT
    [ -n "$(trap -p TERM)" ] || trap 'exit 143' TERM
    dormikon_sound_server_start || true
fi
