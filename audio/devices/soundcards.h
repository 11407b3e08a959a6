#pragma once

// The sound cards of the audio link in a thread of their own, with its own
// event loop: the output pulls the unit's sound from its stream and the
// input pushes the captured sound into the other one from there, so nothing
// the GUI thread does (a slow paint, a modal box, a long batch of events)
// can hold up the sound. The calls below come from the owner's thread;
// open() and close() return once the card thread has done them.

#include "audiodevices.h"
#include "audiostream.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

class SoundCards : public QObject
{
    Q_OBJECT

public:
    // fromUnit feeds the output, toUnit takes the input; both must outlive
    // this object.
    SoundCards(AudioStream *fromUnit, AudioStream *toUnit, QObject *parent = nullptr);
    // Closes the cards and ends the thread.
    ~SoundCards() override;

    // Makes the output on `output` and, when withInput, the input on `input`,
    // in the link's format of this rate; they do not run yet.
    void open(const AudioDevice &output, const AudioDevice &input, bool withInput,
              quint32 rateIndex);
    // Stops and frees both cards.
    void close();
    // Runs the cards while the unit's sound flows, stops them otherwise.
    void follow(bool flowing);
    void setOutputVolume(qreal volume);
    void setInputVolume(qreal volume);

    // The devices' volumes when they were made (0..1); -1 without the device.
    qreal initialOutputVolume() const { return outputVolumeAtOpen; }
    qreal initialInputVolume() const { return inputVolumeAtOpen; }
    // The cards, which live in the card thread; null when none is open.
    AudioSink *output() const { return audioOutput.load(); }
    AudioSource *input() const { return audioInput.load(); }
    QThread *cardThread() { return &thread; }
    // The scheduling the card thread got ("SCHED_FIFO 80", "default"); empty
    // until it has asked.
    QString priorityText() const;

signals:
    // After the cards started: empty when the sound server granted the
    // buffers asked for, else what it chose instead. Emitted in the card thread.
    void buffersGranted(const QString &note);

private:
    void startCards();
    void stopCards();

    AudioStream *fromUnit;
    AudioStream *toUnit;
    QThread thread;
    QObject *context; // lives in the card thread; the cards' calls run through it
    std::atomic<AudioSink *> audioOutput {nullptr};
    std::atomic<AudioSource *> audioInput {nullptr};
    quint32 rateIndex = 0; // card thread
    bool running = false; // card thread
    qreal outputVolumeAtOpen = -1;
    qreal inputVolumeAtOpen = -1;
    QMutex handoff; // taken by the card thread as it closes, then by close()
    mutable QMutex priorityLock; // guards priority
    QString priority; // written once in the card thread
};
