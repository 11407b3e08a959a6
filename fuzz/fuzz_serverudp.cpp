// The command server's datagram handling: running command servers (one per
// listening mode) on free ports get datagrams of any shape from a door phone
// on 127.0.0.1, while idle and while a command waits for its answer. What they
// acknowledge, report and take as the answer must follow the exchange rules;
// commands that fail at once ("?" as the host) mark where the thread has got
// to, and a well-formed answer or registration ends every exchange.
#include "commandchannel.h"
#include "commands.h"
#include "fuzzinput.h"
#include "loopbackpeer.h"
#include "packet.h"
#include "privatenetwork.h"
#include "serverudp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QThread>

#include <functional>

namespace {

constexpr int WaitMs = 20000;
constexpr quint16 SoundPort = 5758;
constexpr int ListenedId = 0x0102; // the ID that the ID mode listens for
constexpr int MaxDatagrams = 6;

struct Outcome
{
    qint32 error = 0;
    QByteArray datagram;
};

} // namespace

// Plays the window's side of one command server: a typed command channel and
// the registrations queued to this thread, as the window gets them.
class Window
{
public:
    Window(const QHostAddress &filter, int idFilter)
        : idFilter(idFilter)
    {
        server = new ServerUDP(0, SoundPort, filter, 0, idFilter, nullptr);
        server->setObjectName(QStringLiteral("ServerUDP"));
        QObject::connect(
                server, &ServerUDP::authorization, &context,
                [this](const QString &host, const quint16 &port, const quint8 &version,
                       const QByteArray &datagram, const QDateTime &) {
                    FUZZ_CHECK(host == QLatin1String("127.0.0.1") && version == 1 && port != 0);
                    registrations.append(datagram);
                },
                Qt::QueuedConnection);
        channel = new CommandChannel(server);
        server->startAndWait();
        commandPort = server->boundPort();
        FUZZ_CHECK(commandPort != 0);
    }

    void command(const QString &host, quint16 port, const QByteArray &request, quint8 answerType)
    {
        channel->execute(
                host, port, request, nullptr,
                [this](qint32 error, const QByteArray &answer) {
                    outcomes.append({error, answer});
                },
                answerType);
    }

    void setRestart(bool value) { channel->setRestart(value); }

    bool waitOutcome(Outcome *outcome, const std::function<void()> &whileWaiting = {})
    {
        QElapsedTimer timer;
        timer.start();
        while (outcomes.isEmpty() && timer.elapsed() < WaitMs) {
            QCoreApplication::processEvents();
            if (whileWaiting)
                whileWaiting();
            else
                QThread::usleep(100);
        }
        if (outcomes.isEmpty())
            return false;
        *outcome = outcomes.takeFirst();
        return true;
    }

    // Everything queued to the thread before it has run: a command that fails
    // at once, which ends with an idle reception pass.
    void barrier()
    {
        command(QStringLiteral("?"), 1, QByteArray(Protocol::RequestHeaderSize, '\0'), 4);
        Outcome outcome;
        FUZZ_CHECK(waitOutcome(&outcome));
        FUZZ_CHECK(outcome.error == Protocol::CommandBadDestination);
    }

    bool passesIdleFilter(const QByteArray &datagram) const
    {
        return idFilter < 0 || Protocol::readU16(datagram, 7) == idFilter;
    }

    ServerUDP *server = nullptr;
    CommandChannel *channel = nullptr;
    QObject context; // the window's thread, where the registrations arrive
    quint16 commandPort = 0;
    int idFilter;
    QList<Outcome> outcomes;
    QList<QByteArray> registrations;
};

namespace {

QList<Window *> windows;
LoopbackPeer *peer = nullptr;
quint32 markerCounter = 0;
QList<QByteArray> heldBack; // read by the peer while it watched for retransmissions

bool isAcceptedRegistration(const QByteArray &datagram, bool restart)
{
    return !restart && Protocol::isRegistration(datagram);
}

// A registration that every listening mode accepts, carrying a fresh value.
QByteArray markerRegistration()
{
    Protocol::PacketHeader header;
    header.type = Protocol::Registration;
    header.sequence = ++markerCounter;
    header.deviceId = ListenedId;
    QByteArray registration = header.toBytes();
    registration.append(Protocol::RegistrationMinSize - Protocol::HeaderSize, '\0');
    return registration;
}

// What the peer gets back: acknowledgements of accepted registrations.
void checkAcknowledgements(const QList<QByteArray> &registrations)
{
    for (const QByteArray &registration : registrations) {
        QByteArray ack;
        if (!heldBack.isEmpty())
            ack = heldBack.takeFirst();
        else
            FUZZ_CHECK(peer->next(WaitMs, &ack));
        FUZZ_CHECK(ack == Protocol::buildRegistrationAck(registration, SoundPort));
    }
    FUZZ_CHECK(heldBack.isEmpty());
}

void runIdle(Window *window, bool restart, const QList<QByteArray> &datagrams)
{
    window->setRestart(restart);
    window->barrier();
    QList<QByteArray> expected;
    for (const QByteArray &datagram : datagrams) {
        peer->send(datagram, window->commandPort);
        if (datagram.size() >= Protocol::HeaderSize && window->passesIdleFilter(datagram)
            && isAcceptedRegistration(datagram, restart))
            expected.append(datagram);
    }
    window->barrier();
    window->setRestart(false);
    window->barrier();
    const QByteArray marker = markerRegistration();
    peer->send(marker, window->commandPort);
    expected.append(marker);

    QElapsedTimer timer;
    timer.start();
    while (!window->registrations.contains(marker) && timer.elapsed() < WaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    FUZZ_CHECK(window->registrations == expected);
    checkAcknowledgements(expected);
}

void runCommand(Window *window, bool restart, bool patchHeader, const QByteArray &request,
                quint8 answerType, QList<QByteArray> datagrams)
{
    window->setRestart(restart);
    window->command(QStringLiteral("127.0.0.1"), peer->port(), request, answerType);
    Outcome outcome;
    if (request.size() < Protocol::HeaderSize) {
        FUZZ_CHECK(window->waitOutcome(&outcome));
        FUZZ_CHECK(outcome.error == Protocol::CommandTooShort && outcome.datagram.isEmpty());
        window->barrier();
        return;
    }

    QByteArray sent;
    FUZZ_CHECK(peer->next(WaitMs, &sent));
    QByteArray stamped = request;
    Protocol::stampSequence(stamped, Protocol::readU32(sent, 3));
    FUZZ_CHECK(sent == stamped);

    // The exchange rules applied to what is sent, in order.
    bool answered = false;
    Outcome expected;
    QList<QByteArray> registrations;
    for (QByteArray &datagram : datagrams) {
        if (patchHeader && datagram.size() >= Protocol::HeaderSize) {
            datagram[0] = sent.at(0);
            datagram.replace(2, Protocol::HeaderSize - 2, sent.mid(2, Protocol::HeaderSize - 2));
        }
        peer->send(datagram, window->commandPort);
        if (datagram.size() < Protocol::HeaderSize)
            continue;
        if (!answered && Protocol::answerMatches(datagram, sent, answerType)) {
            const quint8 command = quint8(datagram.at(2));
            if (command == Protocol::CommandWriteSettings || command == Protocol::CommandChangeMac)
                restart = true;
            if (quint8(datagram.at(1)) == Protocol::Answer
                && datagram.size() > Protocol::ResultCodeOffset
                && quint8(datagram.at(Protocol::ResultCodeOffset)) == Protocol::ResultBusy)
                continue;
            answered = true;
            expected = {Protocol::CommandOk, datagram};
        } else if (isAcceptedRegistration(datagram, restart)
                   && (answered ? window->passesIdleFilter(datagram) : true)) {
            registrations.append(datagram);
        }
    }

    // The answer that ends the exchange, repeated for every retransmission
    // in case the thread was held up beyond a time-out.
    auto answerFor = [answerType](const QByteArray &transmission) {
        QByteArray answer = Protocol::buildAnswer(transmission, 0, QByteArrayLiteral("marker"));
        answer[1] = char(answerType);
        return answer;
    };
    const QByteArray final = answerFor(sent);
    peer->send(final, window->commandPort);
    if (!answered)
        expected = {Protocol::CommandOk, final};
    bool retransmitted = false;
    FUZZ_CHECK(window->waitOutcome(&outcome, [&] {
        QByteArray later;
        if (!peer->next(0, &later))
            return;
        if (later.size() >= Protocol::HeaderSize && quint8(later.at(1)) == Protocol::Request) {
            retransmitted = true;
            peer->send(answerFor(later), window->commandPort);
        } else {
            heldBack.append(later);
        }
    }));
    window->barrier();
    if (retransmitted) {
        // Held up past a time-out: the order of the exchange is lost.
        FUZZ_CHECK(outcome.error == Protocol::CommandOk);
    } else {
        FUZZ_CHECK(outcome.error == expected.error && outcome.datagram == expected.datagram);
        FUZZ_CHECK(window->registrations == registrations);
        checkAcknowledgements(registrations);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    PrivateNetwork::enter();
    static QCoreApplication app(*argc, *argv);
    peer = new LoopbackPeer;
    const QHostAddress any(QHostAddress::AnyIPv4);
    windows = {new Window(any, -1), new Window(QHostAddress(QHostAddress::LocalHost), -1),
               new Window(any, ListenedId)};
    for (Window *window : qAsConst(windows))
        window->barrier();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 mode = input.takeU8();
    Window *window = windows.at((mode & 0x03) % windows.size());
    const bool commandRunning = mode & 0x04;
    const bool patchHeader = mode & 0x08;
    const bool restart = mode & 0x10;
    const quint8 answerType = (mode & 0x20) ? input.takeU8() : quint8(Protocol::Answer);
    const QByteArray request = commandRunning ? input.takeDatagram() : QByteArray();
    QList<QByteArray> datagrams;
    while (!input.atEnd() && datagrams.size() < MaxDatagrams)
        datagrams.append(input.takeDatagram());

    peer->drain();
    heldBack.clear();
    window->registrations.clear();
    if (commandRunning)
        runCommand(window, restart, patchHeader, request, answerType, datagrams);
    else
        runIdle(window, restart, datagrams);
    window->registrations.clear();
    return 0;
}
