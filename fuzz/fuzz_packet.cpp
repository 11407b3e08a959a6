// The packet codec on arbitrary bytes: the header, the field readers,
// registrations and their acknowledgement, answer matching and the result and
// error texts. Every reader must stay inside its buffer, and what it reads
// must be the bytes that lie there.
#include "fuzzinput.h"
#include "packet.h"

#include <cstring>

namespace {

// Makes the byte unsigned, since a plain char may be negative and 0xFF would then not compare
// equal to 255. The offset has to lie inside the data; callers test the size first.
quint8 byteAt(const QByteArray &data, int offset)
{
    return quint8(data.at(offset));
}

// Fields are little-endian and read as 0 unless they lie wholly inside the data. Each wider reader
// is compared with the next narrower one, which has been checked just before.
void checkReaders(const QByteArray &data, int offset)
{
    // Added in 64 bits, because an offset near the largest int plus the field size would overflow.
    const auto inside = [&](int size) {
        return offset >= 0 && qint64(offset) + size <= data.size();
    };
    const quint8 u8 = Protocol::readU8(data, offset);
    FUZZ_CHECK(inside(1) ? u8 == byteAt(data, offset) : u8 == 0);
    const quint16 u16 = Protocol::readU16(data, offset);
    // The bytes 34 12 have to read as 0x1234.
    FUZZ_CHECK(inside(2) ? u16 == (byteAt(data, offset) | byteAt(data, offset + 1) << 8)
                         : u16 == 0);
    const quint32 u32 = Protocol::readU32(data, offset);
    // The upper half is widened before the shift; as an int, a half of 0x8000 or more would be
    // shifted into the sign bit.
    FUZZ_CHECK(inside(4) ? u32
                               == (Protocol::readU16(data, offset)
                                   | quint32(Protocol::readU16(data, offset + 2)) << 16)
                         : u32 == 0);
    const qint64 i64 = Protocol::readI64(data, offset);
    FUZZ_CHECK(inside(8) ? quint64(i64)
                               == (Protocol::readU32(data, offset)
                                   | quint64(Protocol::readU32(data, offset + 4)) << 32)
                         : i64 == 0);
}

void checkHeader(const QByteArray &data)
{
    Protocol::PacketHeader header;
    // A value to recognise afterwards: a failed parse has to leave the caller's header as it was.
    header.type = 0x5A;
    const bool parsed = Protocol::PacketHeader::parse(data, &header);
    FUZZ_CHECK(parsed == (data.size() >= Protocol::HeaderSize));
    if (!parsed) {
        FUZZ_CHECK(header.type == 0x5A); // untouched
        return;
    }
    FUZZ_CHECK(header.toBytes() == data.left(Protocol::HeaderSize));
    // The fields are packed without padding: four bytes from 3, two from 7, four from 9.
    FUZZ_CHECK(header.sequence == Protocol::readU32(data, 3));
    FUZZ_CHECK(header.deviceId == Protocol::readU16(data, 7));
    FUZZ_CHECK(header.pin == Protocol::readU32(data, 9));
}

void checkRegistration(const QByteArray &data, quint16 soundPort)
{
    const bool wellFormed = data.size() >= Protocol::RegistrationMinSize && byteAt(data, 0) == 1
            && byteAt(data, 1) == Protocol::Registration;
    // isRegistration also demands version and type, while parseRegistration below looks at the
    // size alone. A successful parse therefore does not prove that the datagram is a registration.
    FUZZ_CHECK(Protocol::isRegistration(data) == wellFormed);

    Protocol::RegistrationInfo info;
    const bool parsed = Protocol::parseRegistration(data, &info);
    FUZZ_CHECK(parsed == (data.size() >= Protocol::RegistrationMinSize));
    if (parsed) {
        FUZZ_CHECK(info.header.toBytes() == data.left(Protocol::HeaderSize));
        const quint8 fields[] = {info.hardwareType, info.versionMajor, info.versionMinor};
        for (int i = 0; i < 3; ++i)
            FUZZ_CHECK(fields[i] == byteAt(data, 13 + i));
        const quint8 tail[] = {info.powerEvent,   info.buttonEvent, info.sensor1Event,
                               info.sensor2Event, info.status0,     info.status1};
        for (int i = 0; i < 6; ++i)
            FUZZ_CHECK(tail[i] == byteAt(data, 37 + i));
        // Bit 0 of byte 42 is the button flag and bits 1 and 2 are the codec: 0x05 gives codec 2
        // with the flag set.
        FUZZ_CHECK(info.codec() == ((byteAt(data, 42) >> 1) & 3));
        FUZZ_CHECK(info.buttonFlag() == bool(byteAt(data, 42) & 1));
    }
    FUZZ_CHECK(!Protocol::parseRegistration(data, nullptr));

    // The acknowledgement copies what the datagram has of a header.
    const QByteArray ack = Protocol::buildRegistrationAck(data, soundPort);
    // The size is fixed, so even an empty datagram gets a full acknowledgement, with zeros where
    // header bytes are missing.
    FUZZ_CHECK(ack.size() == Protocol::RegistrationAckSize);
    FUZZ_CHECK(byteAt(ack, 1) == Protocol::RegistrationAck);
    FUZZ_CHECK(byteAt(ack, 13) == 0);
    FUZZ_CHECK(Protocol::readU16(ack, 14) == soundPort);
    const int copied = qMin(data.size(), Protocol::HeaderSize);
    for (int i = 0; i < Protocol::HeaderSize; ++i) {
        if (i != 1)
            FUZZ_CHECK(byteAt(ack, i) == (i < copied ? byteAt(data, i) : 0));
    }
}

void checkMatching(const QByteArray &answer, const QByteArray &sent, quint8 answerType)
{
    bool expected = answer.size() >= Protocol::HeaderSize && sent.size() >= Protocol::HeaderSize
            && byteAt(answer, 1) == answerType && byteAt(answer, 0) == byteAt(sent, 0);
    // Byte 1 is skipped because the types of an answer and its request differ; the remaining
    // header bytes, sequence included, have to be equal.
    for (int i = 2; expected && i < Protocol::HeaderSize; ++i)
        expected = byteAt(answer, i) == byteAt(sent, i);
    FUZZ_CHECK(Protocol::answerMatches(answer, sent, answerType) == expected);

    // A transmission stamped with another sequence is no longer answered by
    // an answer to the one before.
    if (expected) {
        QByteArray later = sent;
        // Wraps from 0xFFFFFFFF to 0, which is still a different sequence.
        const quint32 next = Protocol::readU32(sent, 3) + 1;
        Protocol::stampSequence(later, next);
        FUZZ_CHECK(Protocol::readU32(later, 3) == next);
        FUZZ_CHECK(later.left(3) == sent.left(3) && later.mid(7) == sent.mid(7));
        FUZZ_CHECK(!Protocol::answerMatches(answer, later, answerType));
    }
}

void checkTexts(quint8 code, qint32 error)
{
    // Codes without a meaning of their own need a text too; only success has none.
    FUZZ_CHECK(Protocol::resultCodeText(code).isEmpty() == (code == 0));
    FUZZ_CHECK(Protocol::commandErrorText(error).isEmpty() == (error == Protocol::CommandOk));
}

// The first character goes into the lowest byte and missing ones count as zero: "12" gives 0x3231.
void checkPin(const QByteArray &latin)
{
    const quint32 pin = Protocol::pinFromText(QString::fromLatin1(latin.constData(), latin.size()));
    for (int i = 0; i < 4; ++i)
        FUZZ_CHECK(quint8(pin >> (8 * i)) == (i < latin.size() ? byteAt(latin, i) : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 answerType = input.takeU8();
    const quint16 soundPort = input.takeU16();
    // May become negative, which the readers have to refuse.
    const int offset = int(input.takeU32());
    const QByteArray first = input.takeDatagram();
    const QByteArray second = input.takeRest();

    for (const QByteArray &datagram : {first, second}) {
        checkHeader(datagram);
        checkRegistration(datagram, soundPort);
        checkReaders(datagram, offset);
        // A full 32-bit offset rarely falls inside a datagram, so two more are derived from it:
        // one from 0 to 255 and one at most 15 bytes before the end. With 20 bytes and offset 17,
        // readU16 still fits but readU32 does not.
        checkReaders(datagram, offset & 0xFF);
        checkReaders(datagram, datagram.size() - (offset & 0x0F));
    }
    checkMatching(first, second, answerType);
    checkMatching(second, first, answerType);
    // Two arbitrary datagrams hardly ever match. Matched with itself under its own type, one with
    // a whole header always does, so the stamping check runs too.
    checkMatching(first, first, first.size() > 1 ? byteAt(first, 1) : answerType);
    checkTexts(answerType, qint32(offset));
    checkPin(first.left(4));

    Protocol::PacketHeader header;
    if (Protocol::PacketHeader::parse(second, &header)) {
        const QByteArray request = Protocol::buildRequestHeader(header.command, header.deviceId,
                                                                header.pin, qint64(offset));
        FUZZ_CHECK(request.size() == Protocol::RequestHeaderSize);
        FUZZ_CHECK(byteAt(request, 0) == Protocol::ProtocolVersion);
        FUZZ_CHECK(byteAt(request, 1) == Protocol::Request);
        // The sequence stays 0 here; stampSequence is what sets it.
        FUZZ_CHECK(Protocol::readU32(request, 3) == 0);
        // Six bytes from 7 are the device ID and the PIN.
        FUZZ_CHECK(std::memcmp(request.constData() + 7, second.constData() + 7, 6) == 0);
        FUZZ_CHECK(Protocol::readI64(request, 13) == qint64(offset));
    }
    return 0;
}
