#pragma once

// Helpers shared by the test programs.

#include "retransmissionschedule.h"

#include <QString>

namespace TestSupport {

// A UDP port, free a moment ago on the any-address and on 127.0.0.1 (bound,
// then released), below the kernel's ephemeral range. Ports handed out
// within one process never repeat.
quint16 freeUdpPort();

// The retransmission schedule with every wait a twentieth of the door
// phones' (25 ms doubling to 800 ms, 1.6 s in all), for tests that wait for a
// time-out whose length is not what they check.
inline RetransmissionSchedule shortSchedule()
{
    return RetransmissionSchedule::shortened(20);
}

// True when CI=true is set: facilities that tests need must then exist.
bool runningInCi();

} // namespace TestSupport

// The window's tests close its message boxes with this (widget builds only).
#ifdef DORMIKON_TEST_WIDGETS
#include "messageboxrecorder.h"
#endif
