/*
 * Supplies both ends of a command exchange on the local machine. CommandServerFixture owns a
 * server thread and the channel on top of it, and its run() turns the channel's callback into a
 * blocking call by spinning a local event loop. RawDoorPhone plays the unit: it sorts arriving
 * datagrams into acknowledgements and requests, and sends back whatever its responder returns. Its
 * socket is served by the event loop of its thread, so it answers while run() waits there.
 */
#include "commandserverfixture.h"

#include "commands.h"
#include "packet.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstring>

namespace TestSupport {

QStringList simRegisteringTo(quint16 serverPort, const QStringList &extra)
{
    return QStringList {
                   QStringLiteral("--server"),   QStringLiteral("127.0.0.1:%1").arg(serverPort),
                   QStringLiteral("--interval"), QStringLiteral("200"),
                   QStringLiteral("--audio"),    QStringLiteral("off")}
    + extra;
}

CommandServerFixture::CommandServerFixture(quint16 port, quint16 soundPort,
                                           const RetransmissionSchedule &schedule)
    : commandServer(
            new ServerUDP(port, soundPort, QHostAddress(QHostAddress::AnyIPv4), 0, -1, nullptr))
{
    // The schedule is set before the thread starts, and the channel is built only on a started
    // server.
    commandServer->setSchedule(schedule);
    commandServer->startAndWait();
    commandChannel = std::make_unique<CommandChannel>(commandServer.get());
}

CommandServerFixture::~CommandServerFixture()
{
    // The channel holds a plain pointer to the server, so it goes first; the thread must then have
    // ended before the server object is deleted.
    commandChannel.reset();
    commandServer->stop();
    commandServer->wait();
}

CommandServerFixture::Outcome CommandServerFixture::run(const QString &host, quint16 port,
                                                        const QByteArray &request, int timeoutMs)
{
    Outcome outcome;
    QEventLoop loop;
    // The callback writes to locals by reference. The context object is declared after them and so
    // destroyed before them.
    QObject context;
    commandChannel->execute(host, port, request, &context,
                            [&](qint32 error, const QByteArray &answer) {
                                outcome.arrived = true;
                                outcome.error = error;
                                outcome.answer = answer;
                                loop.quit();
                            });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The callback may already have run inside execute(). A quit() before exec() has no effect, so
    // entering the loop then would wait out the whole timeout.
    if (!outcome.arrived)
        loop.exec();
    return outcome;
}

RawDoorPhone::RawDoorPhone(QObject *parent)
    : QObject(parent)
{
    socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
    connect(&socket, &QUdpSocket::readyRead, this, &RawDoorPhone::readPending);
}

void RawDoorPhone::readPending()
{
    while (socket.hasPendingDatagrams()) {
        // pendingDatagramSize() gives -1 when nothing is waiting, hence the lower bound of 0.
        QByteArray datagram(int(qMax<qint64>(0, socket.pendingDatagramSize())), '\0');
        QHostAddress from;
        quint16 fromPort = 0;
        socket.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
        // The size is checked first, so a datagram too short to have a type byte counts as a
        // request. Acknowledgements neither emit the signal nor reach the responder.
        if (datagram.size() >= Protocol::HeaderSize
            && quint8(datagram.at(1)) == Protocol::RegistrationAck) {
            acks.append(datagram);
            continue;
        }
        received.append(datagram);
        // Emitted before the responder runs, so a directly connected slot sees the request before
        // any answer is sent.
        emit requestReceived(datagram);
        if (!respond)
            continue;
        const QList<QByteArray> answers = respond(datagram);
        for (const QByteArray &answer : answers)
            socket.writeDatagram(answer, from, fromPort);
    }
}

void RawDoorPhone::registerWith(quint16 serverPort, quint16 deviceId, quint8 hardwareType)
{
    Protocol::PacketHeader header;
    header.type = Protocol::Registration;
    // The first registration carries sequence 0, and each later one is a step higher.
    header.sequence = registrationSequence++;
    header.deviceId = deviceId;
    header.pin = Protocol::pinFromText(QStringLiteral("1234"));
    // Filled with zeros, so whatever neither the header nor the three bytes below set is sent as
    // 0.
    QByteArray packet(Protocol::RegistrationMinSize, '\0');
    header.writeTo(packet.data());
    packet[13] = char(hardwareType);
    packet[14] = 2;
    packet[15] = 5;
    socket.writeDatagram(packet, QHostAddress(QHostAddress::LocalHost), serverPort);
}

QByteArray RawDoorPhone::answerTo(const QByteArray &request, quint8 result,
                                  const QByteArray &payload)
{
    return Protocol::buildAnswer(request, result, payload);
}

} // namespace TestSupport
