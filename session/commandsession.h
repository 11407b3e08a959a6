#pragma once

// A connection to door phones: the command server on the local command port,
// one socket for every unit. It acknowledges registrations by the listening
// filter and publishes each one as a value; it hands out channels, one per
// unit (or per front end), through which typed requests go with their own
// cancel. The window and the command-line tool both open one.

#include "retransmissionschedule.h"
#include "unitregistration.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVector>

class CommandChannel;
class ServerUDP;

class CommandSession : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        quint16 commandPort = 5757; // 0: a free one
        quint16 soundPort = 5758; // told to units in the acknowledgement
        // The listening filter: an address (the any-address for none) with
        // its port (0 any), an ID (-1 any).
        QHostAddress addressFilter = QHostAddress(QHostAddress::AnyIPv4);
        quint16 listenPort = 0;
        int idFilter = -1;
        RetransmissionSchedule schedule;
    };

    explicit CommandSession(const Settings &settings, QObject *parent = nullptr);
    ~CommandSession() override;

    // Binds the command port and starts the server thread; false when the
    // port cannot be opened, with the reason in errorText(). Returns at once
    // either way: nothing waits for the network.
    bool start();
    // Ends every request (cancelled) and the thread. Idempotent.
    void stop();
    bool isRunning() const { return running; }
    QString errorText() const { return bindError; }
    // The command port actually bound; 0 when not running.
    quint16 boundPort() const;
    const Settings &settings() const { return config; }

    // A new channel for one unit's requests, owned by `parent` (null while
    // not running).
    CommandChannel *openChannel(QObject *parent);
    ServerUDP *server() const { return commandServer; }

signals:
    // An accepted registration (acknowledged before it is reported).
    void registered(const UnitRegistration &registration);
    // Registrations the listening filter dropped (not acknowledged), the
    // newest of each unit, at most one batch every tenth of a second.
    void registrationsFiltered(const QVector<UnitRegistration> &registrations);
    // The raw registration as the server reports it.
    void authorization(const QString &host, const quint16 &port, const quint8 &version,
                       const QByteArray &datagram, const QDateTime &datetime);
    // A failure of the server thread after the start; `reset` asks to close.
    void error(const QString &msg, bool reset);

private:
    Settings config;
    ServerUDP *commandServer = nullptr;
    QString bindError;
    bool running = false;
};
