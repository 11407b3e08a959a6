# Sound-server checks shared by the set-up scripts (sourced, defines functions
# only).

# True when a PulseAudio server answers the way a client of this session would
# reach it: PulseAudio itself or PipeWire's PulseAudio layer. Never starts one
# (a client would otherwise spawn a server of its own when none runs).
dormikon_sound_server_answers() {
    if command -v pactl >/dev/null 2>&1; then
        local config status
        config="$(mktemp)"
        echo "autospawn = no" >"$config"
        PULSE_CLIENTCONFIG="$config" pactl info >/dev/null 2>&1
        status=$?
        rm -f "$config"
        return $status
    fi
    # Without the client tools: look for the server's socket.
    local socket=""
    case "${PULSE_SERVER:-}" in
        unix:*) socket="${PULSE_SERVER#unix:}" ;;
        /*) socket="$PULSE_SERVER" ;;
        "") socket="${PULSE_RUNTIME_PATH:-${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/pulse}/native" ;;
        *) return 0 ;; # a network server named by the user
    esac
    [ -S "$socket" ]
}

# True when a Debian package is installed.
dormikon_package_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# True when this machine's sound stack is PipeWire's: installing pulseaudio
# there would remove it.
dormikon_pipewire_sound() {
    dormikon_package_installed pipewire-pulse || dormikon_package_installed pipewire-audio
}
