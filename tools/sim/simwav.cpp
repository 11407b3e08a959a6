#include "simwav.h"

#include "packet.h"

#include <QFile>
#include <QSaveFile>

bool readWav8(const QString &fileName, QByteArray *samples, int *rate, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open '%1': %2").arg(fileName, file.errorString());
        return false;
    }
    // Files of the link are small; refuse anything absurdly large.
    if (file.size() > 256 * 1024 * 1024) {
        *error = QStringLiteral("'%1' is too large").arg(fileName);
        return false;
    }
    const QByteArray data = file.readAll();
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE") {
        *error = QStringLiteral("'%1' is not a WAV file").arg(fileName);
        return false;
    }
    bool haveFormat = false;
    int offset = 12;
    while (offset <= data.size() - 8) {
        const QByteArray id = data.mid(offset, 4);
        const quint32 size = Protocol::readU32(data, offset + 4);
        const qint64 body = qint64(offset) + 8;
        const qint64 available = qMin<qint64>(size, data.size() - body);
        if (id == "fmt ") {
            if (available < 16) {
                *error = QStringLiteral("'%1' has a short format chunk").arg(fileName);
                return false;
            }
            const quint16 format = Protocol::readU16(data, int(body));
            const quint16 channels = Protocol::readU16(data, int(body) + 2);
            const quint32 sampleRate = Protocol::readU32(data, int(body) + 4);
            const quint16 bits = Protocol::readU16(data, int(body) + 14);
            if (format != 1 || channels != 1 || bits != 8) {
                *error = QStringLiteral("'%1' is not 8-bit mono PCM").arg(fileName);
                return false;
            }
            *rate = int(qMin<quint32>(sampleRate, 1000000));
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                *error = QStringLiteral("'%1' has no format chunk before its data").arg(fileName);
                return false;
            }
            *samples = data.mid(int(body), int(available));
            return true;
        }
        // Chunks are padded to an even size.
        const qint64 next = body + qint64(size) + (size & 1);
        if (next > data.size())
            break;
        offset = int(next);
    }
    *error = QStringLiteral("'%1' has no data chunk").arg(fileName);
    return false;
}

bool writeWav8(const QString &fileName, const QByteArray &samples, int rate, QString *error)
{
    QByteArray header;
    header.append("RIFF");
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
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size()
        || file.write(samples) != samples.size() || !file.commit()) {
        *error = QStringLiteral("cannot write '%1': %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}
