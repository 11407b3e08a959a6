#pragma once

// Samples on their way to a waveform display, collected in the thread that
// has them (the sound cards', the audio thread) and taken by the display's
// thread at the display's own pace: no event per block crosses threads.

#include <QByteArray>
#include <QMutex>
#include <QObject>

class WaveformFeed : public QObject
{
    Q_OBJECT

public:
    explicit WaveformFeed(QObject *parent = nullptr);

    // While not collecting, samples are dropped and what was held is gone.
    void setCollecting(bool collecting);
    bool isCollecting() const;
    // Everything collected since the last take.
    QByteArray take();

    // At most this much is held between two takes (a display that stopped
    // taking cannot grow it).
    static constexpr int maxHeld = 48000;

public slots:
    // Any thread.
    void append(const QByteArray &samples);

private:
    mutable QMutex mutex; // guards both below
    QByteArray held;
    bool collecting = false;
};
