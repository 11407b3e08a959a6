/*
 * Packs and unpacks the fixed byte layouts of command requests and answers. The builders for
 * version, control and MAC data return only the part after the common header, so their index 0 is
 * offset 22 in an answer and 21 in a request, while the version and control parsers take the whole
 * packet and use packet offsets. The parsers check the length once before reading and leave the
 * output untouched when they return false.
 */
#include "commands.h"

#include <cstring>

namespace Protocol {

QByteArray buildAnswer(const QByteArray &request, quint8 resultCode, const QByteArray &payload)
{
    QByteArray answer(AnswerHeaderSize, '\0');
    // Only the 13 header bytes are taken over, or fewer from a shorter request, whose missing
    // bytes stay zero. The type must be written after this copy, which would otherwise bring back
    // the request's own type.
    std::memcpy(answer.data(), request.constData(), size_t(qMin(request.size(), HeaderSize)));
    answer[1] = char(Answer);
    answer[ResultCodeOffset] = char(resultCode);
    answer.append(payload);
    return answer;
}

bool parseVersionAnswer(const QByteArray &answer, VersionInfo *info)
{
    if (!info || answer.size() < VersionAnswerMinSize)
        return false;
    info->hardwareType = readU8(answer, 22);
    info->versionMajor = readU8(answer, 23);
    info->versionMinor = readU8(answer, 24);
    // Offsets 25 and 29 are skipped, and so is everything from 41 on.
    info->processorModel = answer.mid(26, 3);
    info->serialNumber = answer.mid(30, 11);
    return true;
}

QByteArray buildVersionPayload(const VersionInfo &info)
{
    QByteArray payload(VersionAnswerMinSize - AnswerHeaderSize, '\0');
    payload[0] = char(info.hardwareType);
    payload[1] = char(info.versionMajor);
    payload[2] = char(info.versionMinor);
    // Index 4 is answer offset 26, since the payload starts at 22. A longer model is cut to 3
    // bytes and a shorter one leaves zeros.
    std::memcpy(payload.data() + 4, info.processorModel.constData(),
                size_t(qMin(info.processorModel.size(), 3)));
    std::memcpy(payload.data() + 8, info.serialNumber.constData(),
                size_t(qMin(info.serialNumber.size(), 11)));
    return payload;
}

QByteArray buildControlParams(const ControlParams &params)
{
    QByteArray bytes(ControlRequestSize - RequestHeaderSize, '\0');
    bytes[0] = char(params.call);
    bytes[1] = char(params.speaker);
    bytes[2] = char(params.microphone);
    bytes[3] = char(params.relay1);
    bytes[4] = char(params.relay2);
    bytes[5] = char(params.relay3);
    bytes[6] = char(params.rateIndex);
    // Set to 1 in every request; parseControlRequest() does not read this byte.
    bytes[7] = char(0x01);
    return bytes;
}

bool parseControlRequest(const QByteArray &request, ControlParams *params)
{
    if (!params || request.size() < ControlRequestSize)
        return false;
    params->call = readU8(request, 21);
    params->speaker = readU8(request, 22);
    params->microphone = readU8(request, 23);
    params->relay1 = readU8(request, 24);
    params->relay2 = readU8(request, 25);
    params->relay3 = readU8(request, 26);
    params->rateIndex = readU8(request, 27);
    return true;
}

static void appendAddress(QByteArray &bytes, quint32 address)
{
    // Shifts of 24, 16, 8 and 0 put the first octet first, so 0xC0A8010A goes out as C0 A8 01 0A.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((address >> shift) & 0xFF));
}

static quint32 readAddress(const QByteArray &data, int offset)
{
    quint32 address = 0;
    for (int i = 0; i < 4; ++i)
        address = (address << 8) | readU8(data, offset + i);
    return address;
}

QByteArray NetSettingsRecord::toBytes() const
{
    QByteArray bytes;
    bytes.reserve(NetSettingsRecordSize);
    appendAddress(bytes, deviceIp);
    appendAddress(bytes, subnetMask);
    appendAddress(bytes, gateway);
    appendAddress(bytes, serverIp);
    appendU16(bytes, serverPort);
    appendU16(bytes, devicePort);
    appendU16(bytes, soundPort);
    appendU16(bytes, deviceNumber);
    appendU32(bytes, pin);
    // The order in this list is the wire order of bytes 28 to 36 and must match parse().
    for (quint8 value : {authorizationTimeout, relayModes, microphoneVolume, speakerVolume,
                         echoThreshold, echoTimeout, noiseThreshold, noiseTimeout, callTimeout})
        bytes.append(char(value));
    return bytes;
}

bool NetSettingsRecord::parse(const QByteArray &data, int offset, NetSettingsRecord *record)
{
    // A 59-byte answer read at offset 22 leaves exactly the 37 bytes needed.
    if (!record || offset < 0 || data.size() - offset < NetSettingsRecordSize)
        return false;
    record->deviceIp = readAddress(data, offset + 0);
    record->subnetMask = readAddress(data, offset + 4);
    record->gateway = readAddress(data, offset + 8);
    record->serverIp = readAddress(data, offset + 12);
    record->serverPort = readU16(data, offset + 16);
    record->devicePort = readU16(data, offset + 18);
    record->soundPort = readU16(data, offset + 20);
    record->deviceNumber = readU16(data, offset + 22);
    record->pin = readU32(data, offset + 24);
    record->authorizationTimeout = readU8(data, offset + 28);
    record->relayModes = readU8(data, offset + 29);
    record->microphoneVolume = readU8(data, offset + 30);
    record->speakerVolume = readU8(data, offset + 31);
    record->echoThreshold = readU8(data, offset + 32);
    record->echoTimeout = readU8(data, offset + 33);
    record->noiseThreshold = readU8(data, offset + 34);
    record->noiseTimeout = readU8(data, offset + 35);
    record->callTimeout = readU8(data, offset + 36);
    return true;
}

QByteArray buildMacParams(const QByteArray &mac)
{
    QByteArray bytes(MacRequestSize - RequestHeaderSize, '\0');
    // A longer address is cut to six bytes, so the last two bytes stay zero.
    std::memcpy(bytes.data(), mac.constData(), size_t(qMin(mac.size(), 6)));
    return bytes;
}

} // namespace Protocol
