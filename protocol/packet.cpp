#include "packet.h"

#include <algorithm>

#include <QCoreApplication>

#include <cstring>

namespace Protocol {

static bool fits(const QByteArray &data, int offset, int size)
{
    // Subtracting on the right avoids an overflow of offset + size. If the data is shorter than
    // `size`, the right side is negative and no offset passes.
    return offset >= 0 && size >= 0 && offset <= data.size() - size;
}

quint8 readU8(const QByteArray &data, int offset)
{
    // A 0 for a missing byte looks the same as a stored 0, so callers that care check the size
    // first.
    return fits(data, offset, 1) ? quint8(data.at(offset)) : 0;
}

quint16 readU16(const QByteArray &data, int offset)
{
    if (!fits(data, offset, 2))
        return 0;
    // Unsigned bytes keep values from 0x80 up from being sign-extended over the other byte.
    // Example: 0x7D, 0x16 gives 0x167D = 5757.
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + offset);
    return quint16(p[0] | (p[1] << 8));
}

quint32 readU32(const QByteArray &data, int offset)
{
    if (!fits(data, offset, 4))
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + offset);
    // Each byte is widened before its shift; a plain int would overflow when a top byte of 0x80 or
    // more moves up by 24.
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

qint64 readI64(const QByteArray &data, int offset)
{
    if (!fits(data, offset, 8))
        return 0;
    // Collected from the highest byte down in an unsigned value, so that shifting a negative
    // number's bits is well defined.
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | quint8(data.at(offset + i));
    return qint64(value);
}

void writeU16(char *out, quint16 value)
{
    out[0] = char(value & 0xFF);
    out[1] = char(value >> 8);
}

void writeU32(char *out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
}

void writeI64(char *out, qint64 value)
{
    const auto bits = quint64(value);
    for (int i = 0; i < 8; ++i)
        out[i] = char((bits >> (8 * i)) & 0xFF);
}

void appendU16(QByteArray &data, quint16 value)
{
    char buffer[2];
    writeU16(buffer, value);
    data.append(buffer, 2);
}

void appendU32(QByteArray &data, quint32 value)
{
    char buffer[4];
    writeU32(buffer, value);
    data.append(buffer, 4);
}

void appendI64(QByteArray &data, qint64 value)
{
    char buffer[8];
    writeI64(buffer, value);
    data.append(buffer, 8);
}

bool PacketHeader::parse(const QByteArray &data, PacketHeader *header)
{
    // On failure the caller's header stays untouched.
    if (data.size() < HeaderSize || !header)
        return false;
    header->version = readU8(data, 0);
    header->type = readU8(data, 1);
    header->command = readU8(data, 2);
    header->sequence = readU32(data, 3);
    header->deviceId = readU16(data, 7);
    header->pin = readU32(data, 9);
    return true;
}

void PacketHeader::writeTo(char *out) const
{
    // Three single bytes, then the sequence at 3, the ID at 7 and the PIN at 9, so `out` needs
    // room for 13 bytes. PacketHeader::parse reads the same offsets.
    out[0] = char(version);
    out[1] = char(type);
    out[2] = char(command);
    writeU32(out + 3, sequence);
    writeU16(out + 7, deviceId);
    writeU32(out + 9, pin);
}

QByteArray PacketHeader::toBytes() const
{
    QByteArray bytes(HeaderSize, '\0');
    writeTo(bytes.data());
    return bytes;
}

quint32 pinFromText(const QString &text)
{
    // The first character lands in the lowest byte and unused bytes stay 0: "12" gives 0x00003231.
    // An empty text gives 0.
    const QByteArray latin = text.left(4).toLatin1();
    quint32 pin = 0;
    for (int i = 0; i < latin.size() && i < 4; ++i)
        pin |= quint32(quint8(latin.at(i))) << (8 * i);
    return pin;
}

bool isPinCharacter(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() <= 0x7E;
}

bool isValidPin(const QString &text)
{
    return text.size() <= PinMaxLength && std::all_of(text.begin(), text.end(), isPinCharacter);
}

QString pinText(quint32 pin)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) {
        const auto byte = quint8((pin >> (8 * i)) & 0xFF);
        // Stops at the first zero or non-ASCII byte and drops what follows, so 0x00333231 gives
        // "123" and a PIN of 0 gives an empty text.
        if (byte == 0 || byte >= 0x80)
            break;
        bytes.append(char(byte));
    }
    return QString::fromUtf8(bytes);
}

QByteArray buildRequestHeader(quint8 command, quint16 deviceId, quint32 pin, qint64 timeMs)
{
    PacketHeader header;
    header.type = Request;
    header.command = command;
    QByteArray bytes = header.toBytes();
    // Room for the time is reserved up front, so the append below need not reallocate. The
    // sequence keeps the header's default until stampSequence sets it.
    bytes.reserve(RequestHeaderSize);
    // The ID and PIN are written after the header so the call reads in wire order.
    writeU16(bytes.data() + 7, deviceId);
    writeU32(bytes.data() + 9, pin);
    appendI64(bytes, timeMs);
    return bytes;
}

void stampSequence(QByteArray &packet, quint32 sequence)
{
    // The sequence ends at byte 3 + 4 = 7; a shorter packet is left as it is, without a report.
    if (packet.size() >= 7)
        writeU32(packet.data() + 3, sequence);
}

bool isRegistration(const QByteArray &datagram)
{
    // The size test has to come first, as at() must not be called beyond the end.
    return datagram.size() >= RegistrationMinSize && quint8(datagram.at(0)) == ProtocolVersion
            && quint8(datagram.at(1)) == Registration;
}

bool parseRegistration(const QByteArray &datagram, RegistrationInfo *info)
{
    // Only the size is tested here; version and type are the business of isRegistration.
    if (!info || datagram.size() < RegistrationMinSize)
        return false;
    PacketHeader::parse(datagram, &info->header);
    info->hardwareType = readU8(datagram, 13);
    info->versionMajor = readU8(datagram, 14);
    info->versionMinor = readU8(datagram, 15);
    info->powerEvent = readU8(datagram, 37);
    info->buttonEvent = readU8(datagram, 38);
    info->sensor1Event = readU8(datagram, 39);
    info->sensor2Event = readU8(datagram, 40);
    info->status0 = readU8(datagram, 41);
    info->status1 = readU8(datagram, 42);
    return true;
}

QByteArray buildRegistrationAck(const QByteArray &registration, quint16 soundPort)
{
    // Starts zeroed, and the copy stops at the shorter of the two sizes, so a short registration
    // leaves zeros rather than reading past its end.
    QByteArray ack(RegistrationAckSize, '\0');
    std::memcpy(ack.data(), registration.constData(),
                size_t(qMin(registration.size(), HeaderSize)));
    // Must follow the copy, which brings in the registration's own type. The version, command,
    // sequence, ID and PIN remain as the unit sent them.
    ack[1] = char(RegistrationAck);
    ack[13] = 0;
    writeU16(ack.data() + 14, soundPort);
    return ack;
}

bool answerMatches(const QByteArray &answer, const QByteArray &sent, quint8 answerType)
{
    if (answer.size() < HeaderSize || sent.size() < HeaderSize)
        return false;
    // The type byte is compared with the expected answer type, not with the request, whose type
    // differs.
    if (answer.at(0) != sent.at(0) || quint8(answer.at(1)) != answerType)
        return false;
    // Covers command, sequence, ID and PIN in one go, so a late answer to an earlier request with
    // another sequence does not match.
    return std::memcmp(answer.constData() + 2, sent.constData() + 2, HeaderSize - 2) == 0;
}

QString resultCodeText(quint8 code)
{
    switch (code) {
    case 0:
        return QString();
    case 1:
        return QCoreApplication::translate("Protocol", "Ждите ответа 4 сек.");
    case 2:
        return QCoreApplication::translate("Protocol", "Неизвестная ошибка.");
    case 3:
        return QCoreApplication::translate("Protocol", "Неверный логин или пароль.");
    case 4:
        return QCoreApplication::translate("Protocol", "Неподдерживаемый протокол.");
    case 5:
        return QCoreApplication::translate("Protocol", "Неподдерживаемое устройство.");
    case 255:
        return QCoreApplication::translate("Protocol", "Неизвестная команда.");
    default:
        // Shows the code in decimal and in hexadecimal: 200 gives "200 (0xC8)".
        return QCoreApplication::translate("Protocol", "Неопознанная ошибка %1 (0x%2).")
                .arg(code)
                .arg(QString::number(code, 16).toUpper());
    }
}

QString commandErrorText(qint32 error)
{
    switch (error) {
    case CommandOk:
        return QString();
    case CommandTimeout:
        return QCoreApplication::translate("Protocol", "Истекло время ожидания ответа.");
    case CommandTooShort:
        return QCoreApplication::translate("Protocol", "Неверный пакет для отправки команды.");
    case CommandCancelled:
        return QCoreApplication::translate("Protocol",
                                           "Выполнение команды прервано пользователем.");
    case CommandBadDestination:
        return QCoreApplication::translate("Protocol", "Некорректный 'адрес:порт' домофона.");
    default:
        if (error < CommandSendFailed && error > CommandSendFailed - 4096)
            return QCoreApplication::translate("Protocol", "Команда не отправлена: %1.")
                    .arg(QString::fromLocal8Bit(std::strerror(int(CommandSendFailed - error))));
        // Codes outside the table never occur; show the number rather than nothing.
        return QCoreApplication::translate("Protocol", "Ошибка команды %1.").arg(error);
    }
}

} // namespace Protocol
