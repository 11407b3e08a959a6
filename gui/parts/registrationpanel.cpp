#include "registrationpanel.h"

#include "eventlog.h"
#include "packet.h"
#include "versioncommand.h"
#include "windowhelpers.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QStringList>

namespace {

const char timeFormat[] = "hh:mm:ss.zzz";

// Sources whose newest registration waits to be shown, at most.
constexpr int MaxWaitingSources = 4096;

// Sets the edit only when its text differs, so an unchanged value leaves the
// field (cursor, selection) and its dependants alone. True when it was set.
bool setIfDifferent(QLineEdit *edit, const QString &text)
{
    if (edit->text() == text)
        return false;
    edit->setText(text);
    return true;
}

// The button event of a keypad unit is a key number; 10, 11 and 12 are the
// keys "0", "*" and "#".
QString buttonText(quint8 hardwareType, quint8 value)
{
    // On types 5 and 6 the value 11 gives "*" and 7 gives "7"; on another type 11 stays "11".
    if (hardwareType == 5 || hardwareType == 6) {
        switch (value) {
        case 10:
            return QStringLiteral("0");
        case 11:
            return QStringLiteral("*");
        case 12:
            return QStringLiteral("#");
        default:
            break;
        }
    }
    return QString::number(value);
}

} // namespace

RegistrationPanel::RegistrationPanel(QWidget *band, EventLog *log, QObject *parent)
    : QObject(parent)
    , protocolField(namedChild<QLineEdit>(band, "leProtoVer"))
    , addressField(namedChild<QLineEdit>(band, "leDeviceIP"))
    , portField(namedChild<QLineEdit>(band, "leDevicePort"))
    , idField(namedChild<QLineEdit>(band, "leDeviceID"))
    , pinField(namedChild<QLineEdit>(band, "lePassword"))
    , versionField(namedChild<QLineEdit>(band, "leFirmwareVersion"))
    , timeField(namedChild<QLineEdit>(band, "leDateTime"))
    , statusBoxes {namedChild<QCheckBox>(band, "cbCall"),
                   namedChild<QCheckBox>(band, "cbMicrophone"),
                   namedChild<QCheckBox>(band, "cbSpeaker"),
                   namedChild<QCheckBox>(band, "cbRelay1"),
                   namedChild<QCheckBox>(band, "cbRelay2"),
                   namedChild<QCheckBox>(band, "cbRelay3"),
                   namedChild<QCheckBox>(band, "cbSensor2"),
                   namedChild<QCheckBox>(band, "cbSensor3"),
                   namedChild<QCheckBox>(band, "cbSensor1")}
    , log(log)
{
    waitingTimer.setSingleShot(true);
    connect(&waitingTimer, &QTimer::timeout, this, &RegistrationPanel::showWaiting);
    reset();
}

QList<QWidget *> RegistrationPanel::tabChain(const QList<QWidget *> &beside) const
{
    QList<QWidget *> chain {addressField,  portField,    idField,  pinField,
                            protocolField, versionField, timeField};
    chain += beside;
    // The boxes row by row: call, microphone, speaker; the sensors; the
    // relays.
    for (int bit : {0, 1, 2, 8, 6, 7, 3, 4, 5})
        chain << statusBoxes.at(bit);
    return chain;
}

void RegistrationPanel::reset()
{
    waitingTimer.stop();
    waiting.clear();
    current = UnitRegistration();
    hasUnit = false;
    const QString unknown = QStringLiteral("?");
    for (QLineEdit *field :
         {protocolField, addressField, portField, idField, pinField, versionField, timeField})
        field->setText(unknown);
    for (QCheckBox *box : qAsConst(statusBoxes))
        box->setCheckState(Qt::PartiallyChecked); // unknown
}

void RegistrationPanel::showStatusFlags(quint8 outputs, quint8 inputs)
{
    // Bits 0..7 of the outputs byte, then bit 0 of the inputs byte.
    for (int bit = 0; bit < statusBoxes.size(); ++bit) {
        const bool set = bit < 8 ? (outputs >> bit) & 1 : inputs & 1;
        // The check state, not only the checked value: coming from the
        // partially checked state, setChecked(true) keeps the value and
        // leaves the box drawn as unknown.
        statusBoxes.at(bit)->setCheckState(set ? Qt::Checked : Qt::Unchecked);
    }
    current.status0 = outputs;
    current.status1 = inputs;
}

QString RegistrationPanel::unitAddress() const
{
    return current.address.isEmpty() ? QStringLiteral("?") : current.address;
}

quint16 RegistrationPanel::unitPort() const
{
    return current.port;
}

void RegistrationPanel::setUnitDestination(const QString &address, const QString &port)
{
    const QString unknown = QStringLiteral("?");
    current.address = address;
    current.port = port.toUShort(); // 0 for the placeholder or a bad number
    hasUnit = address != unknown && port != unknown;
    addressField->setText(address);
    portField->setText(port);
    // A chosen unit is followed to where it went.
    if (!chosenHost.isEmpty()) {
        chosenHost = address;
        chosenPort = port.toUShort();
    }
}

void RegistrationPanel::chooseUnit(const QString &host, quint16 port)
{
    chosenHost = host;
    chosenPort = port;
    // What waited was any unit's; from now on the choice rules.
    waitingTimer.stop();
    waiting.clear();
}

void RegistrationPanel::onAuthorization(const QString &host, const quint16 &port,
                                        const quint8 &Version, const QByteArray &datagram,
                                        const QDateTime &datetime)
{
    Protocol::RegistrationInfo info;
    if (Version != 1 || !Protocol::parseRegistration(datagram, &info))
        return;
    emit heard(host, port, Version, datagram, datetime);

    const QString time = datetime.toString(QLatin1String(timeFormat));
    QStringList parts;
    parts << tr("[%1] <%2:%3> Регистрация").arg(time, host, QString::number(port));
    if (info.powerEvent != 0)
        parts << tr("{Питание: %1}").arg(info.powerEvent);
    if (info.buttonEvent != 0)
        parts << tr("{Кнопка: %1}").arg(buttonText(info.hardwareType, info.buttonEvent));
    if (info.sensor1Event != 0)
        parts << tr("{Датчик 1: %1}").arg(info.sensor1Event);
    if (info.sensor2Event != 0)
        parts << tr("{Датчик 2: %1}").arg(info.sensor2Event);
    log->addRegistration(parts.join(QLatin1Char(',')), datetime);

    const Heard heard {host, port, Version, datagram, datetime, info.hardwareType, 1};
    if (!chosenHost.isEmpty()) {
        if (host == chosenHost && port == chosenPort)
            showHeard(heard);
        return;
    }
    // Any unit: at once when the last one shown is old enough, else the
    // newest of each unit waits for the time to be up.
    if (!waitingTimer.isActive()
        && (!sinceShown.isValid() || sinceShown.elapsed() >= ShowIntervalMs)) {
        showHeard(heard);
        return;
    }
    const QString key = host + QLatin1Char(':') + QString::number(port);
    const auto known = waiting.find(key);
    if (known != waiting.end()) {
        const int count = known->count + 1;
        *known = heard;
        known->count = count;
    } else if (waiting.size() < MaxWaitingSources) {
        waiting.insert(key, heard);
    }
    if (!waitingTimer.isActive())
        waitingTimer.start(
                int(qBound(qint64(0), qint64(ShowIntervalMs) - sinceShown.elapsed(), qint64(ShowIntervalMs))));
}

void RegistrationPanel::showHeard(const Heard &heard)
{
    sinceShown.start();
    showRegistration(heard.host, heard.port, heard.version, heard.datagram, heard.time);
    emit registered(heard.hardwareType);
}

void RegistrationPanel::showWaiting()
{
    // The unit that registered least often while they waited, the newest of
    // those: a sender that floods the port does not hide the door phones.
    const Heard *chosen = nullptr;
    for (const Heard &heard : qAsConst(waiting)) {
        if (!chosen || heard.count < chosen->count
            || (heard.count == chosen->count && heard.time > chosen->time))
            chosen = &heard;
    }
    if (!chosen)
        return;
    const Heard heard = *chosen;
    waiting.clear();
    showHeard(heard);
}

void RegistrationPanel::showRegistration(const QString &host, const quint16 &port,
                                         const quint8 &Version, const QByteArray &datagram,
                                         const QDateTime &datetime)
{
    Protocol::RegistrationInfo info;
    if (Version != 1 || !Protocol::parseRegistration(datagram, &info))
        return;
    current = UnitRegistration::fromDatagram(host, port, datagram, datetime);
    hasUnit = true;

    const quint8 codec = info.codec();
    const quint16 id = info.header.deviceId;
    const quint32 pin = info.header.pin;
    emit setParams(host, id, pin, 0, codec);

    setIfDifferent(protocolField,
                   codec == 1 ? QStringLiteral("%1 (PCMA)").arg(Version)
                              : QStringLiteral("%1 (PCM)").arg(Version));
    setIfDifferent(addressField, host);
    setIfDifferent(portField, QString::number(port));
    if (setIfDifferent(idField, QString::number(id)))
        emit unitIdChanged(id);
    const QString pinString = Protocol::pinText(pin);
    if (setIfDifferent(pinField, pinString))
        emit unitPinChanged(pinString);
    if (setIfDifferent(
                versionField,
                Protocol::typeVersionText(info.hardwareType, info.versionMajor, info.versionMinor)))
        emit modelChanged(info.hardwareType);

    timeField->setText(datetime.toString(QLatin1String(timeFormat)));
    showStatusFlags(info.status0, info.status1);
}
