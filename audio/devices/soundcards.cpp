/*
 * Runs the sound cards in a separate thread by posting each request to an object that lives there.
 * open() and close() wait for their work to finish, while follow() and the volume calls are only
 * queued; the thread handles them in the order posted. open() makes the streams, follow() starts
 * or stops them, and close() stops and frees them. The card pointers are atomic because the
 * owner's thread reads them too.
 */
#include "soundcards.h"

#include "audiostream.h"
#include "devicebuffers.h"
#include "deviceformat.h"
#include "threadpriority.h"

#include <QMutexLocker>

SoundCards::SoundCards(AudioStream *fromUnit, AudioStream *toUnit, QObject *parent)
    : QObject(parent)
    , fromUnit(fromUnit)
    , toUnit(toUnit)
    , context(new QObject)
{
    thread.setObjectName(QStringLiteral("SoundCards"));
    // `context` was made without a parent because Qt does not move an object with a parent to
    // another thread.
    context->moveToThread(&thread);
    thread.start();
    // The cards' own deadlines matter as the link's do. Not waited for: the
    // desktop's service may take its time to answer.
    QMetaObject::invokeMethod(context, [this] {
        // The answer is fetched before the lock is taken, so priorityText() is not held up by a
        // slow service.
        const QString got = raiseThreadPriority();
        QMutexLocker locker(&priorityLock);
        priority = got;
    });
}

SoundCards::~SoundCards()
{
    // Comes first because the cards are freed in their own thread, which needs its event loop
    // still running.
    close();
    thread.quit();
    thread.wait();
    // Deleted only after wait(): the thread has ended, so no posted call can still be using it.
    delete context;
}

QString SoundCards::priorityText() const
{
    QMutexLocker locker(&priorityLock);
    return priority;
}

void SoundCards::open(const AudioDevice &output, const AudioDevice &input, bool withInput,
                      quint32 rateIndex)
{
    // The blocking connection would deadlock if this were called from the card thread itself.
    QMetaObject::invokeMethod(
            context,
            [=] {
                stopCards();
                this->rateIndex = rateIndex;
                const QAudioFormat format = audioFormat(rateIndex);
                auto *out = new AudioSink(output, format);
                out->setObjectName(QStringLiteral("audioOutput"));
                prepareOutput(out, rateIndex);
                // A plain member is enough for the volume: the owner is blocked until this block
                // has finished and reads it afterwards.
                outputVolumeAtOpen = out->volume();
                audioOutput = out;
                // Reset each time, so an opening without input does not report the volume of an
                // earlier one.
                inputVolumeAtOpen = -1;
                if (withInput) {
                    auto *in = new AudioSource(input, format);
                    in->setObjectName(QStringLiteral("audioInput"));
                    prepareInput(in, rateIndex);
                    inputVolumeAtOpen = in->volume();
                    audioInput = in;
                }
            },
            Qt::BlockingQueuedConnection);
}

void SoundCards::close()
{
    // Without a running event loop the blocking call below would wait forever.
    if (!thread.isRunning())
        return;
    QMetaObject::invokeMethod(
            context,
            [this] {
                stopCards();
                // exchange() clears the pointer before the card is deleted, so input() returns
                // null from then on.
                delete audioInput.exchange(nullptr);
                delete audioOutput.exchange(nullptr);
                QMutexLocker locker(&handoff);
            },
            Qt::BlockingQueuedConnection);
    // Everything the card thread did before is seen here from now on (the
    // blocking call orders it too, but out of sight of a race detector).
    QMutexLocker locker(&handoff);
}

void SoundCards::follow(bool flowing)
{
    QMetaObject::invokeMethod(context, [this, flowing] {
        if (flowing)
            startCards();
        else
            stopCards();
    });
}

void SoundCards::setOutputVolume(qreal volume)
{
    QMetaObject::invokeMethod(context, [this, volume] {
        // The card is looked up when the call runs, not when it is posted, so a volume change that
        // arrives after close() does nothing.
        if (AudioSink *out = audioOutput.load())
            out->setVolume(volume);
    });
}

void SoundCards::setInputVolume(qreal volume)
{
    QMetaObject::invokeMethod(context, [this, volume] {
        if (AudioSource *in = audioInput.load())
            in->setVolume(volume);
    });
}

void SoundCards::startCards()
{
    AudioSink *out = audioOutput.load();
    if (!out || running)
        return;
    running = true;
    AudioDevices::startSink(out, fromUnit);
    QString note = outputBufferNote(out, rateIndex);
    if (AudioSource *in = audioInput.load()) {
        // Both calls come before the input starts, so the first captured block lands in an empty
        // buffer cut for this rate.
        toUnit->clearFrames();
        toUnit->setRateIndex(rateIndex);
        in->start(toUnit);
        const QString inputNote = inputBufferNote(in, rateIndex);
        if (!inputNote.isEmpty())
            note += (note.isEmpty() ? QString() : QStringLiteral(" ")) + inputNote;
    }
    emit buffersGranted(note);
}

void SoundCards::stopCards()
{
    if (!running)
        return;
    running = false;
    // No call: nothing runs. What the output still held is of the past.
    if (AudioSink *out = audioOutput.load())
        out->stop();
    // Follows the output's stop, since a running output would still be reading from the stream.
    fromUnit->restartPlayout();
    if (AudioSource *in = audioInput.load()) {
        // Stopped before the stream is cleared; otherwise a last captured block could land in it
        // afterwards and be left for the next start.
        in->stop();
        toUnit->clearFrames();
    }
}
