#pragma once

// The PulseAudio client finds its server's socket and cookie through the user's
// configuration folder. Tests that move XDG_CONFIG_HOME to a temporary folder
// (for the settings store) call this first, so sound still reaches the real
// server.

namespace TestSupport {

// Sets PULSE_RUNTIME_PATH, PULSE_SERVER and PULSE_COOKIE from the current
// configuration folder unless they are set already or nothing is found there.
void keepSoundServerReachable();

} // namespace TestSupport
