#pragma once

// The window's status bar: whether the program listens (ports and filter),
// the registered unit and how long ago it last registered, the running
// command with its transmission and the time left before the command server
// gives up (or, between the requests of a longer command, that it goes on or
// waits for the unit's restart), then the whole command's outcome in a word;
// and, when the listening filter drops registrations, how many and the last
// one's source and ID, so that a unit that "does not appear" shows why.

#include "commandcountdown.h"
#include "commandstate.h"
#include "listening.h"
#include "statustexts.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class CommandBar;
class ConnectionPanel;
class ElidedLabel;
class QLineEdit;
class QMainWindow;
class QTabWidget;
class QTimer;
class RegistrationPanel;
class ServerUDP;

class StatusBar : public QObject
{
    Q_OBJECT

public:
    // Adds the bar to `window` below the form.
    StatusBar(QMainWindow *window, ConnectionPanel *connection, RegistrationPanel *registration,
              CommandBar *bar, QObject *parent);

private:
    void onOpened();
    void onClosed();
    void onRegistered();
    void onCommandState(CommandState state);
    void onProgress(int transmission, int timeoutMs);
    void onAnswer();
    void onCommandOutcome(StatusTexts::Outcome outcome);
    void onRestartWait(int longestMs);
    void finishCommand();
    void tick();
    void showListening();
    void showUnit();
    void showCommand();
    void showFiltered();

    ConnectionPanel *connection;
    RegistrationPanel *registration;
    CommandBar *bar;
    QString unitId; // as the registration panel shows it
    ElidedLabel *listeningLabel;
    ElidedLabel *unitLabel;
    ElidedLabel *commandLabel;
    ElidedLabel *filteredLabel;
    QTimer *clock;
    QPointer<ServerUDP> server;
    Listening listened;

    QElapsedTimer sinceRegistration;
    QElapsedTimer monotonic;
    CommandCountdown countdown;
    QString commandName;
    bool commandRunning = false;
    bool sentAny = false; // a request of the running command went out
    bool betweenRequests = false; // an answer came, the next request is not out yet
    qint64 restartWaitEndMs = -1; // on `monotonic`, while the command waits for a restart
    bool outcomeKnown = false;
    StatusTexts::Outcome outcome = StatusTexts::Outcome::NotSent;
};
