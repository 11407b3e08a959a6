#pragma once

// The audio thread: owns the socket of the local sound port, sends one packet
// every 20 ms on average to the registered door phone (from the input stream
// or a WAV file) and hands the door phone's decoded sound to the window.

#include "audiopacket.h"
#include "wavsource.h"

#include <QHostAddress>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class SampleReceiver : public QThread
{
    Q_OBJECT

public:
    SampleReceiver(const quint16 &localSndPort, const QString &fileName, const int &rateIndex,
                   QObject *parent);

    quint32 sentPackets() const { return packetCounter.load(); }

public slots:
    void onSetParams(const QString &DevAddr, const quint16 &DevNumber, const uint &DevPassword,
                     const quint16 &DevSndPort, const quint8 &codec);
    void requestTerminate();
    void onDataFillPacket(CommandAudioPacket &packet);
    void onFileFillPacket(CommandAudioPacket &packet);

signals:
    void fillPacket(CommandAudioPacket &packet);
    void readData(char *data, qint64 maxlen);
    void writeData(QByteArray value);
    void processAudioPacket(const QByteArray &data);

protected:
    void run() override;

private:
    QMutex paramsLock; // guards the door phone's parameters below
    QHostAddress devAddr;
    quint16 devNumber = 0;
    quint32 devPassword = 0;
    quint16 devSndPort = 0;
    quint8 codec = 0;

    quint16 localSndPort;
    QString fileName;
    std::atomic<quint32> packetCounter{0};
    std::atomic<bool> terminateRequested{false};
    WavSource wavSource;
    quint32 rateIndex;
};
