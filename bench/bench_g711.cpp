// A-law throughput of the audio link's payload helpers over a large buffer:
// encoding in place (what every sent packet goes through), decoding into a new
// array (every received packet), both per packet of 160 bytes, and the 16-bit
// sample conversions. Prints the figures; never fails on them.

#include "g711.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>
#include <functional>

namespace {

// An even count, so the 16-bit pass reads the whole buffer. Cut into packets of 160 bytes it gives
// 419,430 of them and leaves out a tail of 64 bytes, too little to show in the MB/s.
constexpr int bufferSize = 64 * 1024 * 1024;
constexpr int rounds = 5;

// Best of several rounds, in MB/s (10^6 bytes per second).
double measure(
        const char *name, qint64 bytesPerRound, const std::function<void()> &work,
        const std::function<void()> &setup = [] {})
{
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        setup(); // not timed
        QElapsedTimer timer;
        timer.start();
        work();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (seconds > 0)
            best = qMax(best, double(bytesPerRound) / seconds / 1e6);
    }
    std::printf("%-34s %10.1f MB/s\n", name, best);
    return best;
}

} // namespace

int main()
{
    QByteArray source(bufferSize, Qt::Uninitialized);
    // The seed is fixed, so each run works on the same bytes and its figures can be set beside
    // those of another run.
    QRandomGenerator random(711);
    for (char &c : source)
        c = char(random.bounded(256));
    QByteArray buffer = source;
    // Each pass adds something from its result here and the total is printed, which keeps the
    // compiler from dropping work whose result is not used.
    quint64 checksum = 0;

    std::printf("buffer %d MiB, best of %d rounds\n", bufferSize / (1024 * 1024), rounds);

    const auto fresh = [&] {
        // The assignment only shares the bytes of source; detach makes the real copy here, in the
        // untimed setup. Without it the first data() call in the timed work would copy 64 MiB.
        // Starting afresh each round also keeps the encoder from being fed its own output.
        buffer = source;
        buffer.detach();
    };
    measure(
            "encode in place (whole buffer)", bufferSize,
            [&] {
                encodePayload(1, buffer.data(), buffer.size());
                checksum += quint8(buffer.at(buffer.size() / 2));
            },
            fresh);
    // Shares the bytes encoded in the last round. The next fresh call points buffer back at source
    // and leaves these as they are for both decoding passes.
    const QByteArray coded = buffer;

    measure("decode to new array (whole buffer)", bufferSize, [&] {
        const QByteArray decoded = decodePayload(1, coded.constData(), coded.size());
        checksum += quint8(decoded.at(decoded.size() / 3));
    });

    measure(
            "encode per 160-byte packet", bufferSize,
            [&] {
                char *data = buffer.data();
                for (int offset = 0; offset + 160 <= bufferSize; offset += 160)
                    encodePayload(1, data + offset, 160);
                checksum += quint8(buffer.at(7));
            },
            fresh);

    measure("decode per 160-byte packet", bufferSize, [&] {
        const char *data = coded.constData();
        for (int offset = 0; offset + 160 <= bufferSize; offset += 160)
            checksum += quint8(decodePayload(1, data + offset, 160).at(0));
    });

    measure("linearToALaw, 16-bit samples", bufferSize, [&] {
        const auto *samples = reinterpret_cast<const qint16 *>(source.constData());
        quint32 sum = 0;
        // Two bytes per sample: 33,554,432 calls per round, while the MB/s figure counts the bytes
        // read.
        for (int i = 0; i < bufferSize / 2; ++i)
            sum += linearToALaw(samples[i]);
        checksum += sum;
    });

    measure("aLawToLinear, 8-bit codes", bufferSize, [&] {
        const auto *codes = reinterpret_cast<const quint8 *>(source.constData());
        qint32 sum = 0;
        for (int i = 0; i < bufferSize; ++i)
            sum += aLawToLinear(codes[i]);
        checksum += quint32(sum);
    });

    std::printf("checksum %llu\n", static_cast<unsigned long long>(checksum));
    return 0;
}
