// PLACEHOLDER: to be replaced by the real implementation.
#include "samplereceiver.h"

SampleReceiver::SampleReceiver(const quint16 &localSndPort, const QString &fileName,
                               const int &rateIndex, QObject *parent)
    : QThread(parent)
    , localSndPort(localSndPort)
    , fileName(fileName)
    , wavSource(quint32(rateIndex))
    , rateIndex(quint32(rateIndex))
{
}

void SampleReceiver::onSetParams(const QString &, const quint16 &, const uint &, const quint16 &, const quint8 &) {}
void SampleReceiver::requestTerminate() { terminateRequested = true; }
void SampleReceiver::onDataFillPacket(CommandAudioPacket &) {}
void SampleReceiver::onFileFillPacket(CommandAudioPacket &) {}
void SampleReceiver::run() {}
