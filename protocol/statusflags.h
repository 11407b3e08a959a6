#pragma once

// The two status bytes that registrations (bytes 41, 42) and control answers
// (bytes 22, 23) carry, bit by bit. The names follow the status panel's boxes.

#include <QtGlobal>

namespace Protocol {

struct StatusFlags
{
    bool call = false; // byte 0 bit 0
    bool microphone = false; // byte 0 bit 1
    bool speaker = false; // byte 0 bit 2
    bool relay1 = false; // byte 0 bit 3
    bool relay2 = false; // byte 0 bit 4
    bool relay3 = false; // byte 0 bit 5
    bool sensor2 = false; // byte 0 bit 6 ("датчик1")
    bool sensor3 = false; // byte 0 bit 7 ("датчик2")
    bool sensor1 = false; // byte 1 bit 0 (the button, "кнопка")

    static StatusFlags fromBytes(quint8 byte0, quint8 byte1);
    bool operator==(const StatusFlags &other) const;
};

} // namespace Protocol
