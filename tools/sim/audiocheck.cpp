#include "audiocheck.h"

#include "packet.h"

#include <QtEndian>

#include <cmath>

namespace {

constexpr qint64 packetIntervalNs = 20 * 1000000;
constexpr int seenSlots = 4096;
constexpr qint64 wrap = qint64(1) << 32;

} // namespace

// The slots come with the first packet: most units of a fleet never hear one.
AudioCheck::AudioCheck() = default;

qint64 AudioCheck::extend(quint32 counter) const
{
    // The 32-bit counter wraps: take the value nearest the highest so far.
    if (highest < 0)
        return counter;
    // With highest 4294967290 and counter 5 the first guess is 5, more than half the range behind,
    // so one wrap is added: 4294967301.
    qint64 value = (highest & ~(wrap - 1)) | counter;
    if (value > highest + wrap / 2)
        value -= wrap;
    else if (value < highest - wrap / 2)
        value += wrap;
    return value;
}

qint64 AudioCheck::lostInStream() const
{
    // Counters 10 to 14 with four different ones seen give 14 - 10 + 1 - 4 = 1. Late packets from
    // before the first counter could push this below zero.
    return highest < 0 ? 0 : qMax<qint64>(0, highest - firstCounter + 1 - unique);
}

void AudioCheck::startStream(qint64 counter)
{
    lostBefore += lostInStream();
    if (count == 0)
        firstEver = counter;
    firstCounter = counter;
    highest = counter;
    unique = 0;
    seen.fill(-1, seenSlots);
    haveTransit = false;
}

void AudioCheck::add(const char *packet, int size, quint16 id, quint32 pin, qint64 arrivalNs)
{
    if (size < Protocol::HeaderSize)
        return;
    const quint32 counter = qFromLittleEndian<quint32>(packet + 3);
    if (qFromLittleEndian<quint16>(packet + 7) != id)
        ++badId;
    if (qFromLittleEndian<quint32>(packet + 9) != pin)
        ++badPin;

    qint64 value = extend(counter);
    if (count == 0) {
        startStream(value);
    } else if (value < 0 || value < highest - restartDistance) {
        ++restarted;
        // extend() placed the value relative to the old stream, so the new one begins from the raw
        // counter.
        value = counter;
        startStream(value);
    }
    ++count;

    // The slot keeps the full counter, so one 4096 later is not taken for a copy.
    qint64 &slot = seen[int(value % seenSlots)];
    if (slot == value) {
        ++copies;
        return;
    }
    slot = value;
    ++unique;
    if (value < highest)
        ++late;
    else
        highest = value;

    // The transit time against the schedule; its changes give the jitter.
    const qint64 transit = arrivalNs - (value - firstCounter) * packetIntervalNs;
    if (haveTransit) {
        const double change = std::fabs(double(transit - lastTransit));
        jitter += (change - jitter) / 16.0;
    }
    haveTransit = true;
    lastTransit = transit;
}

qint64 AudioCheck::lost() const
{
    return lostBefore + lostInStream();
}

QString AudioCheck::line() const
{
    return QStringLiteral("# audio-check received=%1 first=%2 lost=%3 reordered=%4 duplicated=%5 "
                          "wrong-id=%6 wrong-pin=%7 jitter=%8")
            .arg(count)
            .arg(first())
            .arg(lost())
            .arg(late)
            .arg(copies)
            .arg(badId)
            .arg(badPin)
            .arg(jitterMs(), 0, 'f', 2);
}
