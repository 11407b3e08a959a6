#include "unitname.h"

#include "tooltext.h"

#include "addresscheck.h"
#include "netsettingscommand.h"

#include <QRegularExpression>

bool UnitName::parse(const QString &text, UnitName *name, QString *error)
{
    static const QRegularExpression idForm(
            QRegularExpression::anchoredPattern(QStringLiteral("id:(0|[1-9][0-9]{0,4})")));
    static const QRegularExpression addressForm(
            QRegularExpression::anchoredPattern(QStringLiteral("([0-9.]+):(0|[1-9][0-9]{0,4})")));
    QRegularExpressionMatch match = idForm.match(text);
    if (match.hasMatch()) {
        const int id = match.captured(1).toInt();
        if (id > 65534) {
            *error = ToolText::pick("unit '%1': an ID lies in 0..65534",
                                    "домофон '%1': ID лежит в пределах 0..65534")
                             .arg(text);
            return false;
        }
        name->kind = Kind::Id;
        name->id = quint16(id);
        return true;
    }
    match = addressForm.match(text);
    const std::optional<quint32> address =
            match.hasMatch() ? Protocol::parseIPv4(match.captured(1), true) : std::nullopt;
    const int port = match.hasMatch() ? match.captured(2).toInt() : 0;
    if (!address || port < 1 || port > 65535) {
        *error = ToolText::pick("unit '%1': expected HOST:PORT (an IPv4 address) or id:N",
                                "домофон '%1': нужно HOST:PORT (адрес IPv4) или id:N")
                         .arg(text);
        return false;
    }
    name->kind = Kind::Address;
    name->host = Protocol::dottedAddress(*address);
    name->port = quint16(port);
    return true;
}

QString UnitName::text() const
{
    if (kind == Kind::Id)
        return QStringLiteral("id:%1").arg(id);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}
