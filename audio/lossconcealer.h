#pragma once

// Concealment of missing sound in the manner of ITU-T G.711 Appendix I: the
// last pitch period of what was played is repeated (two, then three periods
// after 10 and 20 ms, so it does not buzz), faded out by 20 % per 10 ms from
// 10 ms on and silent after 60 ms; when real sound resumes it is cross-faded
// in over 4 ms plus 4 ms per further 10 ms of the gap (at most 10 ms).
// Samples are the link's 8-bit unsigned PCM at any of its rates.

#include <QVector>

class LossConcealer
{
public:
    explicit LossConcealer(int sampleRate = 8000);

    void reset();
    // Real samples on their way out: the first ones after a gap are
    // cross-faded in place, then all join the history.
    void play(char *samples, int count);
    // count samples to fill a gap, continuing any gap in progress.
    void conceal(char *out, int count);

    bool isConcealing() const { return gap; }
    // The gap has lasted past the fade: concealment gives only silence now.
    bool isSilent() const { return gap && synthesized >= fadeEnd; }

private:
    void startGap();
    int pitchPeriod() const;
    void buildLoop(int periods);
    int nextSynthetic();

    int rate;
    int minPitch;
    int maxPitch;
    int historySize;
    int ms10; // 10 ms in samples
    int fadeEnd; // 60 ms
    QVector<int> history; // centred samples, oldest first, at most historySize
    // The gap in progress, or the one just ended while real sound fades in.
    bool gap = false;
    bool fading = false;
    int synthesized = 0; // samples made since the gap began
    int pitch = 0;
    int periods = 0;
    QVector<int> loop; // the periods repeated, with a cross-faded seam
    int position = 0;
    // The cross-fade into real sound after a gap.
    int fadeInLength = 0;
    int fadeInDone = 0;
};
