#pragma once

// The exit status of dormikon-cli and the status of one unit's outcome.

#include "commandfailure.h"

enum class ExitCode : int {
    Success = 0,
    Failure = 1, // anything else: a bad answer, no carried image, a port in use
    BadArguments = 2,
    Transport = 3, // time-out, cancel, bad destination, a unit that never registered
    Refused = 4, // the unit answered with a result code
    Verification = 5, // the firmware read back differs, or the unit echoed another chunk
};

inline ExitCode exitCodeFor(const Protocol::CommandFailure &failure)
{
    switch (failure.kind()) {
    case Protocol::CommandFailure::Kind::Transport:
        return ExitCode::Transport;
    case Protocol::CommandFailure::Kind::Refused:
        return ExitCode::Refused;
    case Protocol::CommandFailure::Kind::Verification:
        return ExitCode::Verification;
    case Protocol::CommandFailure::Kind::Invalid:
        return ExitCode::BadArguments;
    default:
        return ExitCode::Failure;
    }
}
