#include "jitterbuffer.h"

#include "g711.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr char silence = char(128);
constexpr qint64 frameNs = 20 * 1000000;
constexpr int slotCount = 1024;

} // namespace

JitterBuffer::JitterBuffer(quint32 rateIndex)
    : rowIndex(rateIndex)
    , rate(int(sampleRate(rateIndex)))
    , frame(int(samplesPerPacket(rateIndex)))
    , concealer(int(sampleRate(rateIndex)))
{
    clear();
}

void JitterBuffer::clear()
{
    concealer.reset();
    fifo.clear();
    head = 0;
    ahead.clear();
    recent.fill(Slot(), slotCount);
    numbered = false;
    expected = 0;
    started = false;
    concealRun = 0;
    transits.clear();
    transitIndex = 0;
    underrunDepth = 0;
    input.clear();
    position = 0;
    ratio = 1.0;
    drift = 0;
    haveDrift = false;
    lastLow = -1;
    windowRead = 0;
    windowLow = INT_MAX;
    counts = PlayoutStatistics();
    concealedSamples = 0;
}

void JitterBuffer::flush()
{
    concealer.reset();
    fifo.clear();
    head = 0;
    input.clear();
    position = 0;
    started = false;
    concealRun = 0;
    // Packets held beyond a gap are sound of the past too; the next packet
    // sets the counter expected.
    ahead.clear();
    numbered = false;
    lastLow = -1;
    windowRead = 0;
    windowLow = INT_MAX;
}

int JitterBuffer::targetSamples() const
{
    double spread = 0;
    if (transits.size() > 1) {
        const auto range = std::minmax_element(transits.cbegin(), transits.cend());
        spread = double(*range.second - *range.first) * rate / 1e9;
    }
    const double depth = ms(baseMarginMs) + std::max(spread, underrunDepth);
    return int(std::min(depth, double(ms(maxTargetMs))));
}

void JitterBuffer::pushPacket(quint32 sequence, const char *samples, int count, qint64 arrivalNs)
{
    if (!numbered) {
        numbered = true;
        restartNumbering(sequence);
    }
    qint32 offset = qint32(sequence - expected);
    if (offset < -maxAheadPackets || offset > maxAheadPackets) {
        restartNumbering(sequence);
        offset = 0;
    }
    Slot &slot = slotOf(sequence);
    const bool seen = slot.tag == sequence + 1;
    if (seen && slot.state == Received) {
        ++counts.duplicated;
        return;
    }
    noteTransit(sequence, arrivalNs);
    if (offset < 0) {
        // Its turn has passed: concealed (then it was not lost after all) or
        // played around it.
        if (seen && slot.state == Lost)
            --counts.lost;
        ++counts.late;
        slot.tag = sequence + 1;
        slot.state = Received;
        return;
    }
    slot.tag = sequence + 1;
    slot.state = Received;
    ++counts.received;
    if (offset > 0) {
        ahead.insert(sequence, QByteArray(samples, count));
        return;
    }
    append(samples, count);
    ++expected;
    flushAhead();
}

void JitterBuffer::pushSamples(const char *samples, int count)
{
    if (count > 0)
        append(samples, count);
}

void JitterBuffer::restartNumbering(quint32 sequence)
{
    ahead.clear();
    recent.fill(Slot(), slotCount);
    expected = sequence;
    firstSequence = sequence;
    transits.clear();
    transitIndex = 0;
}

void JitterBuffer::noteTransit(quint32 sequence, qint64 arrivalNs)
{
    // Arrival less the packet's place in the schedule; its spread over the
    // last packets is the jitter the depth has to cover.
    const qint64 transit = arrivalNs - qint64(qint32(sequence - firstSequence)) * frameNs;
    if (transits.size() < jitterWindowPackets) {
        transits.append(transit);
    } else {
        transits[transitIndex] = transit;
        transitIndex = (transitIndex + 1) % jitterWindowPackets;
    }
}

void JitterBuffer::append(const char *samples, int count)
{
    if (head > 0 && head >= fifo.size() / 2) {
        fifo.remove(0, head);
        head = 0;
    }
    fifo.append(samples, count);
    // A reader that stopped reading: keep the newest sound only.
    const int limit = targetSamples() + frame + ms(maxExcessMs);
    if (bufferedSamples() > limit)
        head = fifo.size() - (targetSamples() + frame);
}

void JitterBuffer::flushAhead()
{
    for (auto it = ahead.find(expected); it != ahead.end(); it = ahead.find(expected)) {
        const QByteArray samples = it.value();
        ahead.erase(it);
        append(samples.constData(), samples.size());
        ++expected;
    }
}

void JitterBuffer::declareLost()
{
    Slot &slot = slotOf(expected);
    slot.tag = expected + 1;
    slot.state = Lost;
    ++counts.lost;
    ++counts.concealed;
    ++expected;
    concealRun = 0;
    flushAhead();
}

void JitterBuffer::fetch(char *out, int count)
{
    int done = 0;
    while (done < count) {
        const int available = bufferedSamples();
        if (available > 0) {
            const int take = std::min(count - done, available);
            std::memcpy(out + done, fifo.constData() + head, size_t(take));
            head += take;
            concealer.play(out + done, take);
            if (concealRun > 0 && !numbered)
                underrunDepth = std::max(underrunDepth, double(concealRun + ms(baseMarginMs)));
            concealRun = 0;
            done += take;
            continue;
        }
        const bool gap = numbered && !ahead.isEmpty();
        if (gap && concealRun >= frame) {
            // Waited a whole packet for it while later ones are here: lost.
            declareLost();
            continue;
        }
        if (concealer.isSilent() && !gap) {
            // Nothing for longer than the fade: silence until primed again.
            std::memset(out + done, silence, size_t(count - done));
            started = false;
            concealRun = 0;
            return;
        }
        const int chunk = gap ? std::min(count - done, frame - concealRun) : count - done;
        concealer.conceal(out + done, chunk);
        concealRun += chunk;
        concealedSamples += quint64(chunk);
        done += chunk;
    }
}

void JitterBuffer::read(char *out, int count)
{
    if (count <= 0)
        return;
    // Fallen silent in a gap that later packets have since closed: the
    // missing ones are lost.
    while (!started && numbered && bufferedSamples() == 0 && !ahead.isEmpty())
        declareLost();
    if (!started && bufferedSamples() >= startLevel()) {
        // Start at the depth aimed for: what arrived beyond it is older than
        // anyone is waiting for.
        started = true;
        head = fifo.size() - startLevel();
    }
    if (!started) {
        std::memset(out, silence, size_t(count));
        endOfRead(count);
        return;
    }
    // Output sample j lies at input position position + j * ratio, between
    // two input samples; at the nominal speed exactly on one.
    const double last = position + (count - 1) * ratio;
    const int lastIndex = int(last);
    const int needed = lastIndex + (last > lastIndex ? 2 : 1);
    if (input.size() < needed) {
        const int have = input.size();
        input.resize(needed);
        fetch(input.data() + have, needed - have);
    }
    const auto *in = reinterpret_cast<const quint8 *>(input.constData());
    for (int j = 0; j < count; ++j) {
        const double at = position + j * ratio;
        const int i = int(at);
        const double f = at - i;
        const double value = f > 0 ? in[i] + (in[i + 1] - in[i]) * f : in[i];
        out[j] = char(int(std::lround(value)));
    }
    position += count * ratio;
    const int consumed = std::min(int(position), int(input.size()));
    input.remove(0, consumed);
    position -= consumed;
    endOfRead(count);
}

void JitterBuffer::endOfRead(int count)
{
    windowLow = std::min(windowLow, bufferedSamples());
    windowRead += count;
    if (windowRead < ms(controlWindowMs))
        return;
    // Once per window: steer the low point of the buffer to the target by
    // playing a little faster or slower. The speed is the drift of the two
    // clocks (from how the low point moved at the last speed) and a share of
    // the distance to the target.
    if (started && lastLow >= 0) {
        const double measured = ratio - 1.0 + double(windowLow - lastLow) / windowRead;
        drift = haveDrift ? 0.5 * drift + 0.5 * measured : measured;
        haveDrift = true;
    }
    if (started) {
        const double excess = double(windowLow - targetSamples());
        const double steer = std::abs(excess) <= ms(1) ? 0.0 : excess / (2.0 * windowRead);
        ratio = 1.0
                + std::clamp(std::clamp(drift, -maxRateDeviation, maxRateDeviation) + steer,
                             -maxRateDeviation, maxRateDeviation);
        if (std::abs(ratio - 1.0) < 1e-4)
            ratio = 1.0;
        lastLow = windowLow;
    } else {
        ratio = 1.0;
        lastLow = -1;
    }
    underrunDepth *= 0.9; // a depth asked for by underruns fades within seconds
    windowRead = 0;
    windowLow = INT_MAX;
}

PlayoutStatistics JitterBuffer::statistics() const
{
    PlayoutStatistics s = counts;
    s.concealedMs = double(concealedSamples) * 1000.0 / rate;
    s.targetMs = double(targetSamples()) * 1000.0 / rate;
    if (transits.size() > 1) {
        const auto range = std::minmax_element(transits.cbegin(), transits.cend());
        s.jitterMs = double(*range.second - *range.first) / 1e6;
    }
    s.levelMs = double(bufferedSamples()) * 1000.0 / rate;
    s.rate = ratio;
    return s;
}
