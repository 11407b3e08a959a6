#pragma once

// Writing the received sound as a WAV file: PCM, mono, 8-bit.

#include <QByteArray>
#include <QString>

// Writes samples as an 8-bit mono PCM WAV file with a 44-byte header.
bool writeWav8(const QString &fileName, const QByteArray &samples, int rate, QString *error);
