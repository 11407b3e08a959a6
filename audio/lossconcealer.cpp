#include "lossconcealer.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

constexpr int centre = 128;

char toSample(double value)
{
    return char(qBound(0, int(std::lround(value)) + centre, 255));
}

} // namespace

LossConcealer::LossConcealer(int sampleRate)
    : rate(sampleRate)
    , minPitch(sampleRate / 200) // 5 ms: 200 Hz
    , maxPitch(sampleRate * 15 / 1000) // 15 ms: 66 Hz
    , historySize(maxPitch * 13 / 4) // three periods and a quarter: 48.75 ms
    , ms10(sampleRate / 100)
    , fadeEnd(6 * sampleRate / 100)
{
    history.reserve(historySize * 2);
}

void LossConcealer::reset()
{
    history.clear();
    gap = false;
    fading = false;
    synthesized = 0;
}

void LossConcealer::play(char *samples, int count)
{
    if (gap) {
        // The first real samples after a gap: cross-faded from the concealment.
        gap = false;
        fading = true;
        const int extra = qMax(0, (synthesized - ms10) / ms10);
        fadeInLength = qMin(rate / 100, rate * (4 + 4 * extra) / 1000);
        fadeInDone = 0;
    }
    for (int i = 0; fading && i < count; ++i) {
        const double w = double(fadeInDone + 1) / double(fadeInLength + 1);
        const int real = quint8(samples[i]) - centre;
        samples[i] = toSample(w * real + (1.0 - w) * nextSynthetic());
        fading = ++fadeInDone < fadeInLength;
    }
    for (int k = 0; k < count; ++k)
        history.append(quint8(samples[k]) - centre);
    if (history.size() > historySize)
        history.remove(0, history.size() - historySize);
}

void LossConcealer::conceal(char *out, int count)
{
    if (!gap)
        startGap();
    for (int i = 0; i < count; ++i)
        out[i] = toSample(nextSynthetic());
}

void LossConcealer::startGap()
{
    gap = true;
    fading = false;
    synthesized = 0;
    periods = 1;
    position = 0;
    pitch = history.size() < 2 * minPitch ? 0 : qMin(pitchPeriod(), history.size() / 2);
    if (pitch > 0)
        buildLoop(1);
}

int LossConcealer::pitchPeriod() const
{
    // The lag of the best normalised correlation between the last 20 ms (or
    // what there is) and the history one lag earlier: coarse steps of two,
    // then the neighbours.
    const int n = history.size();
    const int window = qMin(rate / 50, n - maxPitch);
    if (window < minPitch)
        return qBound(minPitch, n / 2, maxPitch);
    const int *h = history.constData();
    auto score = [&](int lag) {
        double cross = 0, energy = 0;
        for (int i = n - window; i < n; ++i) {
            cross += double(h[i]) * h[i - lag];
            energy += double(h[i - lag]) * h[i - lag];
        }
        return energy > 0 ? cross / std::sqrt(energy) : 0.0;
    };
    int best = maxPitch;
    double bestScore = -1e300;
    for (int lag = minPitch; lag <= maxPitch; lag += 2) {
        const double s = score(lag);
        if (s > bestScore) {
            bestScore = s;
            best = lag;
        }
    }
    for (int lag : {best - 1, best + 1}) {
        if (lag >= minPitch && lag <= maxPitch && score(lag) > bestScore) {
            bestScore = score(lag);
            best = lag;
        }
    }
    return best;
}

void LossConcealer::buildLoop(int count)
{
    // The last `count` periods of the history; their end is cross-faded into
    // the samples before their start over a quarter period, so the loop joins
    // up without a step.
    const int n = history.size();
    const int length = count * pitch;
    const int seam = qMin(pitch / 4, n - length);
    const int from = n - length;
    loop.resize(length);
    for (int j = 0; j < length; ++j)
        loop[j] = history.at(from + j);
    for (int j = 0; j < seam; ++j) {
        const double w = double(j + 1) / double(seam + 1);
        const int at = length - seam + j;
        loop[at] = int(std::lround((1.0 - w) * loop.at(at) + w * history.at(from - seam + j)));
    }
    // The same sample of the history, in the new loop's coordinates.
    position += (count - periods) * pitch;
    periods = count;
}

int LossConcealer::nextSynthetic()
{
    ++synthesized;
    if (pitch == 0 || synthesized > fadeEnd)
        return 0;
    const int wanted = synthesized > 2 * ms10 ? 3 : synthesized > ms10 ? 2 : 1;
    if (wanted > periods && wanted * pitch + pitch / 4 <= history.size())
        buildLoop(wanted);
    const int value = loop.at(position);
    if (++position >= loop.size())
        position = 0;
    // Full level for 10 ms, then 20 % less per 10 ms.
    const double gain =
            synthesized <= ms10 ? 1.0 : qMax(0.0, 1.0 - 0.2 * (synthesized - ms10) / ms10);
    return int(std::lround(value * gain));
}
