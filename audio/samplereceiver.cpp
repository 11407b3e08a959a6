#include "samplereceiver.h"

#include "g711.h"
#include "packet.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QUdpSocket>
#include <QtEndian>

#include <cstring>
#include <memory>

namespace {

constexpr qint64 packetIntervalMs = 20;
constexpr int maxDatagramSize = 65536; // larger than any UDP datagram over IPv4
constexpr char silence = char(128);

// The door phone's parameters as one round of the loop sees them.
struct Peer
{
    QHostAddress address;
    quint16 id = 0;
    quint32 pin = 0;
    quint16 soundPort = 0;
    quint8 codec = 0;
};

} // namespace

SampleReceiver::SampleReceiver(const quint16 &localSndPort, const QString &fileName,
                               const int &rateIndex, QObject *parent)
    : QThread(parent)
    , localSndPort(localSndPort)
    , fileName(fileName)
    , wavSource(quint32(rateIndex))
    , rateIndex(quint32(rateIndex))
{ }

void SampleReceiver::onSetParams(const QString &DevAddr, const quint16 &DevNumber,
                                 const uint &DevPassword, const quint16 &DevSndPort,
                                 const quint8 &codec)
{
    // A text that is no address (the "?" placeholder) leaves a null address:
    // nothing is accepted from it and nothing is sent to it.
    const QHostAddress address(DevAddr);
    QMutexLocker locker(&paramsLock);
    devAddr = address;
    devNumber = DevNumber;
    devPassword = DevPassword;
    devSndPort = DevSndPort;
    this->codec = codec;
}

void SampleReceiver::requestTerminate()
{
    terminateRequested = true;
}

void SampleReceiver::onDataFillPacket(CommandAudioPacket &packet)
{
    const qint64 count = samplesPerPacket(rateIndex);
    std::memset(packet.samples, silence, size_t(count));
    emit readData(packet.samples, count);
}

void SampleReceiver::onFileFillPacket(CommandAudioPacket &packet)
{
    const int count = int(samplesPerPacket(rateIndex));
    const QByteArray chunk = nextChunk(wavSource);
    const int copied = qMin(count, chunk.size());
    std::memcpy(packet.samples, chunk.constData(), size_t(copied));
    std::memset(packet.samples + copied, silence, size_t(count - copied));
    emit writeData(chunk);
}

void SampleReceiver::run()
{
    QMetaObject::Connection fill;
    if (!fileName.isEmpty()) {
        loadWav(wavSource, fileName);
        fill = connect(this, &SampleReceiver::fillPacket, this, &SampleReceiver::onFileFillPacket,
                       Qt::DirectConnection);
    } else {
        fill = connect(this, &SampleReceiver::fillPacket, this, &SampleReceiver::onDataFillPacket,
                       Qt::DirectConnection);
    }

    std::unique_ptr<QUdpSocket> socket(new QUdpSocket);
    socket->bind(QHostAddress::AnyIPv4, localSndPort, QUdpSocket::ReuseAddressHint);

    const int samples = int(samplesPerPacket(rateIndex));
    const int packetSize = int(audioPacketSize(rateIndex));
    CommandAudioPacket packet;
    QByteArray incoming(maxDatagramSize, Qt::Uninitialized);

    const auto snapshot = [this] {
        QMutexLocker locker(&paramsLock);
        Peer peer;
        peer.address = devAddr;
        peer.id = devNumber;
        peer.pin = devPassword;
        peer.soundPort = devSndPort;
        peer.codec = codec;
        return peer;
    };

    // The schedule runs on a monotonic clock, so a step of the wall clock
    // neither stops the sending nor sets off a burst.
    QElapsedTimer clock;
    clock.start();
    bool scheduled = false;
    qint64 startMs = 0;
    qint64 sentCount = 0;

    while (!terminateRequested) {
        // Send step: every packet owed since the schedule began, back to back.
        Peer peer = snapshot();
        if (peer.soundPort == 0) {
            scheduled = false;
        } else {
            qint64 now = clock.elapsed();
            if (!scheduled || now < startMs) {
                scheduled = true;
                startMs = now;
                sentCount = 0;
            }
            now = clock.elapsed();
            const qint64 due = (now - startMs) / packetIntervalMs;
            bool leave = false;
            while (sentCount < due) {
                packet.version = 1;
                packet.type = 0;
                packet.command = 0;
                packet.sequence = qToLittleEndian<quint32>(packetCounter++);
                packet.deviceId = qToLittleEndian<quint16>(peer.id);
                packet.pin = qToLittleEndian<quint32>(peer.pin);
                emit fillPacket(packet);
                encodePayload(peer.codec, packet.samples, samples);
                // An unusable address fails like a refused send: the packet
                // counts as sent.
                if (!peer.address.isNull())
                    socket->writeDatagram(reinterpret_cast<const char *>(&packet), packetSize,
                                          peer.address, peer.soundPort);
                ++sentCount;
                if (terminateRequested) {
                    leave = true;
                    break;
                }
                // A registration may have paused the sending meanwhile.
                peer = snapshot();
                if (peer.soundPort == 0) {
                    scheduled = false;
                    break;
                }
            }
            if (leave)
                break;
        }

        // Receive step: at most one datagram per round.
        if (socket->hasPendingDatagrams()) {
            QHostAddress sender;
            quint16 senderPort = 0;
            const qint64 size =
                    socket->readDatagram(incoming.data(), incoming.size(), &sender, &senderPort);
            Protocol::PacketHeader header;
            // The buffer's first bytes are the datagram's once it has a header.
            if (size >= Protocol::HeaderSize && Protocol::PacketHeader::parse(incoming, &header)) {
                const char *bytes = incoming.constData();
                const quint16 id = header.deviceId;
                const quint32 pin = header.pin;
                quint8 payloadCodec = 0;
                bool accepted = false;
                {
                    QMutexLocker locker(&paramsLock);
                    if (!devAddr.isNull() && sender.isEqual(devAddr) && id == devNumber
                        && pin == devPassword) {
                        accepted = true;
                        devSndPort = senderPort;
                        payloadCodec = codec;
                    }
                }
                // A shorter payload is passed on as it is; nothing beyond the
                // datagram is read.
                const qint64 payload = qMin<qint64>(samples, size - Protocol::HeaderSize);
                if (accepted && payload > 0)
                    emit processAudioPacket(
                            decodePayload(payloadCodec, bytes + Protocol::HeaderSize, payload));
            }
        }

        if (terminateRequested)
            break;
        QThread::msleep(1);
    }

    socket->close();
    socket.reset();
    disconnect(fill);
}
