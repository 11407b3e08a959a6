#pragma once

// The "Регистрация" and "Состояние" groups: what the last accepted
// registration of a door phone said (address, port, ID, PIN, protocol, model
// and version, time) and the unit's status flags, which control answers
// update too. The registration is a value; the fields show it. With one
// unit chosen (in the units table), the groups show that unit's
// registrations only. Each registration also writes its line to the event
// list.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include "unitregistration.h"

class EventLog;
class QCheckBox;
class QLineEdit;
class QWidget;

class RegistrationPanel : public QObject
{
    Q_OBJECT

public:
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
};
