#include "addresscheck.h"

#include <QRegularExpression>

namespace Protocol {

std::optional<quint32> parseIPv4(const QString &text, bool anyAddress)
{
    // The whole text must match: "$" alone would also match before a final
    // line feed. The address parser is not used, as it also reads octal
    // ("010") and hexadecimal ("0x0A") parts and trims white space.
    static const QRegularExpression dotted(QRegularExpression::anchoredPattern(
            QStringLiteral("(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\."
                           "(0|[1-9][0-9]{0,2})")));
    const QRegularExpressionMatch match = dotted.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    quint32 value = 0;
    for (int part = 1; part <= 4; ++part) {
        const int octet = match.captured(part).toInt();
        if (octet > 255)
            return std::nullopt;
        value = (value << 8) | quint32(octet);
    }
    if (!anyAddress) {
        const quint32 first = value >> 24;
        const quint32 last = value & 0xFF;
        if (first < 1 || first > 254 || last < 1 || last > 254)
            return std::nullopt;
    }
    return value;
}

} // namespace Protocol
