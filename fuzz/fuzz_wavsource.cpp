// The WAV reader on arbitrary files: the header checks, the rate rule in both
// forms and the endless loop of packet-sized chunks from any read position.
#include "fuzzinput.h"
#include "g711.h"
#include "wavsource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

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
            FUZZ_CHECK(source.samples == file.mid(44));
            if (anyRate)
                FUZZ_CHECK(fileRateIndex >= 0 && fileRateIndex <= 2);
        } else {
            FUZZ_CHECK(source.samples.isEmpty());
        }
        checkChunks(source, 0, 3);
        checkChunks(source, position, 2);
    }
    QFile::remove(wavPath);
    return 0;
}
