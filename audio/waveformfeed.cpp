/*
 * Hands sample bytes from the appending thread to the taking one through one mutex-guarded buffer.
 */
#include "waveformfeed.h"

#include <QMutexLocker>

WaveformFeed::WaveformFeed(QObject *parent)
    : QObject(parent)
{ }

void WaveformFeed::setCollecting(bool collecting)
{
    QMutexLocker locker(&mutex);
    this->collecting = collecting;
    if (!collecting)
        held.clear();
}

bool WaveformFeed::isCollecting() const
{
    QMutexLocker locker(&mutex);
    return collecting;
}

QByteArray WaveformFeed::take()
{
    QMutexLocker locker(&mutex);
    QByteArray samples;
    // Leaves the buffer empty without copying samples under the lock.
    samples.swap(held);
    return samples;
}

void WaveformFeed::append(const QByteArray &samples)
{
    QMutexLocker locker(&mutex);
    if (!collecting)
        return;
    held.append(samples);
    // The oldest bytes go first: 47000 held plus 2000 new drops the first 1000.
    if (held.size() > maxHeld)
        held.remove(0, held.size() - maxHeld);
}
