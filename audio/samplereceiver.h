#pragma once

// The audio thread: owns the socket of the local sound port, sends one packet
// every 20 ms to the registered door phone (from the input stream or a WAV
// file) and hands the door phone's decoded sound to the window. It sleeps
// until the next packet is due, a datagram arrives or a caller wakes it.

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
    ~SampleReceiver() override;

    // Packets sent (the next packet's counter), accepted from the unit, and
    // datagrams dropped for their sender, ID, PIN or size.
    quint32 sentPackets() const { return packetCounter.load(); }
    quint64 receivedPackets() const { return accepted.load(); }
    quint64 ignoredDatagrams() const { return ignored.load(); }
    // The scheduling the thread got for itself ("SCHED_FIFO 80", "default"),
    // empty until it runs.
    QString priorityText() const;

    // At most this many owed packets leave within catchUpSpacingMs after a
    // stall; a backlog beyond maxBacklog packets is given up.
    static constexpr int catchUpBurst = 3;
    static constexpr int catchUpSpacingMs = 5;
    static constexpr int maxBacklog = 25;
    // Datagrams read per round at most, so a flood cannot hold up a deadline.
    static constexpr int maxDatagramsPerRound = 256;
    // The link carries sound while the unit's packets arrive at most this far apart.
    static constexpr int soundIdleMs = 2000;
    // The send schedule follows the input's blocks (onInputWritten): a
    // packet leaves this long after the block it carries came, the schedule
    // moving at most alignStepUs per packet (the cadence stays within it),
    // judged by the closest of the last alignWindow blocks.
    static constexpr int alignMarginUs = 2000;
    static constexpr int alignStepUs = 500;
    static constexpr int alignWindow = 16;

public slots:
    void onSetParams(const QString &DevAddr, const quint16 &DevNumber, const uint &DevPassword,
                     const quint16 &DevSndPort, const quint8 &codec);
    void requestTerminate();
    void onDataFillPacket(CommandAudioPacket &packet);
    void onFileFillPacket(CommandAudioPacket &packet);
    // A block of the input's sound came at this time (monotonic clock); any
    // thread (AudioStream::written, direct).
    void onInputWritten(const qint64 &monotonicNs);

signals:
    void fillPacket(CommandAudioPacket &packet);
    void readData(char *data, qint64 maxlen);
    void writeData(QByteArray value);
    void processAudioPacket(const QByteArray &data);
    // The same samples with the packet's counter, for a playout that orders
    // them (AudioStream::onAudioPacket; the stream is thread-safe, so a
    // direct connection spares the trip through the GUI thread).
    void audioPacket(const quint32 &sequence, const QByteArray &data);
    // True when the unit's sound starts arriving, false after soundIdleMs
    // without it and when the thread ends.
    void soundFlowing(const bool &flowing);
    // Once the thread runs: the scheduling it got (priorityText()).
    void scheduled(const QString &priority);
    // The WAV file could not be loaded when the thread started (the reader's
    // message); the packets then carry silence.
    void wavRefused(const QString &error);

protected:
    void run() override;

private:
    void wake();

    mutable QMutex paramsLock; // guards the door phone's parameters below
    QHostAddress devAddr;
    quint16 devNumber = 0;
    quint32 devPassword = 0;
    quint16 devSndPort = 0;
    quint8 codec = 0;
    QString priority;

    quint16 localSndPort;
    QString fileName;
    std::atomic<quint32> packetCounter {0};
    std::atomic<quint64> accepted {0};
    std::atomic<quint64> ignored {0};
    std::atomic<bool> terminateRequested {false};
    std::atomic<qint64> inputWrittenNs {0};
    WavSource wavSource;
    quint32 rateIndex;
    int wakeFd = -1; // eventfd: parameters changed or the end was asked for
};
