#!/usr/bin/env bash
# Starts a PulseAudio server (unless one answers) with a null sink named
# dormikon_null; its monitor source dormikon_null.monitor captures what is
# played. Sourced by the test and demo scripts.
if ! pactl info >/dev/null 2>&1; then
    pulseaudio -D --exit-idle-time=-1 2>/dev/null || true
    for _ in $(seq 50); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
fi
if ! pactl list short sinks 2>/dev/null | grep -q dormikon_null; then
    pactl load-module module-null-sink sink_name=dormikon_null \
        sink_properties=device.description=DormikonNull >/dev/null || true
fi
# Name the server and its cookie explicitly, so test programs that move
# XDG_CONFIG_HOME to a temporary folder (for their settings) still reach it.
server="$(pactl info 2>/dev/null | sed -n 's/^Server String: //p')"
if [ -n "$server" ]; then
    case "$server" in
        /*) export PULSE_SERVER="unix:$server" ;;
        *) export PULSE_SERVER="$server" ;;
    esac
fi
for cookie in "${XDG_CONFIG_HOME:-$HOME/.config}/pulse/cookie" "$HOME/.pulse-cookie"; do
    if [ -f "$cookie" ]; then
        export PULSE_COOKIE="$cookie"
        break
    fi
done
