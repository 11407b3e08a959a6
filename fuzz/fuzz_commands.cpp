// Every command's payload codec on arbitrary bytes: the version answer, the
// control request, the settings record at any offset, the answer and MAC
// builders. Parsing must stay inside the datagram, and what is parsed must
// build back into the same bytes.
#include "answercheck.h"
#include "commands.h"
#include "controlcommand.h"
#include "fuzzinput.h"
#include "maccommand.h"
#include "netsettingscommand.h"
#include "versioncommand.h"

namespace {

// Builds an answer and checks every part of it. The request may have any size, down to empty, so
// the builder has to cope with one that holds only part of a header.
void checkAnswer(const QByteArray &request, quint8 resultCode, const QByteArray &payload)
{
    const QByteArray answer = Protocol::buildAnswer(request, resultCode, payload);
    FUZZ_CHECK(answer.size() == Protocol::AnswerHeaderSize + payload.size());
    FUZZ_CHECK(quint8(answer.at(1)) == Protocol::Answer);
    FUZZ_CHECK(quint8(answer.at(Protocol::ResultCodeOffset)) == resultCode);
    FUZZ_CHECK(answer.mid(Protocol::AnswerHeaderSize) == payload);
    // Bytes 14 to 21 have to be zero. An answer too short to hold them fails here as well, because
    // mid() would then return fewer than eight bytes.
    FUZZ_CHECK(answer.mid(14, 8) == QByteArray(8, '\0'));
    // Byte 1 holds the answer's own type, so it is left out. With a request of 5 bytes, bytes 0,
    // 2, 3 and 4 are copies and the rest of the header is zero.
    const int copied = qMin(request.size(), Protocol::HeaderSize);
    for (int i = 0; i < Protocol::HeaderSize; ++i) {
        if (i != 1)
            FUZZ_CHECK(answer.at(i) == (i < copied ? request.at(i) : '\0'));
    }
    // Only a request with a whole header can be matched; for a shorter one the zero filling says
    // nothing about a match.
    if (request.size() >= Protocol::HeaderSize)
        FUZZ_CHECK(Protocol::answerMatches(answer, request));
}

// Parses an answer, builds a payload from the result and parses that again. The two results are
// compared field by field, as a datagram longer than the minimum has bytes that the rebuilt
// payload drops.
void checkVersion(const QByteArray &answer)
{
    Protocol::VersionInfo info;
    const bool parsed = Protocol::parseVersionAnswer(answer, &info);
    FUZZ_CHECK(parsed == (answer.size() >= Protocol::VersionAnswerMinSize));
    // Without a destination the parser reports failure, even for an answer that is long enough.
    FUZZ_CHECK(!Protocol::parseVersionAnswer(answer, nullptr));
    if (!parsed)
        return;
    FUZZ_CHECK(info.processorModel.size() == 3 && info.serialNumber.size() == 11);
    // These offsets count from the start of the datagram, not from the payload.
    FUZZ_CHECK(info.processorModel == answer.mid(26, 3));
    FUZZ_CHECK(info.serialNumber == answer.mid(30, 11));

    // Built again, the payload carries the same fields in the same places.
    const QByteArray payload = Protocol::buildVersionPayload(info);
    FUZZ_CHECK(payload.size() == Protocol::VersionAnswerMinSize - Protocol::AnswerHeaderSize);
    // The rebuilt answer has exactly the minimum size, so parsing it also tests the lower limit.
    const QByteArray rebuilt = Protocol::buildAnswer(answer.left(Protocol::HeaderSize), 0, payload);
    Protocol::VersionInfo again;
    FUZZ_CHECK(Protocol::parseVersionAnswer(rebuilt, &again));
    FUZZ_CHECK(again.hardwareType == info.hardwareType && again.versionMajor == info.versionMajor
               && again.versionMinor == info.versionMinor
               && again.processorModel == info.processorModel
               && again.serialNumber == info.serialNumber);
}

void checkControl(const QByteArray &request)
{
    Protocol::ControlParams params;
    const bool parsed = Protocol::parseControlRequest(request, &params);
    FUZZ_CHECK(parsed == (request.size() >= Protocol::ControlRequestSize));
    FUZZ_CHECK(!Protocol::parseControlRequest(request, nullptr));
    if (!parsed)
        return;
    const QByteArray bytes = Protocol::buildControlParams(params);
    FUZZ_CHECK(bytes.size() == Protocol::ControlRequestSize - Protocol::RequestHeaderSize);
    // Only the first seven parameter bytes come from the request. The eighth is 1 whatever was
    // received, so a request with 0 there does not build back unchanged.
    FUZZ_CHECK(bytes.left(7) == request.mid(Protocol::RequestHeaderSize, 7));
    FUZZ_CHECK(bytes.at(7) == char(0x01));
}

// A record may start anywhere. One that ends exactly at the end of the data is accepted; a
// negative offset or one byte too few is refused.
void checkSettings(const QByteArray &data, int offset)
{
    Protocol::NetSettingsRecord record;
    const bool parsed = Protocol::NetSettingsRecord::parse(data, offset, &record);
    FUZZ_CHECK(parsed
               == (offset >= 0 && qint64(offset) + Protocol::NetSettingsRecordSize <= data.size()));
    FUZZ_CHECK(!Protocol::NetSettingsRecord::parse(data, offset, nullptr));
    if (!parsed)
        return;
    const QByteArray bytes = record.toBytes();
    FUZZ_CHECK(bytes.size() == Protocol::NetSettingsRecordSize);
    // Byte for byte, so the record has to keep even values that have no meaning to it.
    FUZZ_CHECK(bytes == data.mid(offset, Protocol::NetSettingsRecordSize));
}

// The parameters have a fixed size: a longer MAC is cut after six bytes, a shorter one is filled
// with zeros. Four bytes given means four copied and zeros from there on.
void checkMac(const QByteArray &mac)
{
    const QByteArray params = Protocol::buildMacParams(mac);
    FUZZ_CHECK(params.size() == Protocol::MacRequestSize - Protocol::RequestHeaderSize);
    const int copied = qMin(mac.size(), 6);
    FUZZ_CHECK(params.left(copied) == mac.left(copied));
    FUZZ_CHECK(params.mid(copied) == QByteArray(params.size() - copied, '\0'));
}

// The commands' answer readers: the common checks first (the server's error
// code, the answer header, result code 0), then each command's least size.
void checkAnswerReaders(qint32 error, const QByteArray &answer)
{
    using Kind = Protocol::CommandFailure::Kind;
    const Protocol::CommandStatus common = Protocol::checkAnswer(error, answer);
    // The order matters: the size is tested before the result code is read, since at() needs an
    // index inside the array.
    const bool accepted = error == Protocol::CommandOk
            && answer.size() >= Protocol::AnswerHeaderSize
            && quint8(answer.at(Protocol::ResultCodeOffset)) == 0;
    FUZZ_CHECK(common.ok() == accepted);
    if (!common.ok()) {
        const Kind kind = common.failure().kind();
        // The first failed check names the kind. Error -3 with an empty answer is Transport, not
        // BadAnswer; Refused is left for a complete header with a result code other than 0.
        FUZZ_CHECK(error != Protocol::CommandOk                         ? kind == Kind::Transport
                           : answer.size() < Protocol::AnswerHeaderSize ? kind == Kind::BadAnswer
                                                                        : kind == Kind::Refused);
        FUZZ_CHECK(!common.message().isEmpty());
    }
    // These two commands need nothing beyond the common checks, so an answer without payload is
    // enough.
    FUZZ_CHECK(Protocol::readMacAnswer(error, answer).ok() == accepted);
    FUZZ_CHECK(Protocol::readSettingsWriteAnswer(error, answer).ok() == accepted);

    const auto version = Protocol::readVersionAnswer(error, answer);
    FUZZ_CHECK(version.ok() == (accepted && answer.size() >= Protocol::VersionAnswerMinSize));
    if (version.ok()) {
        Protocol::VersionInfo info;
        FUZZ_CHECK(Protocol::parseVersionAnswer(answer, &info));
        FUZZ_CHECK(version.value().info.serialNumber == info.serialNumber);
        FUZZ_CHECK(version.value().processorModel
                   == QString::fromLatin1(info.processorModel.toHex().toUpper()));
        // Two hex digits for each of the 11 bytes.
        FUZZ_CHECK(version.value().serialNumber.size() == 22);
        FUZZ_CHECK(!version.value().typeVersion.isEmpty());
    } else if (accepted) {
        FUZZ_CHECK(version.failure().kind() == Kind::BadAnswer);
    }

    const auto control = Protocol::readControlAnswer(error, answer);
    // Unlike the version and settings readers, this one accepts an answer that is too short for
    // its data; hasStatus then tells that status0 and status1 were not received.
    FUZZ_CHECK(control.ok() == accepted);
    if (control.ok()) {
        const bool hasStatus = answer.size() >= Protocol::ControlAnswerMinSize;
        FUZZ_CHECK(control.value().hasStatus == hasStatus);
        if (hasStatus)
            FUZZ_CHECK(control.value().status0 == quint8(answer.at(22))
                       && control.value().status1 == quint8(answer.at(23)));
    }

    const auto settings = Protocol::readSettingsAnswer(error, answer);
    FUZZ_CHECK(settings.ok()
               == (accepted && answer.size() >= Protocol::NetSettingsReadAnswerMinSize));
    if (settings.ok())
        FUZZ_CHECK(settings.value().toBytes()
                   == answer.mid(Protocol::AnswerHeaderSize, Protocol::NetSettingsRecordSize));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 resultCode = input.takeU8();
    // The signed conversion makes negative offsets possible: 0xFFFF becomes -1.
    const int offset = qint16(input.takeU16());
    const QByteArray request = input.takeDatagram();
    const QByteArray datagram = input.takeRest();

    checkAnswer(request, resultCode, datagram);
    checkAnswer(datagram, resultCode, QByteArray());
    checkVersion(datagram);
    checkControl(datagram);
    // The fixed offsets put the record directly behind an answer header and a request header; the
    // offset from the input covers everything else.
    checkSettings(datagram, Protocol::AnswerHeaderSize);
    checkSettings(datagram, Protocol::RequestHeaderSize);
    checkSettings(datagram, offset);
    checkMac(request);
    // Mostly a delivered answer; now and then one of the server's error codes.
    const qint32 error = resultCode < 0xF0 ? Protocol::CommandOk : -qint32(resultCode & 0x07);
    // Of the codes from 0xF0 up only the low three bits count: 0xF3 gives -3, while 0xF0 and 0xF8
    // give 0.
    checkAnswerReaders(error, datagram);
    return 0;
}
