#pragma once

// The "Подключение" group: the listening mode (any door phone, one address,
// one ID), the local ports and "Подключить"/"Отключить". Opening a connection
// opens the command session and starts the audio link, closing ends both;
// while it is open the panel holds the command channel the pages send
// through and knows where their commands go.

#include "audiolink.h"
#include "commandstate.h"
#include "listening.h"
#include "retransmissionschedule.h"
#include "unitdestination.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

class CommandChannel;
class CommandSession;
class EventLog;
class HostRoutes;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QWidget;
class RegistrationPanel;
class ServerUDP;

class ConnectionPanel : public QObject, public UnitDestination
{
    Q_OBJECT

public:
    // The group's controls.
    struct Widgets
    {
        QRadioButton *anyMode = nullptr;
        QRadioButton *addressMode = nullptr;
        QRadioButton *idMode = nullptr;
        QLineEdit *listenAddress = nullptr;
        QSpinBox *listenPort = nullptr;
        QCheckBox *routing = nullptr;
        QSpinBox *listenedId = nullptr;
        QLabel *localLabel = nullptr;
        QLabel *commandPortLabel = nullptr;
        QSpinBox *commandPort = nullptr;
        QLabel *soundPortLabel = nullptr;
        QSpinBox *soundPort = nullptr;
        QPushButton *connectButton = nullptr;
    };

    // `window` parents the message boxes; the registration panel shows what
    // the command server hears, `audio` is the link that runs beside the
    // command session. Binds F9 to the connect button, explains the fields
    // in their tool tips and brings back the choices of the last run.
    ConnectionPanel(const Widgets &widgets, EventLog *log, RegistrationPanel *registration,
                    AudioLink *audio, QWidget *window, QObject *parent);

    static QKeySequence connectKey();
    // The group's controls in their reading order, `beforeConnect` (what
    // other parts put into the group) before the connect button.
    QList<QWidget *> tabChain(const QList<QWidget *> &beforeConnect) const;

    bool isOpen() const { return commandSession != nullptr; }
    // The channel of the open connection; null while closed or when the
    // command port could not be opened.
    CommandChannel *channel() const { return commandChannel; }
    ServerUDP *server() const;
    CommandSession *session() const { return commandSession; }
    // The schedule of the next connection's requests (tests shorten it).
    void setSchedule(const RetransmissionSchedule &value) { schedule = value; }

    // Where commands go: the registered unit in the any-door-phone and ID
    // modes, the operator's address and port in the one-address mode (with
    // port 0, "any port", the port the unit registered from).
    QString unitAddress() const override;
    quint16 unitPort() const override;
    // In the any-door-phone mode a command needs a registered unit: true
    // while that mode has none.
    bool missingRegistration() const;
    // The mode, filter and local ports as the controls hold them (those of
    // the open connection while one is open: the controls are locked then).
    Listening listening() const;

    // After the unit took new network settings: routes, the command server's
    // filter and the fields of the current mode follow it to its new address,
    // port and ID.
    void followUnit(const QString &address, quint16 port, int id);
    // The command server's restart state, in which registrations are neither
    // acknowledged nor shown (the unit is about to restart).
    void setRestart(bool value);
    // Closes the connection and opens it anew, the restart state set while
    // it closes (after a settings write or MAC change, whose jobs have
    // flushed the unit's ARP entry).
    void reconnect();
    // Closes the connection (also when none is open: the controls return to
    // their closed state).
    void close();
    // Stops the workers without touching the controls (the window goes away).
    void shutDown();

public slots:
    // A worker's error: a message box; with `reset` the connection closes
    // once the box is dismissed.
    void onError(const QString &msg, const bool &reset = false);
    // The command bar's state: ready enables the connect button, busy
    // disables it.
    void onCommandState(CommandState state);
    // The operator's cancel of the running command.
    void cancelCommand(const bool &value);

signals:
    // Before anything of a new connection exists.
    void opening();
    // The workers run and the controls show the open connection.
    void opened();
    // The workers have ended and the controls show the closed connection.
    void closed();
    // The command server was told to enter or leave its restart state.
    void restartSet(bool value);
    // Commands go to the unit's new address and port from now on.
    void destinationChanged(const QString &address, quint16 port);

private:
    void onConnectClicked();
    void open();
    void stopWorkers();
    void setCommonEnabled(bool value);
    void setToolTips();
    bool oneAddress() const;
    bool oneId() const;

    QWidget *window;
    RegistrationPanel *registration;
    AudioLink *audio;
    HostRoutes *routes;
    QRadioButton *anyMode;
    QRadioButton *addressMode;
    QRadioButton *idMode;
    QLineEdit *listenAddress;
    QSpinBox *listenPort;
    QCheckBox *routing;
    QSpinBox *listenedId;
    QLabel *localLabel;
    QLabel *commandPortLabel;
    QSpinBox *commandPort;
    QLabel *soundPortLabel;
    QSpinBox *soundPort;
    QPushButton *connectButton;
    CommandSession *commandSession = nullptr;
    RetransmissionSchedule schedule;
    // The click that closes the connection after an error with `reset`;
    // stopped when the connection closes otherwise, so a late one never
    // reopens it or reaches a closing one.
    QTimer *resetClick;
    CommandChannel *commandChannel = nullptr;
};
