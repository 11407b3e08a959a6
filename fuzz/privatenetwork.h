#pragma once

// Moves the calling process into a network namespace of its own with only a
// loopback link, so a fuzz target's sockets (which may bind any port of
// 127.0.0.0/8 when the input says so) meet nothing else on the machine. Must
// be called before any thread starts.

class PrivateNetwork
{
public:
    // True when the process now has a private network; false (and a line on
    // standard error) when it stays on the machine's loopback.
    static bool enter();
};
