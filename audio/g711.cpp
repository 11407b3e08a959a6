/*
 * Holds the link's rate table and converts sound between linear samples and G.711 A-law. The
 * 16-bit functions do the arithmetic; 8-bit samples, unsigned with silence at 128, go through two
 * tables built from them on first use. The payload functions apply these tables to whole blocks
 * when the codec is 1.
 */
#include "g711.h"


namespace {

struct RateRow
{
    qint64 rate;
    qint64 samples;
};

// Each row's packet holds 20 ms of sound: 8000 * 0.02 is 160 samples.
constexpr RateRow rateTable[] = {{8000, 160}, {24000, 480}, {48000, 960}};
constexpr int packetHeaderSize = 13;

const RateRow &rateRow(quint32 rateIndex)
{
    // An index past the table falls back to the first row.
    return rateIndex < 3 ? rateTable[rateIndex] : rateTable[0];
}

constexpr qint16 segmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

// Both directions of the 8-bit bridge are table lookups: 256 entries each.
struct Tables
{
    quint8 encode[256];
    quint8 decode[256];
    Tables()
    {
        for (int i = 0; i < 256; ++i) {
            encode[i] = linearToALaw(qint16((i - 128) * 256));
            // Shifts the signed value to unsigned and keeps its top byte. Silence survives the
            // round trip: 128 encodes to 0xD5, which decodes to 8, and (8 + 32768) >> 8 is 128.
            decode[i] = quint8((int(aLawToLinear(quint8(i))) + 32768) >> 8);
        }
    }
};

const Tables &tables()
{
    // Built once, on the first call; C++ makes this initialisation thread-safe.
    static const Tables instance;
    return instance;
}

} // namespace

qint64 sampleRate(quint32 rateIndex)
{
    return rateRow(rateIndex).rate;
}

qint64 samplesPerPacket(quint32 rateIndex)
{
    return rateRow(rateIndex).samples;
}

qint64 audioPacketSize(quint32 rateIndex)
{
    return packetHeaderSize + samplesPerPacket(rateIndex);
}

int rateIndexOf(quint32 rate)
{
    if (rate == 24000)
        return 1;
    if (rate == 48000)
        return 2;
    if (rate == 8000)
        return 0;
    // Callers must check for this: converted to quint32 it would select the first row.
    return -1;
}

quint8 linearToALaw(qint16 sample)
{
    int value = sample >> 3;
    int mask;
    if (value >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        // Maps -1 to 0 and -4096 to 4095, so the largest negative magnitude still fits the last
        // segment.
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > segmentEnds[segment])
        ++segment;
    if (segment >= 8)
        return quint8(0x7F ^ mask);
    int code = segment << 4;
    // For sample 1000 the value is 125, in segment 2; the code 0x2F becomes 0xFA after the mask,
    // and aLawToLinear turns that into 1008.
    code |= (segment < 2) ? ((value >> 1) & 0x0F) : ((value >> segment) & 0x0F);
    return quint8(code ^ mask);
}

qint16 aLawToLinear(quint8 code)
{
    code ^= 0x55;
    int t = (code & 0x0F) << 4;
    const int segment = (code & 0x70) >> 4;
    switch (segment) {
    case 0:
        // Half of the 16-wide step, so the result lies in the middle of the range that shares this
        // code.
        t += 8;
        break;
    case 1:
        t += 0x108;
        break;
    default:
        t += 0x108;
        t <<= segment - 1;
    }
    return qint16((code & 0x80) ? t : -t);
}

quint8 linear8ToALaw(quint8 sample)
{
    return tables().encode[sample];
}

quint8 aLawToLinear8(quint8 code)
{
    return tables().decode[code];
}

void encodePayload(quint8 codec, char *data, qint64 count)
{
    if (codec != 1 || !data)
        return;
    const quint8 *encode = tables().encode;
    // The cast to quint8 matters: where char is signed, samples from 128 up would index before the
    // table.
    for (qint64 i = 0; i < count; ++i)
        data[i] = char(encode[quint8(data[i])]);
}

QByteArray decodePayload(quint8 codec, const char *data, qint64 count)
{
    if (!data || count <= 0)
        return QByteArray();
    // Works on a copy, so the caller's bytes stay as received; codecs other than 1 return them
    // unconverted.
    QByteArray result(data, int(count));
    if (codec == 1) {
        const quint8 *decode = tables().decode;
        char *out = result.data();
        for (qint64 i = 0; i < count; ++i)
            out[i] = char(decode[quint8(out[i])]);
    }
    return result;
}
