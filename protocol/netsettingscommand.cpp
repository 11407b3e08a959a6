#include "netsettingscommand.h"

#include "addresscheck.h"
#include "answercheck.h"

#include <QCoreApplication>
#include <QPointer>

namespace Protocol {

bool NetSettingsForm::operator==(const NetSettingsForm &o) const
{
    // Compares field by field, so a field added to the form has to be added here too, or its edits
    // go unnoticed. Addresses are compared as typed text, not as values.
    return deviceIp == o.deviceIp && subnetMask == o.subnetMask && gateway == o.gateway
            && serverIp == o.serverIp && serverPort == o.serverPort && devicePort == o.devicePort
            && soundPort == o.soundPort && deviceNumber == o.deviceNumber && pin == o.pin
            && authorizationTimeout == o.authorizationTimeout
            && relayNormallyClosed == o.relayNormallyClosed && relay1Emergency == o.relay1Emergency
            && microphoneVolume == o.microphoneVolume && speakerVolume == o.speakerVolume
            && echoEnabled == o.echoEnabled && echoThreshold == o.echoThreshold
            && echoTimeoutMs == o.echoTimeoutMs && noiseEnabled == o.noiseEnabled
            && noiseThreshold == o.noiseThreshold && noiseTimeoutMs == o.noiseTimeoutMs
            && callTimeoutEnabled == o.callTimeoutEnabled && callTimeout == o.callTimeout;
}

int speakerVolumeMaximum(quint8 hardwareType)
{
    return hardwareType == 7 ? SpeakerVolumeWidest : 4;
}

std::optional<NetSettingsProblem> checkNetSettings(const NetSettingsForm &form,
                                                   const NetSettingsLabels &labels)
{
    const auto refused = [&](NetSettingsField field, const QString &label) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside a page name would
        // not be replaced again.
        return NetSettingsProblem {
                field,
                QCoreApplication::translate("Protocol", "Неверное значение \"%1: %2\".")
                        .arg(labels.page, label)};
    };
    if (!isAcceptableIPv4(form.deviceIp, false))
        return refused(NetSettingsField::DeviceIp, labels.deviceIp);
    if (!isAcceptableIPv4(form.subnetMask, true))
        return refused(NetSettingsField::SubnetMask, labels.subnetMask);
    if (!isAcceptableIPv4(form.gateway, true))
        return refused(NetSettingsField::Gateway, labels.gateway);
    if (form.devicePort == form.soundPort)
        return NetSettingsProblem {
                NetSettingsField::DevicePorts,
                QCoreApplication::translate("Protocol",
                                            "Порт команд и порт звука не должны совпадать "
                                            "(\"%1: %2\" = \"%1.%3)\".")
                        .arg(labels.page, labels.devicePort, labels.soundPort)};
    if (!isAcceptableIPv4(form.serverIp, false))
        return refused(NetSettingsField::ServerIp, labels.serverIp);
    return std::nullopt;
}

NetSettingsRecord recordFromForm(const NetSettingsForm &form)
{
    NetSettingsRecord record;
    // A text that does not parse turns into address 0 without any report, so the form has to pass
    // checkNetSettings first.
    record.deviceIp = parseIPv4(form.deviceIp, true).value_or(0);
    record.subnetMask = parseIPv4(form.subnetMask, true).value_or(0);
    record.gateway = parseIPv4(form.gateway, true).value_or(0);
    record.serverIp = parseIPv4(form.serverIp, true).value_or(0);
    record.serverPort = form.serverPort;
    record.devicePort = form.devicePort;
    record.soundPort = form.soundPort;
    record.deviceNumber = form.deviceNumber;
    record.pin = pinFromText(form.pin);
    record.authorizationTimeout = form.authorizationTimeout;
    // One bit per switch: relays 1 to 3 in bits 0 to 2, the emergency opening in bit 3. With
    // relays 1 and 3 normally closed and the emergency opening on, the byte is 0x01 | 0x04 | 0x08
    // = 0x0D.
    record.relayModes = quint8(
            (form.relayNormallyClosed[0] ? 0x01 : 0) | (form.relayNormallyClosed[1] ? 0x02 : 0)
            | (form.relayNormallyClosed[2] ? 0x04 : 0) | (form.relay1Emergency ? 0x08 : 0));
    record.microphoneVolume = form.microphoneVolume;
    record.speakerVolume = form.speakerVolume;
    // The record has no separate switch: threshold 0 means off. The number typed beside a
    // switched-off echo is therefore lost, and an enabled echo with threshold 0 reads back as
    // disabled.
    record.echoThreshold = form.echoEnabled ? form.echoThreshold : 0;
    // Whole steps of 100 ms: 450 ms becomes 4 and reads back as 400. The bound comes before the
    // cast, as 25600 ms would give 256 and wrap to 0 in one byte; it stays at 255 instead.
    record.echoTimeout = quint8(qBound(0, form.echoTimeoutMs / 100, 255));
    record.noiseThreshold = form.noiseEnabled ? form.noiseThreshold : 0;
    record.noiseTimeout = quint8(qBound(0, form.noiseTimeoutMs / 100, 255));
    record.callTimeout = form.callTimeoutEnabled ? form.callTimeout : 0;
    return record;
}

NetSettingsForm formFromRecord(const NetSettingsRecord &record)
{
    NetSettingsForm form;
    form.deviceIp = dottedAddress(record.deviceIp);
    form.subnetMask = dottedAddress(record.subnetMask);
    form.gateway = dottedAddress(record.gateway);
    form.serverIp = dottedAddress(record.serverIp);
    form.serverPort = record.serverPort;
    form.devicePort = record.devicePort;
    form.soundPort = record.soundPort;
    form.deviceNumber = record.deviceNumber;
    form.pin = pinText(record.pin);
    form.authorizationTimeout = record.authorizationTimeout;
    // Undoes the packing in recordFromForm: 0x0D gives true, false, true here, and its bit 3 sets
    // the emergency opening below.
    for (int i = 0; i < 3; ++i)
        form.relayNormallyClosed[size_t(i)] = record.relayModes & (0x01 << i);
    form.relay1Emergency = record.relayModes & 0x08;
    form.microphoneVolume = record.microphoneVolume;
    form.speakerVolume = record.speakerVolume;
    form.echoEnabled = record.echoThreshold != 0;
    form.echoThreshold = record.echoThreshold;
    form.echoTimeoutMs = record.echoTimeout * 100;
    form.noiseEnabled = record.noiseThreshold != 0;
    form.noiseThreshold = record.noiseThreshold;
    form.noiseTimeoutMs = record.noiseTimeout * 100;
    form.callTimeoutEnabled = record.callTimeout != 0;
    form.callTimeout = record.callTimeout;
    return form;
}

QString dottedAddress(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
            .arg(address >> 24)
            .arg((address >> 16) & 0xFF)
            .arg((address >> 8) & 0xFF)
            .arg(address & 0xFF);
}

QByteArray settingsReadRequest(quint16 deviceId, quint32 pin, qint64 timeMs)
{
    return buildRequestHeader(CommandReadSettings, deviceId, pin, timeMs);
}

QByteArray settingsWriteRequest(quint16 deviceId, quint32 pin, const NetSettingsRecord &record,
                                qint64 timeMs)
{
    QByteArray request = buildRequestHeader(CommandWriteSettings, deviceId, pin, timeMs);
    request.append(record.toBytes());
    return request;
}

CommandResult<NetSettingsRecord> readSettingsAnswer(qint32 error, const QByteArray &answer)
{
    // The common checks go first, so a refusal by the unit is reported as such and not as a wrong
    // packet size.
    const CommandStatus checked = checkAnswer(error, answer);
    if (!checked)
        return checked.failure();
    NetSettingsRecord record;
    if (answer.size() < NetSettingsReadAnswerMinSize
        || !NetSettingsRecord::parse(answer, AnswerHeaderSize, &record))
        return CommandFailure::badAnswer(positiveAnswerSizeText());
    return record;
}

CommandStatus readSettingsWriteAnswer(qint32 error, const QByteArray &answer)
{
    return checkAnswer(error, answer);
}

} // namespace Protocol
