#pragma once

// The network settings: read (command 11) and write (command 2) of the unit's
// network and operating settings, the form they are edited in, and the checks
// a write passes before anything is sent.

#include "commandresult.h"
#include "commands.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QObject;

namespace Protocol {

// The settings as the operator edits them: addresses as typed, time-outs in
// the units shown, the off/on switches apart from their values.
struct NetSettingsForm
{
    QString deviceIp;
    QString subnetMask;
    QString gateway;
    QString serverIp;
    quint16 serverPort = 5757;
    quint16 devicePort = 5757;
    quint16 soundPort = 5758;
    quint16 deviceNumber = 0;
    QString pin; // up to four Latin-1 characters
    quint8 authorizationTimeout = 30; // seconds
    std::array<bool, 3> relayNormallyClosed {{false, false, false}};
    bool relay1Emergency = false; // open relay 1 on a call while the server is lost
    quint8 microphoneVolume = 1;
    quint8 speakerVolume = 1;
    bool echoEnabled = true;
    quint8 echoThreshold = 7; // meaningful when enabled
    int echoTimeoutMs = 400; // sent in units of 100 ms, truncated
    bool noiseEnabled = true;
    quint8 noiseThreshold = 3;
    int noiseTimeoutMs = 1000;
    bool callTimeoutEnabled = true;
    quint8 callTimeout = 15; // seconds

    bool operator==(const NetSettingsForm &other) const;
    bool operator!=(const NetSettingsForm &other) const { return !(*this == other); }
};

// The speaker volume's range by the unit's hardware type: 1..63 on type 7,
// 1..4 on every other type; SpeakerVolumeWidest is the largest maximum of any
// type, for a unit whose type is not known.
constexpr int SpeakerVolumeMinimum = 1;
constexpr int SpeakerVolumeWidest = 63;
int speakerVolumeMaximum(quint8 hardwareType);

// The field that a write check refused.
enum class NetSettingsField { DeviceIp, SubnetMask, Gateway, DevicePorts, ServerIp };

// The texts that the refusal messages name: the device tab page's object name
// and the field labels.
struct NetSettingsLabels
{
    QString page = QStringLiteral("gbNetSet_Device");
    QString deviceIp = QStringLiteral("IP адрес домофона");
    QString subnetMask = QStringLiteral("Маска подсети");
    QString gateway = QStringLiteral("Шлюз");
    QString serverIp = QStringLiteral("IP адрес сервера");
    QString devicePort = QStringLiteral("Порт управления");
    QString soundPort = QStringLiteral("Порт звука");
};

struct NetSettingsProblem
{
    NetSettingsField field;
    QString message;
    CommandFailure failure() const { return CommandFailure::invalid(message); }
};

// The checks before a write, in this order, stopping at the first failure:
// the unit's address (strict), the mask and the gateway (any address), the
// command port unlike the sound port, the server address (strict). Messages:
// "Неверное значение \"%1: %2\"." (page, the field's label) and "Порт команд и
// порт звука не должны совпадать (\"%1: %2\" = \"%1.%3)\"." (page, the two
// port labels). Nothing when the form may be written.
std::optional<NetSettingsProblem> checkNetSettings(const NetSettingsForm &form,
                                                   const NetSettingsLabels &labels = {});

// The record that a checked form writes; the record that a read answer
// carries, as the form shows it (a zero threshold or call time-out switches it
// off and leaves its value 0).
NetSettingsRecord recordFromForm(const NetSettingsForm &form);
NetSettingsForm formFromRecord(const NetSettingsRecord &record);

// "a.b.c.d" of an address value (first octet in the high byte).
QString dottedAddress(quint32 address);

// The 21-byte read request and the 58-byte write request.
QByteArray settingsReadRequest(quint16 deviceId, quint32 pin, qint64 timeMs);
QByteArray settingsWriteRequest(quint16 deviceId, quint32 pin, const NetSettingsRecord &record,
                                qint64 timeMs);

// The common answer checks, then the record at offset 22 (59 bytes or more,
// else "Неверный размер пакета положительного ответа.").
CommandResult<NetSettingsRecord> readSettingsAnswer(qint32 error, const QByteArray &answer);
// The common answer checks only.
CommandStatus readSettingsWriteAnswer(qint32 error, const QByteArray &answer);

} // namespace Protocol
