/*
 * Builds the WAV header in memory, then writes it and the samples through QSaveFile, so an
 * existing file is replaced only when commit() succeeds.
 */
#include "simwav.h"

#include "packet.h"

#include <QSaveFile>

bool writeWav8(const QString &fileName, const QByteArray &samples, int rate, QString *error)
{
    QByteArray header;
    header.append("RIFF");
    // The RIFF size leaves out the first 8 of the 44 header bytes: 1000 samples give 1036.
    Protocol::appendU32(header, quint32(36 + samples.size()));
    header.append("WAVEfmt ");
    Protocol::appendU32(header, 16);
    Protocol::appendU16(header, 1); // PCM
    Protocol::appendU16(header, 1); // mono
    Protocol::appendU32(header, quint32(rate));
    Protocol::appendU32(header, quint32(rate)); // bytes per second
    Protocol::appendU16(header, 1); // block align
    Protocol::appendU16(header, 8); // bits per sample
    header.append("data");
    Protocol::appendU32(header, quint32(samples.size()));

    QSaveFile file(fileName);
    // The checks stop at the first failure; error is set only then.
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size()
        || file.write(samples) != samples.size() || !file.commit()) {
        *error = QStringLiteral("cannot write '%1': %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}
