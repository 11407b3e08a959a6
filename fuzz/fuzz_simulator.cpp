// The simulator's datagram handling: a fresh simulated door phone per input
// (options taken from the input) gets datagrams of any shape on its command
// and sound ports from a configurator on 127.0.0.1 and runs what they ask,
// deferred steps (settings adoption, restarts) included. What it sends back
// must be packets of the protocol's shapes. Runs in a private network, as
// settings writes may move the simulator to any port of 127.0.0.0/8.
#include "commands.h"
#include "doorphone.h"
#include "fuzzinput.h"
#include "loopbackpeer.h"
#include "packet.h"
#include "privatenetwork.h"
#include "simoptions.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int MaxDatagrams = 8;
constexpr int EventRounds = 4;

LoopbackPeer *configurator = nullptr;
quint16 commandPort = 0;
quint16 soundPort = 0;

SimOptions optionsFrom(FuzzInput &input)
{
    const quint8 identity = input.takeU8();
    const quint8 behaviour = input.takeU8();
    SimOptions options;
    options.serverPort = configurator->port();
    options.commandPort = commandPort;
    options.soundPort = soundPort;
    options.hardwareType = quint8(1 + identity % 7);
    options.codec = (identity >> 3) & 0x03;
    options.rate = QList<int> {8000, 24000, 48000}.at(((identity >> 5) & 0x03) % 3);
    options.echo = behaviour & 0x01;
    options.answerEarlier = behaviour & 0x02;
    options.dropCount = (behaviour >> 2) & 0x01;
    options.reregister = !(behaviour & 0x08);
    options.restartDelayMs = 0;
    const int sources = (behaviour >> 4) & 0x03;
    options.audio = sources == 0 ? SimOptions::AudioSource::Off
            : sources == 1       ? SimOptions::AudioSource::Silence
                                 : SimOptions::AudioSource::Tone;
    options.toneHz = 440;
    if (behaviour & 0x40)
        options.answerSize = input.takeU8();
    if (behaviour & 0x80)
        options.answerResult = input.takeU8();
    return options;
}

void runEvents()
{
    for (int round = 0; round < EventRounds; ++round)
        QCoreApplication::processEvents();
}

// Everything the simulator sends has the shape of a packet of its port.
void checkReplies(const SimOptions &options)
{
    QByteArray datagram;
    while (configurator->next(0, &datagram)) {
        // Only an answer size given on the command line cuts a packet short.
        if (datagram.size() < Protocol::HeaderSize) {
            FUZZ_CHECK(options.answerSize >= 0 && datagram.size() == options.answerSize);
            continue;
        }
        FUZZ_CHECK(quint8(datagram.at(0)) == Protocol::ProtocolVersion
                   || quint8(datagram.at(1)) == Protocol::Answer);
        switch (quint8(datagram.at(1))) {
        case Protocol::Registration:
            FUZZ_CHECK(Protocol::isRegistration(datagram));
            break;
        case Protocol::Answer:
            FUZZ_CHECK(datagram.size()
                       == (options.answerSize >= 0 ? options.answerSize : datagram.size()));
            if (options.answerSize < 0)
                FUZZ_CHECK(datagram.size() >= Protocol::AnswerHeaderSize);
            break;
        case Protocol::Audio:
            // Echoed packets keep the size they came with.
            if (!options.echo)
                FUZZ_CHECK(datagram.size() == 13 + 160 * (options.rate / 8000));
            break;
        default:
            FUZZ_CHECK(false);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    PrivateNetwork::enter();
    // The simulator traces every datagram on standard output.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    static QCoreApplication app(*argc, *argv);
    configurator = new LoopbackPeer;
    commandPort = LoopbackPeer::freePort();
    soundPort = LoopbackPeer::freePort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const SimOptions options = optionsFrom(input);
    configurator->drain();
    {
        DoorPhone phone(options);
        QString error;
        FUZZ_CHECK(phone.start(&error));
        for (int i = 0; i < MaxDatagrams && !input.atEnd(); ++i) {
            const quint8 target = input.takeU8();
            const QByteArray datagram = input.takeDatagram();
            configurator->send(datagram, (target & 0x01) ? soundPort : commandPort);
            runEvents();
        }
        runEvents();
        checkReplies(options);
    }
    // Sockets replaced by a settings write go with their deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
