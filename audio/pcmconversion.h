#pragma once

// Sample data of a WAV file in another PCM layout turned into the link's
// format: 8-bit unsigned, mono, at one of the link's rates. libsndfile decodes
// the samples, the channels are averaged, libsoxr changes the rate, and each
// sample is rounded to the nearest 8-bit level.

#include <QByteArray>
#include <QtGlobal>

class QFile;

// How the samples of a data chunk are laid out.
struct PcmLayout
{
    int channels = 1;
    int containerBits = 8; // 8 (unsigned), 16, 24 or 32 (signed), little-endian
    int rate = 8000;
};

// Whether the converter reads samples of this layout.
bool isConvertible(const PcmLayout &layout);

// The `length` bytes from `offset` of `file` (whole frames only), converted
// to mono 8-bit unsigned at `targetRate`, at most `maxSamples` of them; false
// when libsndfile or libsoxr refuse.
bool convertPcm(QFile &file, qint64 offset, qint64 length, const PcmLayout &layout, int targetRate,
                qint64 maxSamples, QByteArray *samples);
