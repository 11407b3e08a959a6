// The audio packet path: datagrams of any shape from 127.0.0.1 reach a
// running audio thread (one per rate), which must decode exactly those from
// its door phone (address, ID and PIN) and never read past a datagram, while
// its sending runs towards the same peer. A marker packet after each input
// shows that the thread has taken everything before it.
#include "fuzzinput.h"
#include "g711.h"
#include "loopbackpeer.h"
#include "packet.h"
#include "privatenetwork.h"
#include "samplereceiver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cstring>

namespace {

constexpr int RateCount = 3;
constexpr int MaxDatagrams = 4;
constexpr int MarkerTimeoutMs = 20000;

struct Receiver
{
    SampleReceiver *thread = nullptr;
    quint16 port = 0;
    QMutex lock;
    QList<QByteArray> decoded; // what processAudioPacket delivered
};

Receiver receivers[RateCount];
LoopbackPeer *peer = nullptr;
quint64 markerCounter = 0;

QByteArray header(quint16 id, quint32 pin)
{
    Protocol::PacketHeader h;
    h.type = Protocol::Audio;
    h.deviceId = id;
    h.pin = pin;
    return h.toBytes();
}

bool waitFor(Receiver &receiver, const QByteArray &marker, QList<QByteArray> *decoded)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < MarkerTimeoutMs) {
        {
            QMutexLocker locker(&receiver.lock);
            if (!receiver.decoded.isEmpty() && receiver.decoded.last() == marker) {
                *decoded = receiver.decoded;
                decoded->removeLast();
                receiver.decoded.clear();
                return true;
            }
        }
        peer->drain();
        QThread::usleep(200);
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    PrivateNetwork::enter();
    static QCoreApplication app(*argc, *argv);
    peer = new LoopbackPeer;
    for (int rate = 0; rate < RateCount; ++rate) {
        Receiver &receiver = receivers[rate];
        receiver.port = LoopbackPeer::freePort();
        receiver.thread = new SampleReceiver(receiver.port, QString(), rate, nullptr);
        QObject::connect(
                receiver.thread, &SampleReceiver::processAudioPacket, receiver.thread,
                [&receiver](const QByteArray &samples) {
                    QMutexLocker locker(&receiver.lock);
                    receiver.decoded.append(samples);
                },
                Qt::DirectConnection);
        // The input stream's part: one frame of a ramp into each packet.
        QObject::connect(
                receiver.thread, &SampleReceiver::readData, receiver.thread,
                [](char *data, qint64 maxlen) {
                    for (qint64 i = 0; i < maxlen; ++i)
                        data[i] = char(i);
                },
                Qt::DirectConnection);
        receiver.thread->start();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 mode = input.takeU8();
    const int rate = (mode & 0x03) % RateCount;
    Receiver &receiver = receivers[rate];
    const quint8 codec = (mode >> 2) & 0x03;
    const bool sending = mode & 0x10;
    const quint16 id = input.takeU16();
    const quint32 pin = input.takeU32();
    QList<QByteArray> datagrams;
    while (!input.atEnd() && datagrams.size() < MaxDatagrams)
        datagrams.append(input.takeDatagram());

    // The door phone's parameters, as a registration sets them; a sound port
    // other than 0 starts the sending at once.
    receiver.thread->onSetParams(QStringLiteral("127.0.0.1"), id, pin, sending ? peer->port() : 0,
                                 codec);

    QList<QByteArray> expected;
    const int n = int(samplesPerPacket(quint32(rate)));
    for (const QByteArray &datagram : qAsConst(datagrams)) {
        peer->send(datagram, receiver.port);
        const bool ours = datagram.size() >= Protocol::HeaderSize
                && Protocol::readU16(datagram, 7) == id && Protocol::readU32(datagram, 9) == pin;
        const int payload = qMin(n, datagram.size() - Protocol::HeaderSize);
        if (ours && payload > 0)
            expected.append(
                    decodePayload(codec, datagram.constData() + Protocol::HeaderSize, payload));
    }

    QByteArray marker = header(id, pin);
    const quint64 count = ++markerCounter;
    marker.append(reinterpret_cast<const char *>(&count), sizeof count);
    peer->send(marker, receiver.port);
    const QByteArray decodedMarker =
            decodePayload(codec, marker.constData() + Protocol::HeaderSize, sizeof count);

    QList<QByteArray> decoded;
    FUZZ_CHECK(waitFor(receiver, decodedMarker, &decoded));
    FUZZ_CHECK(decoded == expected);
    return 0;
}
