#pragma once

// The audio datagram: the 13-byte packet header (type Audio) and up to 960
// samples. One instance is reused for every packet a thread sends.

#include <QtGlobal>

#pragma pack(push, 1)
struct CommandAudioPacket
{
    quint8 version = 1;
    quint8 type = 0;
    quint8 command = 0;
    quint32 sequence = 0; // little-endian on the wire
    quint16 deviceId = 0;
    quint32 pin = 0;
    char samples[960];
};
#pragma pack(pop)

static_assert(sizeof(CommandAudioPacket) == 973, "audio packet layout");
