#include "addressfield.h"

#include <QHostAddress>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringList>

namespace AddressField {

bool check(QLineEdit *edit, bool anyAddress)
{
    const QString text = edit->text();
    // Four plain decimal parts: the address parser also reads octal ("010")
    // and hexadecimal ("0x0A") parts, which would silently turn a zero-padded
    // address into another one.
    static const QRegularExpression decimalPart(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
    const QStringList parts = text.split(QLatin1Char('.'));
    bool decimal = parts.size() == 4;
    for (const QString &part : parts)
        decimal = decimal && decimalPart.match(part).hasMatch();
    QHostAddress address;
    bool accepted = decimal && address.setAddress(text)
            && address.protocol() == QAbstractSocket::IPv4Protocol;
    if (accepted && !anyAddress) {
        const quint32 value = address.toIPv4Address();
        const quint32 first = value >> 24;
        const quint32 last = value & 0xff;
        accepted = first >= 1 && first <= 254 && last >= 1 && last <= 254;
    }
    edit->setStyleSheet(accepted ? QStringLiteral("QLineEdit{background: white;}")
                                 : QStringLiteral("QLineEdit{background: red;}"));
    return accepted;
}

} // namespace AddressField
