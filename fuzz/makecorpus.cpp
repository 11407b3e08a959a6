// Writes the seed corpus of every fuzz target from the packet layouts:
//     makecorpus <folder>      (fuzz/corpus in the source tree)
// Each seed is a script in its target's input format (see the fuzz_*.cpp):
// a few option bytes, then datagrams with a 16-bit length in front.
#include "commands.h"
#include "packet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// main sets this from its argument before the first seed is built; write() resolves target folders
// and file names against it.
QDir root;
// Raised by write() after a seed is stored, and printed by main at the end. Two seeds with the
// same target and name would count twice but leave one file.
int written = 0;

// One seed in the making.
struct Seed
{
    // The script so far. The methods below append at its end, so the order of the calls is the
    // order in which the target reads the fields.
    QByteArray bytes;

    // Like the other methods it returns the seed itself, so calls can be chained on a temporary
    // Seed(). A lambda that returns such a chain returns a copy, which outlives the temporary.
    Seed &u8(quint8 value)
    {
        bytes.append(char(value));
        return *this;
    }
    // FuzzInput::takeU16 reads the low byte first, so the bytes appended here must be in that
    // order.
    Seed &u16(quint16 value)
    {
        Protocol::appendU16(bytes, value);
        return *this;
    }
    Seed &u32(quint32 value)
    {
        Protocol::appendU32(bytes, value);
        return *this;
    }
    // The counterpart of FuzzInput::takeDatagram. The cast keeps the low 16 bits of the length, so
    // data must not exceed 65535 bytes. An empty array leaves just the two zero length bytes,
    // which read back as an empty datagram.
    Seed &datagram(const QByteArray &data)
    {
        u16(quint16(data.size()));
        bytes.append(data);
        return *this;
    }
    // Adds no length. It suits fields whose size the reader knows, such as six MAC bytes, and a
    // last field that runs to the end of the file.
    Seed &raw(const QByteArray &data)
    {
        bytes.append(data);
        return *this;
    }
};

// Creates the target's folder when needed and replaces a seed of the same name. A failure ends the
// whole program with code 1, so a corpus with a seed that could not be written does not pass for a
// finished one.
void write(const char *target, const char *name, const Seed &seed)
{
    root.mkpath(QLatin1String(target));
    QFile file(
            root.filePath(QStringLiteral("%1/%2").arg(QLatin1String(target), QLatin1String(name))));
    if (!file.open(QIODevice::WriteOnly) || file.write(seed.bytes) != seed.bytes.size()) {
        std::fprintf(stderr, "makecorpus: cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    ++written;
}

// Computed before main runs, since pinFromText is called to initialise it. It is the default PIN
// of registration() and request(), so seeds that give no other PIN agree on it.
const quint32 Pin1234 = Protocol::pinFromText(QStringLiteral("1234"));
constexpr quint16 SimId = 1;

// Builds the packet in three steps: header and three hardware bytes, zeros up to size, then the
// event bytes at fixed offsets. The offsets count from the start of the packet, header included.
QByteArray registration(quint16 id = SimId, quint32 pin = Pin1234, quint8 status1 = 0x02,
                        int size = Protocol::RegistrationMinSize)
{
    Protocol::PacketHeader header;
    header.type = Protocol::Registration;
    // Four different byte values, so each byte of the field can be told apart in a packet.
    header.sequence = 0x04030201;
    header.deviceId = id;
    header.pin = pin;
    QByteArray packet = header.toBytes();
    packet.append(QByteArray::fromHex("070205")); // hardware type 7, version 2.5
    // qMax keeps the count at zero when size is smaller than what is already there; the cut at the
    // end then shortens the packet.
    packet.append(qMax(0, size - packet.size()), '\0');
    // Index 42 exists from size 43 on. With size 42 the last index is 41, so the block is skipped
    // and bytes 38 and 41 keep their padding zeros.
    if (size > 42) {
        packet[38] = 11; // button event
        packet[41] = char(0x09);
        packet[42] = char(status1);
    }
    return packet.left(size);
}

// The last header argument is a constant rather than the current time, so that repeated runs do
// not bring changing values into the seeds. The parameters follow the header without a length.
QByteArray request(quint8 command, const QByteArray &params = QByteArray(), quint16 id = SimId,
                   quint32 pin = Pin1234)
{
    return Protocol::buildRequestHeader(command, id, pin, 1700000000000) + params;
}

// Serves as the parameters of the write request, the payload of the read answer and the fixed-size
// record in the validation seeds. There the texts follow directly, so its length must equal
// NetSettingsRecordSize or they would be read from the wrong place.
QByteArray settingsRecord()
{
    Protocol::NetSettingsRecord record;
    record.deviceIp = 0x7F000002; // 127.0.0.2
    record.subnetMask = 0xFF000000;
    record.serverIp = 0x7F000001;
    record.serverPort = 5757;
    // The device port and the sound port differ because the form check in fuzz_validation.cpp
    // expects equal ports to be refused.
    record.devicePort = 5757;
    record.soundPort = 5758;
    record.deviceNumber = 2;
    // Differs from the 1234 in the packet headers, so the PIN stored in the record and the one
    // that addresses the unit can be told apart.
    record.pin = Protocol::pinFromText(QStringLiteral("4321"));
    record.authorizationTimeout = 30;
    // Bits 0 and 3, both within the low four bits that survive the way through the settings form.
    record.relayModes = 0x09;
    record.microphoneVolume = 3;
    record.speakerVolume = 40;
    record.echoThreshold = 7;
    record.echoTimeout = 4;
    record.noiseThreshold = 3;
    record.noiseTimeout = 10;
    record.callTimeout = 15;
    return record.toBytes();
}

QByteArray controlParams()
{
    Protocol::ControlParams params;
    params.call = 1;
    params.speaker = 1;
    params.microphone = 0xFF;
    params.relay1 = 5;
    params.relay2 = 0xFE;
    params.relay3 = 0xFF;
    params.rateIndex = 1;
    return Protocol::buildControlParams(params);
}

// Hardware type 7 and version 2.5 repeat what registration() reports as the bytes 07 02 05, so
// both describe the same unit.
QByteArray versionPayload()
{
    Protocol::VersionInfo info;
    info.hardwareType = 7;
    info.versionMajor = 2;
    info.versionMinor = 5;
    info.processorModel = QByteArray::fromHex("0ABC01");
    info.serialNumber = QByteArray::fromHex("0102030405060708090A0B");
    return Protocol::buildVersionPayload(info);
}

// The number comes first, then ChunkSize bytes that depend on it, so chunks with different numbers
// differ in content too. For number 3 the data starts 3, 2, 1, 0, 7, 6, 5, 4.
QByteArray chunk(int number)
{
    QByteArray bytes(1, char(number));
    for (int i = 0; i < Protocol::ChunkSize; ++i)
        bytes.append(char(i ^ number));
    return bytes;
}

// The requests of every command, as the window builds them.
QList<QPair<const char *, QByteArray>> requests()
{
    // The names become parts of file names in commandSeeds() and simulatorSeeds(), so they must
    // stay unique within the list.
    return {
            {"version", request(Protocol::CommandQueryVersion)},
            {"control", request(Protocol::CommandControl, controlParams())},
            {"settings-read", request(Protocol::CommandReadSettings)},
            {"settings-write", request(Protocol::CommandWriteSettings, settingsRecord())},
            {"mac",
             request(Protocol::CommandChangeMac,
                     Protocol::buildMacParams(QByteArray::fromHex("02AABBCCDDEE")))},
            {"bootloader-on", request(Protocol::CommandBootloader, QByteArray(1, '\1'))},
            {"bootloader-off", request(Protocol::CommandBootloader, QByteArray(1, '\0'))},
            {"chunk-read", request(Protocol::CommandReadChunk, QByteArray(1, '\3'))},
            {"chunk-write", request(Protocol::CommandWriteChunk, chunk(3))},
    };
}

// The answers a unit gives to them.
QList<QPair<const char *, QByteArray>> answers()
{
    // The answer is derived from a request with the default ID and PIN and without parameters; the
    // payload and result are supplied separately.
    const auto answer = [](quint8 command, const QByteArray &payload, quint8 result = 0) {
        return Protocol::buildAnswer(request(command), result, payload);
    };
    // The order matters: serverSeeds() takes the version answer as entry 0 and the busy answer as
    // entry 8. An entry inserted before them would silently change those seeds.
    return {
            {"version", answer(Protocol::CommandQueryVersion, versionPayload())},
            {"control", answer(Protocol::CommandControl, QByteArray::fromHex("0901"))},
            {"settings-read", answer(Protocol::CommandReadSettings, settingsRecord())},
            {"settings-write", answer(Protocol::CommandWriteSettings, QByteArray())},
            {"mac", answer(Protocol::CommandChangeMac, QByteArray())},
            {"bootloader", answer(Protocol::CommandBootloader, QByteArray(1, '\1'))},
            {"chunk-read", answer(Protocol::CommandReadChunk, chunk(3))},
            {"chunk-write", answer(Protocol::CommandWriteChunk, QByteArray(1, '\3'))},
            {"busy", answer(Protocol::CommandQueryVersion, QByteArray(), Protocol::ResultBusy)},
            {"refused", answer(Protocol::CommandControl, QByteArray(), 3)},
            {"unknown-result", answer(Protocol::CommandControl, QByteArray(), 0xA7)},
    };
}

void packetSeeds()
{
    // answer type, sound port, reader offset, first datagram, the rest
    const auto seed = [](const QByteArray &first, const QByteArray &rest, quint32 offset = 7) {
        // The first datagram has a length in front; the rest has none and runs to the end of the
        // file.
        return Seed().u8(Protocol::Answer).u16(5758).u32(offset).datagram(first).raw(rest);
    };
    write("packet", "registration", seed(registration(), registration(2, 0, 0x03)));
    // With 42 bytes, this packet has no byte 42 for status1, so the 0x02 passed here does not
    // appear in it.
    write("packet", "registration-42", seed(registration(SimId, Pin1234, 0x02, 42), QByteArray()));
    QByteArray version2 = registration();
    version2[0] = 2;
    // The offset 0xFFFFFFF9 is -7 when taken as a signed 32-bit number, the mirror of the default
    // 7.
    write("packet", "registration-version-2", seed(version2, QByteArray(), 0xFFFFFFF9));
    write("packet", "ack",
          seed(Protocol::buildRegistrationAck(registration(), 5758), registration()));
    for (const auto &pair : answers()) {
        // qstrcmp compares the characters; == on the two pointers would compare addresses. Two
        // answers are enough here, as commandSeeds() stores the full list.
        if (qstrcmp(pair.first, "version") == 0 || qstrcmp(pair.first, "busy") == 0)
            write("packet", qPrintable(QStringLiteral("answer-%1").arg(QLatin1String(pair.first))),
                  seed(pair.second, request(Protocol::CommandQueryVersion), 13));
    }
    write("packet", "header-13", seed(request(Protocol::CommandControl).left(13), QByteArray(), 9));
}

void commandSeeds()
{
    // result code, settings offset, request, datagram
    for (const auto &pair : answers())
        write("commands", qPrintable(QStringLiteral("answer-%1").arg(QLatin1String(pair.first))),
              Seed().u8(0)
                      .u16(22)
                      .datagram(request(Protocol::CommandQueryVersion))
                      .raw(pair.second));
    // Here the field with a length holds six bytes for a MAC address instead of a request, and the
    // request takes the raw place at the end.
    for (const auto &pair : requests())
        write("commands", qPrintable(QStringLiteral("request-%1").arg(QLatin1String(pair.first))),
              Seed().u8(1).u16(21).datagram(QByteArray::fromHex("02AABBCCDDEE")).raw(pair.second));
}

// samples counts data bytes, not sample frames: 40 with 16 bits or with two channels makes 20
// frames. riff must point to at least four characters.
QByteArray wav(quint32 rate, int samples, quint16 bits = 8, quint16 channels = 1,
               quint16 format = 1, const char *riff = "RIFF")
{
    QByteArray file(riff, 4);
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header plus the data, minus 8, is
    // 36 plus the data.
    Protocol::appendU32(file, quint32(36 + samples));
    file.append("WAVEfmt ", 8);
    Protocol::appendU32(file, 16);
    Protocol::appendU16(file, format);
    Protocol::appendU16(file, channels);
    Protocol::appendU32(file, rate);
    // Bytes per second, then bytes per frame. For 8000 Hz, one channel and 16 bits these are 16000
    // and 2.
    Protocol::appendU32(file, rate * channels * bits / 8);
    Protocol::appendU16(file, quint16(channels * bits / 8));
    Protocol::appendU16(file, bits);
    file.append("data", 4);
    Protocol::appendU32(file, quint32(samples));
    // A ramp from 112 to 143 that repeats after 32 bytes, around 128, the middle of unsigned 8-bit
    // samples.
    for (int i = 0; i < samples; ++i)
        file.append(char(128 + (i % 32) - 16));
    return file;
}

void wavSeeds()
{
    // rate index, read position, file
    const auto seed = [](quint8 rateIndex, const QByteArray &file, quint16 position = 0) {
        return Seed().u8(rateIndex).u16(position).raw(file);
    };
    // At 160 samples a packet, 330 is two packets and 10 samples over, so the third chunk has to
    // wrap to the start.
    write("wavsource", "pcm-8000", seed(0, wav(8000, 330)));
    // From position 475, 15 of the 490 samples are left, so a 480-sample chunk wraps at once and
    // ends at position 465.
    write("wavsource", "pcm-24000", seed(1, wav(24000, 480 + 10), 475));
    // A packet of 960 samples from a file of 100 goes round nine times and takes 60 more.
    write("wavsource", "pcm-48000-short", seed(2, wav(48000, 100)));
    // A valid header without samples: there is nothing to loop over, and the target expects empty
    // chunks.
    write("wavsource", "pcm-8000-empty", seed(0, wav(8000, 0)));
    write("wavsource", "rate-44100", seed(0, wav(44100, 50)));
    write("wavsource", "bits-16", seed(0, wav(8000, 40, 16)));
    write("wavsource", "stereo", seed(0, wav(8000, 40, 8, 2)));
    write("wavsource", "float", seed(0, wav(8000, 40, 8, 1, 3)));
    write("wavsource", "rifx", seed(0, wav(8000, 40, 8, 1, 1, "RIFX")));
    // One byte short of the 44-byte header, so the size field of the data chunk is incomplete.
    write("wavsource", "truncated-43", seed(0, wav(8000, 0).left(43)));
}

// The payload has one byte per sample; zero samples leave just the header. The cast keeps the low
// byte of i * 7, so sample 37 (259) becomes 3.
QByteArray audio(quint16 id, quint32 pin, int samples, quint32 sequence = 0)
{
    Protocol::PacketHeader header;
    header.type = Protocol::Audio;
    header.sequence = sequence;
    header.deviceId = id;
    header.pin = pin;
    QByteArray packet = header.toBytes();
    for (int i = 0; i < samples; ++i)
        packet.append(char(i * 7));
    return packet;
}

void sampleReceiverSeeds()
{
    // mode (rate, codec, sending), ID, PIN, datagrams
    const quint16 id = 7;
    const quint32 pin = Pin1234;
    // The samples of 20 ms at 8000, 24000 and 48000 Hz, indexed by the rate.
    const int perRate[] = {160, 480, 960};
    for (quint8 rate = 0; rate < 3; ++rate) {
        for (quint8 codec : {0, 1}) {
            // The rate sits in bits 0-1, the codec in bit 2 and sending in bit 4; the shift binds
            // tighter than the bitwise or. Rate 2 with codec 1 gives 0x16.
            const quint8 mode = quint8(rate | codec << 2 | 0x10);
            write("samplereceiver",
                  qPrintable(QStringLiteral("rate-%1-codec-%2").arg(rate).arg(codec)),
                  Seed().u8(mode)
                          .u16(id)
                          .u32(pin)
                          .datagram(audio(id, pin, perRate[rate]))
                          .datagram(audio(id, pin, perRate[rate], 1)));
        }
    }
    // In turn: no samples, too few for a packet, another PIN, another ID, and a datagram cut to 12
    // bytes.
    write("samplereceiver", "short-and-foreign",
          Seed().u8(0x04)
                  .u16(id)
                  .u32(pin)
                  .datagram(audio(id, pin, 0))
                  .datagram(audio(id, pin, 20))
                  .datagram(audio(id, pin + 1, 160))
                  .datagram(audio(id + 1, pin, 160))
                  .datagram(audio(id, pin, 160).left(12)));
    // 2000 samples exceed even the 960 of the highest rate.
    write("samplereceiver", "longer-than-a-packet",
          Seed().u8(0x00).u16(id).u32(pin).datagram(audio(id, pin, 2000)));
}

void serverSeeds()
{
    // mode: bits 0-1 listening mode (any, address, ID 0x0102), bit 2 a command runs,
    // bit 3 answers take the request's header, bit 4 restart state, bit 5 answer type given
    const QByteArray listened = registration(0x0102, 0);
    write("serverudp", "idle-any", Seed().u8(0x00).datagram(registration()).datagram(listened));
    write("serverudp", "idle-address",
          Seed().u8(0x01).datagram(registration()).datagram(registration().left(42)));
    write("serverudp", "idle-id", Seed().u8(0x02).datagram(registration()).datagram(listened));
    write("serverudp", "idle-restart", Seed().u8(0x10).datagram(registration()));
    QByteArray version2 = registration();
    version2[0] = 2;
    write("serverudp", "idle-junk",
          Seed().u8(0x00)
                  .datagram(version2)
                  .datagram(QByteArray(12, '\1'))
                  .datagram(QByteArray())
                  .datagram(answers().at(0).second));
    for (const auto &pair : answers()) {
        // Byte 2 of a packet is its command. Reading it from the answer gives a request for the
        // same command, so the pair belongs together.
        const QByteArray sent = request(quint8(pair.second.at(2)));
        write("serverudp", qPrintable(QStringLiteral("command-%1").arg(QLatin1String(pair.first))),
              Seed().u8(0x0C).datagram(sent).datagram(registration()).datagram(pair.second));
    }
    // 0x0E is listening mode 2 with a running command and copied headers. A busy answer and a
    // registration from another unit arrive before the final answer.
    write("serverudp", "command-busy-then-answer",
          Seed().u8(0x0E)
                  .datagram(request(Protocol::CommandQueryVersion))
                  .datagram(answers().at(8).second)
                  .datagram(registration(9, 9))
                  .datagram(answers().at(0).second));
    // 0x2D sets bit 5, so one more byte with the answer type follows the mode. Seeds without that
    // bit must not contain this byte.
    write("serverudp", "command-answer-type",
          Seed().u8(0x2D)
                  .u8(Protocol::Registration)
                  .datagram(request(Protocol::CommandQueryVersion))
                  .datagram(registration()));
    write("serverudp", "command-short-request",
          Seed().u8(0x04).datagram(request(Protocol::CommandQueryVersion).left(12)));
}

void simulatorSeeds()
{
    // identity (hardware type, codec, rate), behaviour, then datagrams each
    // with a byte in front: bit 0 the sound port, else the command port
    const auto seed = [](quint8 identity, quint8 behaviour) {
        return Seed().u8(identity).u8(behaviour);
    };
    // The same request goes in twice, so the second one meets whatever state the first has left.
    for (const auto &pair : requests())
        write("simulator", qPrintable(QStringLiteral("request-%1").arg(QLatin1String(pair.first))),
              seed(0x06, 0x10).u8(0).datagram(pair.second).u8(0).datagram(pair.second));
    write("simulator", "wrong-pin",
          seed(0x00, 0x00).u8(0).datagram(request(Protocol::CommandQueryVersion, {}, 1, 0)));
    write("simulator", "unknown-command", seed(0x00, 0x00).u8(0).datagram(request(0x2A)));
    // Three parameter bytes, fewer than the seven fields that controlParams() fills in.
    write("simulator", "short-control",
          seed(0x00, 0x00).u8(0).datagram(request(Protocol::CommandControl, QByteArray(3, '\1'))));
    const QByteArray ack = Protocol::buildRegistrationAck(registration(), 0);
    write("simulator", "ack-sound-port-0", seed(0x00, 0x10).u8(0).datagram(ack));
    // The 1 in front of the datagram selects the sound port, where audio belongs.
    write("simulator", "audio-in", seed(0x29, 0x01).u8(1).datagram(audio(SimId, Pin1234, 480)));
    write("simulator", "answer-overrides",
          seed(0x03, 0xC6)
                  .u8(5)
                  .u8(2)
                  .u8(0)
                  .datagram(request(Protocol::CommandControl, controlParams())));
}

void validationSeeds()
{
    // flags (bit 0 UTF-8, bit 1 equal ports, bits 4-7 typed addresses), an
    // address value, the two ports, six MAC bytes, a settings record, texts
    const auto seed = [](quint8 flags, const QList<QByteArray> &texts) {
        // The fields follow the order of the reads in fuzz_validation.cpp. That target takes at
        // most four texts, so a longer list would be partly ignored.
        Seed seed;
        // 0xC0A8010A is 192.168.1.10. Address fields without a typed text are derived from it by
        // adding 0x01010101 per field, so the subnet mask would become 193.169.2.11.
        seed.u8(flags).u32(0xC0A8010A).u16(5757).u16(5758);
        seed.raw(QByteArray::fromHex("02AABBCCDDEE")).raw(settingsRecord());
        for (const QByteArray &text : texts)
            seed.datagram(text);
        return seed;
    };
    // 0xF1 is UTF-8 plus all four address bits, so the texts fill device address, subnet mask,
    // gateway and server address in this order.
    write("validation", "addresses",
          seed(0xF1, {"192.168.1.10", "255.255.255.0", "192.168.1.1", "192.168.1.2"}));
    write("validation", "address-line-feed", seed(0x11, {"1.2.3.4\n"}));
    // Bit 4 puts just the first text into the form, but all the texts still pass through the
    // address and MAC checks.
    write("validation", "address-padded", seed(0x11, {"010.1.2.3", " 1.2.3.4", "1.2.3.04"}));
    write("validation", "address-edges", seed(0x31, {"0.0.0.0", "255.255.255.255", "1.2.3.256"}));
    // The bytes D9 A1 are the UTF-8 form of an Arabic-Indic digit one: a digit to Unicode, but not
    // one of the ASCII digits an address may contain.
    write("validation", "address-other-digits", seed(0x11, {"\xd9\xa1.2.3.4", "1.2.3.4.5"}));
    // By the count in checkMacBytes() these give one, one and two remarks: low bits set in the
    // first byte, all zeros, and low bits together with a last byte of FF.
    write("validation", "mac",
          seed(0x01, {"02:aa:BB:cc:DD:ee", "00:00:00:00:00:00", "03:00:00:00:00:FF"}));
    write("validation", "equal-ports", seed(0x03, {}));
}

void settingsFileSeeds()
{
    // a mode byte (bit 0 save, bit 1 remove), then the file
    const auto seed = [](quint8 mode, const QByteArray &text) { return Seed().u8(mode).raw(text); };
    // The doubled backslashes put a single one into the file, so the escapes are left for the
    // settings reader and not resolved by the C++ compiler.
    write("settingsfile", "every-choice",
          seed(0x01,
               "[MainWindow]\nlistenMode=id\nlistenAddress=10.1.2.3\nlistenPort=6001\n"
               "listenId=4321\nrouting=true\ncommandPort=6100\nsoundPort=6101\n"
               "soundSource=file\ninputDevice=\"a, b\"\noutputDevice=\\x418\\x43c\n"
               "sampleRate=24000\nwavFile=\nnewestFirst=false\n"
               "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3)\n"));
    write("settingsfile", "typed-value",
          seed(0x03,
               "[MainWindow]\nlistenMode=address\n"
               "listenPort=@Variant(\\0\\0\\0\\xb\\x7f\\xff\\xff\\xff)\n"));
    write("settingsfile", "typed-forms",
          seed(0x00,
               "[Other]\na=\\x40Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"
               "b=x, \"@Rect(1 2 3 4)\"\nc=@@text\nd=@String(\\0)\n"
               "e=\\\n@Point(1 2)\n; comment\n[MainWindow]\ncommandPort=5758\n"));
    // The explicit length is needed because the text contains a zero byte, where a plain
    // conversion would stop. 15 also takes in the zero that ends the literal.
    write("settingsfile", "garbage", seed(0x01, QByteArray("\xef\xbb\xbf[[=\n\"=\n\\\0,@", 15)));
}

void cliInputSeeds()
{
    // a mode byte (0 settings file, 1 units file, 2 arguments), then its bytes
    const auto seed = [](quint8 mode, const QByteArray &bytes) {
        return Seed().u8(mode).raw(bytes);
    };
    write("cliinput", "settings-whole",
          seed(0,
               "{\"deviceIp\":\"127.0.0.1\",\"subnetMask\":\"255.0.0.0\",\"gateway\":"
               "\"0.0.0.0\",\"serverIp\":\"127.0.0.1\",\"serverPort\":5757,\"devicePort\":"
               "5757,\"soundPort\":5758,\"deviceNumber\":1,\"pin\":\"1234\","
               "\"authorizationTimeout\":30,\"relay1NormallyClosed\":false,"
               "\"relay2NormallyClosed\":false,\"relay3NormallyClosed\":false,"
               "\"relay1EmergencyOpening\":false,\"microphoneVolume\":3,\"speakerVolume\":3,"
               "\"echoThreshold\":7,\"echoTimeoutMs\":400,\"noiseThreshold\":3,"
               "\"noiseTimeoutMs\":1000,\"callTimeout\":15}"));
    write("cliinput", "settings-huge", seed(0, "{\"devicePort\":1e300}"));
    // 4294967296 is 2 to the power of 32: cut to 32 or 16 bits it would turn into 0.
    write("cliinput", "settings-beyond-int", seed(0, "{\"soundPort\":4294967296}"));
    // Cut to a whole number, -0.5 would become 0, so the fraction and the sign have to be noticed
    // before any conversion.
    write("cliinput", "settings-fraction", seed(0, "{\"callTimeout\":-0.5}"));
    write("cliinput", "settings-partial", seed(0, "{\"serverIp\":\"127.0.0.255\"}"));
    write("cliinput", "units",
          seed(1, "# bench\n127.0.0.1:5757\nid:7  # by ID\n255.255.255.255:5757\n\n"));
    // Joins the arguments with zero bytes, which cannot occur inside a command-line argument. The
    // last zero is chopped off, as it would otherwise read as one more, empty argument: "a" and
    // "b" become a, zero, b.
    const auto arguments = [](const QList<QByteArray> &list) {
        QByteArray bytes;
        for (const QByteArray &argument : list)
            bytes += argument + '\0';
        bytes.chop(1);
        return bytes;
    };
    write("cliinput", "arguments",
          seed(2,
               arguments({"--json", "--port", "6000", "control", "127.0.0.1:5757", "--relay1", "5",
                          "--id", "1", "--pin", "1234"})));
    write("cliinput", "arguments-settings",
          seed(2, arguments({"settings", "write", "/f", "id:3", "--wait", "3"})));
    write("cliinput", "arguments-units",
          seed(2, arguments({"--units", "/f", "version", "224.0.0.1:5757", "--all"})));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Code 2 stands for wrong usage, while write() exits with 1 when a seed cannot be stored.
    if (argc != 2) {
        std::fprintf(stderr, "usage: makecorpus FOLDER\n");
        return 2;
    }
    // Must come before the seed functions, which write below root. Their own order is free, as
    // each group uses its own target folder.
    root = QDir(QString::fromLocal8Bit(argv[1]));
    packetSeeds();
    commandSeeds();
    wavSeeds();
    sampleReceiverSeeds();
    serverSeeds();
    simulatorSeeds();
    validationSeeds();
    settingsFileSeeds();
    cliInputSeeds();
    std::printf("%d seeds written\n", written);
    return 0;
}
