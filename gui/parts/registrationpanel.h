#pragma once

// The "Регистрация" and "Состояние" groups: what the last accepted
// registration of a door phone said (address, port, ID, PIN, protocol, model
// and version, time) and the unit's status flags, which control answers
// update too. The registration is a value; the fields show it. With one
// unit chosen (in the units table), the groups show that unit's
// registrations only. Each registration also writes its line to the event
// list. Without a choice, many units registering at once are shown at most
// every ShowIntervalMs, the newest one each time (of the units that
// registered least often meanwhile, so that a flooding sender does not hide
// the door phones): a bench of a thousand units costs the groups (and what
// follows the shown unit) ten updates a second, not a thousand.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "unitregistration.h"

class EventLog;
class QCheckBox;
class QLineEdit;
class QWidget;

class RegistrationPanel : public QObject
{
    Q_OBJECT

public:
    // Registrations of any unit closer together than this wait for each
    // other; the newest is shown when the time is up.
    static constexpr int ShowIntervalMs = 100;

    // `band` is the information band that holds both groups; their widgets
    // are found by their object names.
    RegistrationPanel(QWidget *band, EventLog *log, QObject *parent);

    // The registration fields, `beside` (what stands beside them), then the
    // status boxes: their reading order.
    QList<QWidget *> tabChain(const QList<QWidget *> &beside) const;

    // Every field "?" and every status box partially checked (unknown).
    void reset();
    // The two status bytes: outputs (byte 0) and inputs (byte 1).
    void showStatusFlags(quint8 outputs, quint8 inputs);

    // The registered unit's address ("?" before a registration) and port (0
    // then).
    QString unitAddress() const;
    quint16 unitPort() const;
    // True once a unit registered (or was moved to an address and port).
    bool isRegistered() const { return hasUnit; }
    // The last accepted registration, with the status flags shown since.
    const UnitRegistration &registration() const { return current; }
    // Moves the panel to where the unit went after a settings write.
    void setUnitDestination(const QString &address, const QString &port);

    // Shows only the registrations of the unit at host:port from now on;
    // an empty host shows every unit's again (the last accepted one).
    void chooseUnit(const QString &host, quint16 port);
    bool hasChosenUnit() const { return !chosenHost.isEmpty(); }
    // Shows a registration that arrived earlier, without its event line (and
    // without `registered`: nothing new came).
    void showRegistration(const QString &host, const quint16 &port, const quint8 &Version,
                          const QByteArray &datagram, const QDateTime &datetime);

public slots:
    void onAuthorization(const QString &host, const quint16 &port, const quint8 &Version,
                         const QByteArray &datagram, const QDateTime &datetime);

signals:
    // The unit's address, ID, PIN and codec for the audio link.
    void setParams(const QString &DevAddr, const quint16 &DevNumber, const uint &DevPassword,
                   const quint16 &DevSndPort, const quint8 &codec);
    // The unit registered with another ID or PIN than the panel showed.
    void unitIdChanged(int id);
    void unitPinChanged(const QString &pin);
    // The model and version field changed: the unit is of `hardwareType`.
    void modelChanged(quint8 hardwareType);
    // A registration was accepted, from the unit shown (of `hardwareType`).
    void registered(quint8 hardwareType);
    // Every accepted registration, of whichever unit.
    void heard(const QString &host, const quint16 &port, const quint8 &Version,
               const QByteArray &datagram, const QDateTime &datetime);

private:
    struct Heard
    {
        QString host;
        quint16 port = 0;
        quint8 version = 0;
        QByteArray datagram;
        QDateTime time;
        quint8 hardwareType = 0;
        int count = 1; // registrations of its unit while it waited
    };
    void showHeard(const Heard &heard);
    void showWaiting();

    QLineEdit *protocolField;
    QLineEdit *addressField;
    QLineEdit *portField;
    QLineEdit *idField;
    QLineEdit *pinField;
    QLineEdit *versionField;
    QLineEdit *timeField;
    QList<QCheckBox *> statusBoxes; // the order of showStatusFlags' bits
    EventLog *log;
    QString chosenHost;
    quint16 chosenPort = 0;
    UnitRegistration current;
    bool hasUnit = false;
    // Without a choice: the newest registration of each unit not shown yet,
    // and when the groups last showed one.
    QHash<QString, Heard> waiting; // "host:port" → its newest
    QTimer waitingTimer;
    QElapsedTimer sinceShown;
};
