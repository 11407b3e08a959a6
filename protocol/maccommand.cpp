/*
 * Turns a typed MAC address into a change request in separate steps: checkMac judges the values,
 * macFromText the form, and macRequest packs the bytes behind the common header. Neither check
 * calls the other, so a caller needs both.
 */
#include "maccommand.h"

#include "answercheck.h"
#include "commands.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace Protocol {

QStringList checkMac(const QString &mac)
{
    // The checks do not exclude each other: "03:00:00:00:00:FF" collects two messages, since 3 &
    // 0x03 is 3 and the last byte is 0xFF.
    QStringList messages;
    if (mac == QLatin1String("00:00:00:00:00:00"))
        messages << QCoreApplication::translate("Protocol", "MAC адрес не может быть нулевым.");
    // A unicast, globally administered address: bits 0 and 1 of the first byte clear.
    if (mac.left(2).toInt(nullptr, 16) & 0x03)
        messages << QCoreApplication::translate(
                "Protocol", "У первого байта адреса два младших бита должны быть равны '0'.");
    if (mac.right(2).toInt(nullptr, 16) == 0xFF)
        messages << QCoreApplication::translate(
                "Protocol", "Последний байт адреса не должнен быть равен 'FF'.");
    return messages;
}

std::optional<QByteArray> macFromText(const QString &text)
{
    // Built once and anchored at both ends, so an address with text around it is refused.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
            QStringLiteral("[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}")));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QByteArray::fromHex(text.toLatin1().replace(':', QByteArray()));
}

QByteArray macRequest(quint16 deviceId, quint32 pin, const QByteArray &mac, qint64 timeMs)
{
    QByteArray request = buildRequestHeader(CommandChangeMac, deviceId, pin, timeMs);
    request.append(buildMacParams(mac));
    return request;
}

CommandStatus readMacAnswer(qint32 error, const QByteArray &answer)
{
    return checkAnswer(error, answer);
}

} // namespace Protocol
