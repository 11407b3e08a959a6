#pragma once

// Minimal WAV reading and writing for the simulator: PCM, mono, 8-bit.

#include <QByteArray>
#include <QString>

// Reads the samples of an 8-bit mono PCM WAV file. On failure returns false
// with a message in *error. *rate receives the file's sample rate.
bool readWav8(const QString &fileName, QByteArray *samples, int *rate, QString *error);

// Writes samples as an 8-bit mono PCM WAV file with a 44-byte header.
bool writeWav8(const QString &fileName, const QByteArray &samples, int rate, QString *error);
