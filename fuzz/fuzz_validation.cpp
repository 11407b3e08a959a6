// The checks of what the operator types: IPv4 addresses (strict and any),
// MAC addresses and the settings form before a write, on arbitrary text. An
// accepted address is exactly its dotted form, so nothing else (white space,
// a line feed, signs, other digits, padding) gets through; the settings form
// round-trips through the record a unit reports.
#include "addresscheck.h"
#include "commands.h"
#include "fuzzinput.h"
#include "maccommand.h"
#include "netsettingscommand.h"
#include "packet.h"

#include <QStringList>

#include <optional>

namespace {

// Four dot-separated parts of one to three ASCII digits, no leading zero,
// each at most 255.
std::optional<quint32> referenceIPv4(const QString &text, bool anyAddress)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3
            || (part.size() > 1 && part.at(0) == QLatin1Char('0')))
            return std::nullopt;
        int octet = 0;
        for (const QChar c : part) {
            if (c.unicode() < '0' || c.unicode() > '9')
                return std::nullopt;
            octet = octet * 10 + (c.unicode() - '0');
        }
        if (octet > 255)
            return std::nullopt;
        value = (value << 8) | quint32(octet);
    }
    const quint32 first = value >> 24;
    const quint32 last = value & 0xFF;
    if (!anyAddress && (first < 1 || first > 254 || last < 1 || last > 254))
        return std::nullopt;
    return value;
}

void checkAddress(const QString &text)
{
    for (const bool anyAddress : {true, false}) {
        const std::optional<quint32> value = Protocol::parseIPv4(text, anyAddress);
        FUZZ_CHECK(value == referenceIPv4(text, anyAddress));
        FUZZ_CHECK(Protocol::isAcceptableIPv4(text, anyAddress) == value.has_value());
        if (value)
            FUZZ_CHECK(Protocol::dottedAddress(*value) == text);
    }
}

void checkAddressValue(quint32 value)
{
    const QString text = Protocol::dottedAddress(value);
    FUZZ_CHECK(Protocol::parseIPv4(text, true) == value);
    FUZZ_CHECK(Protocol::parseIPv4(text, false).has_value()
               == referenceIPv4(text, false).has_value());
}

bool isMacForm(const QString &text)
{
    if (text.size() != 17)
        return false;
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (i % 3 == 2 ? c != ':' : !hex)
            return false;
    }
    return true;
}

void checkMacText(const QString &text)
{
    const std::optional<QByteArray> mac = Protocol::macFromText(text);
    FUZZ_CHECK(mac.has_value() == isMacForm(text));
    if (mac) {
        FUZZ_CHECK(mac->size() == 6);
        FUZZ_CHECK(QString::fromLatin1(mac->toHex(':')).toUpper() == text.toUpper());
    }
    Protocol::checkMac(text);
}

void checkMacBytes(const QByteArray &bytes)
{
    const QString text = QString::fromLatin1(bytes.toHex(':')).toUpper();
    FUZZ_CHECK(Protocol::macFromText(text) == bytes);
    const int expected = int(bytes == QByteArray(6, '\0')) + int((quint8(bytes.at(0)) & 0x03) != 0)
            + int(quint8(bytes.at(5)) == 0xFF);
    FUZZ_CHECK(Protocol::checkMac(text).size() == expected);
}

void checkForm(const Protocol::NetSettingsForm &form)
{
    using Field = Protocol::NetSettingsField;
    std::optional<Field> expected;
    if (!referenceIPv4(form.deviceIp, false))
        expected = Field::DeviceIp;
    else if (!referenceIPv4(form.subnetMask, true))
        expected = Field::SubnetMask;
    else if (!referenceIPv4(form.gateway, true))
        expected = Field::Gateway;
    else if (form.devicePort == form.soundPort)
        expected = Field::DevicePorts;
    else if (!referenceIPv4(form.serverIp, false))
        expected = Field::ServerIp;

    const std::optional<Protocol::NetSettingsProblem> problem = Protocol::checkNetSettings(form);
    FUZZ_CHECK(problem.has_value() == expected.has_value());
    if (problem) {
        FUZZ_CHECK(problem->field == *expected && !problem->message.isEmpty());
        return;
    }
    // A form that may be written reads back the same from its record.
    const Protocol::NetSettingsRecord record = Protocol::recordFromForm(form);
    const Protocol::NetSettingsForm shown = Protocol::formFromRecord(record);
    FUZZ_CHECK(shown.deviceIp == form.deviceIp && shown.subnetMask == form.subnetMask
               && shown.gateway == form.gateway && shown.serverIp == form.serverIp);
    FUZZ_CHECK(shown.devicePort == form.devicePort && shown.soundPort == form.soundPort);
}

void checkRecord(const QByteArray &bytes)
{
    Protocol::NetSettingsRecord record;
    if (!Protocol::NetSettingsRecord::parse(bytes, 0, &record))
        return;
    // What a unit reports, shown and written back unchanged, is the same
    // record but for a PIN that has no text (it ends at a zero or a byte
    // beyond ASCII) and the relay bits that the form has no box for (4-7).
    Protocol::NetSettingsRecord again = Protocol::recordFromForm(Protocol::formFromRecord(record));
    FUZZ_CHECK(again.pin == Protocol::pinFromText(Protocol::pinText(record.pin)));
    again.pin = record.pin;
    FUZZ_CHECK(again.relayModes == (record.relayModes & 0x0F));
    again.relayModes = record.relayModes;
    FUZZ_CHECK(again.toBytes() == record.toBytes());
}

QString textFrom(const QByteArray &bytes, bool utf8)
{
    return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes.constData(), bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 flags = input.takeU8();
    const bool utf8 = flags & 0x01;
    const quint32 value = input.takeU32();
    const quint16 devicePort = input.takeU16();
    const quint16 soundPort = (flags & 0x02) ? devicePort : input.takeU16();
    const QByteArray macBytes = input.take(6);
    const QByteArray record = input.take(Protocol::NetSettingsRecordSize);
    QStringList texts;
    while (!input.atEnd() && texts.size() < 4)
        texts.append(textFrom(input.takeDatagram(), utf8));

    checkAddressValue(value);
    for (const QString &text : qAsConst(texts)) {
        checkAddress(text);
        checkMacText(text);
    }
    if (macBytes.size() == 6)
        checkMacBytes(macBytes);
    checkRecord(record);

    // The form's four addresses: typed text, or the dotted form of a value.
    Protocol::NetSettingsForm form;
    QString *fields[] = {&form.deviceIp, &form.subnetMask, &form.gateway, &form.serverIp};
    for (int i = 0; i < 4; ++i)
        *fields[i] = (flags & (0x10 << i)) && i < texts.size()
                ? texts.at(i)
                : Protocol::dottedAddress(value + quint32(i) * 0x01010101u);
    form.devicePort = devicePort;
    form.soundPort = soundPort;
    checkForm(form);
    return 0;
}
