/*
 * Unpacks the two status bytes into nine separate flags and compares two sets of them flag by
 * flag.
 */
#include "statusflags.h"

namespace Protocol {

StatusFlags StatusFlags::fromBytes(quint8 byte0, quint8 byte1)
{
    StatusFlags flags;
    flags.call = byte0 & 0x01;
    flags.microphone = byte0 & 0x02;
    flags.speaker = byte0 & 0x04;
    flags.relay1 = byte0 & 0x08;
    flags.relay2 = byte0 & 0x10;
    flags.relay3 = byte0 & 0x20;
    flags.sensor2 = byte0 & 0x40;
    flags.sensor3 = byte0 & 0x80;
    // Only bit 0 of the second byte is read, so packets that differ in its other bits give equal
    // flags.
    flags.sensor1 = byte1 & 0x01;
    return flags;
}

bool StatusFlags::operator==(const StatusFlags &o) const
{
    return call == o.call && microphone == o.microphone && speaker == o.speaker
            && relay1 == o.relay1 && relay2 == o.relay2 && relay3 == o.relay3
            && sensor1 == o.sensor1 && sensor2 == o.sensor2 && sensor3 == o.sensor3;
}

} // namespace Protocol
