#include "wavsource.h"

#include "g711.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

constexpr int headerSize = 44;
// At most this many samples are loaded (about 23 minutes at 48000 Hz); a longer
// file plays its first part in a loop.
constexpr qint64 maxSamples = 64 * 1024 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("WavSource", text);
}

quint16 fieldU16(const char *header, int offset)
{
    return qFromLittleEndian<quint16>(header + offset);
}

quint32 fieldU32(const char *header, int offset)
{
    return qFromLittleEndian<quint32>(header + offset);
}

bool fail(WavSource &source, const QString &error)
{
    source.error = error;
    source.ok = false;
    return false;
}

} // namespace

bool loadWav(WavSource &source, const QString &fileName, int *rateIndexOut)
{
    source.ok = false;
    source.position = 0;
    source.error.clear();
    source.samples.clear();

    QFile file(fileName);
    if (!file.exists()) {
        // Opening a missing file gives the file layer's text for it.
        file.open(QIODevice::ReadOnly);
        return fail(source, file.errorString());
    }
    if (!file.open(QIODevice::ReadOnly))
        return fail(source, file.errorString());

    const QByteArray header = file.read(headerSize);
    if (header.size() < headerSize)
        return fail(source, tr("Файл поврежден."));
    const char *h = header.constData();

    const bool riff = std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RIFX", 4) == 0;
    if (!riff || std::memcmp(h + 8, "WAVE", 4) != 0 || std::memcmp(h + 12, "fmt ", 4) != 0)
        return fail(source, tr("Неверный фомат файла."));

    // The fields are little-endian even under "RIFX", so a big-endian file
    // fails here.
    if (fieldU16(h, 20) != 1)
        return fail(source, tr("Неверный фомат файла. Требуется формат PCM."));

    const quint16 channels = fieldU16(h, 22);
    const quint32 rate = fieldU32(h, 24);
    const quint16 bits = fieldU16(h, 34);
    bool rateAccepted;
    if (rateIndexOut) {
        *rateIndexOut = rateIndexOf(rate);
        rateAccepted = *rateIndexOut != -1;
    } else {
        rateAccepted = qint64(rate) == sampleRate(source.rateIndex);
    }
    if (bits != 8 || channels != 1 || !rateAccepted) {
        return fail(source,
                    tr("Некорректный фомат файла.\n\nТекущий файл:\n\tканалов %1,\n\tточность "
                       "звучания %2 бит,\n\tчастота дискретизации %3 Гц.\nТребуется:\n\tканалов "
                       "1,\n\tточность звучания 8 бит,\n\tчастота дискретизации %4 Гц.")
                            .arg(channels)
                            .arg(bits)
                            .arg(rate)
                            .arg(sampleRate(source.rateIndex)));
    }

    // Read in blocks up to the cap, so nothing larger than the file or the cap
    // is ever allocated.
    const qint64 expected = file.size() - headerSize;
    if (expected > 0)
        source.samples.reserve(int(qMin(expected, maxSamples)));
    char block[16384];
    while (source.samples.size() < maxSamples) {
        const qint64 want = qMin<qint64>(sizeof block, maxSamples - source.samples.size());
        const qint64 got = file.read(block, want);
        if (got <= 0)
            break;
        source.samples.append(block, int(got));
    }
    source.ok = true;
    return true;
}

QByteArray nextChunk(WavSource &source)
{
    if (!source.ok)
        return QByteArray();
    const int count = source.samples.size();
    if (count == 0)
        return QByteArray();
    const int n = int(samplesPerPacket(source.rateIndex));
    if (source.position < 0 || source.position >= count)
        source.position = 0;

    if (source.position + n <= count) {
        const QByteArray chunk = source.samples.mid(source.position, n);
        source.position += n;
        return chunk;
    }
    // Wrap round to the start; a file shorter than one chunk is repeated as
    // often as it takes, so every chunk holds n samples taken cyclically.
    QByteArray chunk(n, Qt::Uninitialized);
    const char *samples = source.samples.constData();
    int filled = 0;
    int position = source.position;
    while (filled < n) {
        const int take = qMin(n - filled, count - position);
        std::memcpy(chunk.data() + filled, samples + position, size_t(take));
        filled += take;
        position += take;
        if (position == count)
            position = 0;
    }
    source.position = position;
    return chunk;
}
