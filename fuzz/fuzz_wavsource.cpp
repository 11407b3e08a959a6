// The WAV reader on arbitrary files: the chunk walk, the format checks, the
// conversion of other layouts and rates, and the endless loop of packet-sized
// chunks from any read position. A file already in the link's format loads
// as its own bytes.
#include "fuzzinput.h"
#include "g711.h"
#include "wavsource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>

namespace {

QString wavPath;

void writeFile(const QByteArray &bytes)
{
    QFile file(wavPath);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

// The chunks handed out from `position` on are the samples taken cyclically.
void checkChunks(WavSource &source, int position, int chunks)
{
    const QByteArray samples = source.samples;
    const int n = int(samplesPerPacket(source.rateIndex));
    source.position = position;
    int expected = (position < 0 || position >= samples.size()) ? 0 : position;
    for (int i = 0; i < chunks; ++i) {
        const QByteArray chunk = nextChunk(source);
        if (!source.ok || samples.isEmpty()) {
            FUZZ_CHECK(chunk.isEmpty());
            return;
        }
        FUZZ_CHECK(chunk.size() == n);
        for (int k = 0; k < n; ++k) {
            FUZZ_CHECK(chunk.at(k) == samples.at(expected));
            expected = (expected + 1) % samples.size();
        }
        // A chunk that ends at the last sample may leave the position at the end.
        FUZZ_CHECK(source.position % samples.size() == expected);
    }
}

// The samples of a file already in the link's format at the rate of
// rateIndex, with the plain 44-byte header: the bytes after it, as far as the
// data chunk says. A null array for any other file.
QByteArray plainSamples(const QByteArray &file, quint32 rateIndex)
{
    const auto u16 = [&](int offset) {
        return qFromLittleEndian<quint16>(file.constData() + offset);
    };
    const auto u32 = [&](int offset) {
        return qFromLittleEndian<quint32>(file.constData() + offset);
    };
    if (file.size() < 44 || !file.startsWith("RIFF") || file.mid(8, 8) != "WAVEfmt "
        || u32(16) != 16 || u16(20) != 1 || u16(22) != 1 || u16(34) != 8
        || qint64(u32(24)) != sampleRate(rateIndex) || file.mid(36, 4) != "data")
        return QByteArray();
    return file.mid(44, int(qMin<qint64>(u32(40), file.size() - 44)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wavPath = QDir::temp().filePath(
            QStringLiteral("dormikon-fuzz-%1.wav").arg(QCoreApplication::applicationPid()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint32 rateIndex = input.takeU8() % 4; // 3: outside the table
    const int position = qint16(input.takeU16());
    const QByteArray file = input.takeRest();
    writeFile(file);

    for (const bool anyRate : {false, true}) {
        WavSource source(rateIndex);
        source.position = 17;
        int fileRateIndex = -7;
        const bool ok = loadWav(source, wavPath, anyRate ? &fileRateIndex : nullptr);
        FUZZ_CHECK(ok == source.ok);
        FUZZ_CHECK(ok == source.error.isEmpty());
        if (ok) {
            FUZZ_CHECK(source.position == 0);
            FUZZ_CHECK(source.rateIndex == (anyRate ? quint32(fileRateIndex) : rateIndex));
            if (anyRate)
                FUZZ_CHECK(fileRateIndex >= 0 && fileRateIndex <= 3);
            const QByteArray plain = plainSamples(file, source.rateIndex);
            if (!plain.isNull())
                FUZZ_CHECK(source.samples == plain);
        } else {
            FUZZ_CHECK(source.samples.isEmpty());
        }
        checkChunks(source, 0, 3);
        checkChunks(source, position, 2);
    }
    QFile::remove(wavPath);
    return 0;
}
