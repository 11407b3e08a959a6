#pragma once

// A PCM WAV file, loaded whole in the link's sample format (8-bit unsigned,
// mono, at the record's rate; other layouts converted) and handed out in
// packet-sized chunks as an endless loop.

#include <QByteArray>
#include <QString>

struct WavSource
{
    explicit WavSource(quint32 rateIndex = 0)
        : rateIndex(rateIndex)
    { }

    bool ok = false;
    QByteArray samples;
    int position = 0;
    quint32 rateIndex = 0;
    QString error;
};

// With rateIndexOut the file may have any of the three rates and its index is
// written there; without it the rate must be the record's. Only a regular
// file is opened, never waiting on it; a file without samples is damaged.
bool loadWav(WavSource &source, const QString &fileName, int *rateIndexOut = nullptr);
// The same checks as loadWav from the header alone: nothing is read or
// converted beyond it, so a long file costs no more than a short one. On
// success `ok` is set but no samples are held.
bool checkWav(WavSource &source, const QString &fileName, int *rateIndexOut = nullptr);
// The next samplesPerPacket(rateIndex) samples; empty when nothing is loaded.
QByteArray nextChunk(WavSource &source);
