/*
 * Moves one cursor over a copy of the input, so the order in which a target calls these methods
 * defines its script format.
 */
#include "fuzzinput.h"

FuzzInput::FuzzInput(const uint8_t *data, size_t size)
    : bytes(reinterpret_cast<const char *>(data), int(size))
{ }

quint8 FuzzInput::takeU8()
{
    return atEnd() ? 0 : quint8(bytes.at(position++));
}

quint16 FuzzInput::takeU16()
{
    // Read in its own statement because the operands of | have no fixed order: 34 12 gives 0x1234.
    const quint16 low = takeU8();
    return quint16(low | (takeU8() << 8));
}

quint32 FuzzInput::takeU32()
{
    const quint32 low = takeU16();
    return low | (quint32(takeU16()) << 16);
}

QByteArray FuzzInput::take(int count)
{
    const QByteArray part = bytes.mid(position, qMax(0, count));
    position += part.size();
    return part;
}

QByteArray FuzzInput::takeDatagram()
{
    return take(takeU16());
}

QByteArray FuzzInput::takeRest()
{
    return take(remaining());
}
