#pragma once

// Sample-rate table of the audio link and ITU-T G.711 A-law coding of its
// 8-bit unsigned linear samples (128 = silence).

#include <QByteArray>
#include <QtGlobal>

qint64 sampleRate(quint32 rateIndex); // 8000, 24000, 48000; row 0 above index 2
qint64 samplesPerPacket(quint32 rateIndex); // 160, 480, 960 (20 ms)
qint64 audioPacketSize(quint32 rateIndex); // 13-byte header + samples
int rateIndexOf(quint32 rate); // 0, 1, 2, or -1 for any other rate

quint8 linearToALaw(qint16 sample);
qint16 aLawToLinear(quint8 code);
quint8 linear8ToALaw(quint8 sample);
quint8 aLawToLinear8(quint8 code);

// Codec byte 1 is A-law; any other value leaves the bytes as linear PCM.
void encodePayload(quint8 codec, char *data, qint64 count);
QByteArray decodePayload(quint8 codec, const char *data, qint64 count);
