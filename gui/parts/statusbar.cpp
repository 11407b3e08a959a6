#include "statusbar.h"

#include "commandbar.h"
#include "commandchannel.h"
#include "connectionpanel.h"
#include "elidedlabel.h"
#include "registrationpanel.h"
#include "serverudp.h"
#include "windowhelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

namespace {

// Often enough that the seconds shown never lag a second behind.
constexpr int TickMs = 250;

ElidedLabel *addLabel(QStatusBar *bar, const char *name, int stretch)
{
    auto *label = new ElidedLabel(bar);
    label->setObjectName(QLatin1String(name));
    // Each its own field, apart from its neighbours.
    label->setFrameShape(QFrame::StyledPanel);
    label->setContentsMargins(4, 0, 4, 0);
    bar->addWidget(label, stretch);
    return label;
}

} // namespace

StatusBar::StatusBar(QMainWindow *window, ConnectionPanel *connection,
                     RegistrationPanel *registration, CommandBar *bar, QObject *parent)
    : QObject(parent)
    , connection(connection)
    , registration(registration)
    , bar(bar)
    , clock(new QTimer(this))
{
    auto *statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(true);
    window->setStatusBar(statusBar);
    listeningLabel = addLabel(statusBar, "lStatusListening", 0);
    unitLabel = addLabel(statusBar, "lStatusUnit", 0);
    commandLabel = addLabel(statusBar, "lStatusCommand", 1);
    filteredLabel = addLabel(statusBar, "lStatusFiltered", 0);
    // Brown on a light bar; lighter where the palette is dark.
    filteredLabel->setStyleSheet(
            QStringLiteral("QLabel { color: %1; }")
                    .arg(legibleColour(QColor(0xA0, 0x50, 0x00),
                                       statusBar->palette().color(QPalette::Window))
                                 .name()));
    filteredLabel->hide();
    monotonic.start();

    clock->setInterval(TickMs);
    connect(clock, &QTimer::timeout, this, &StatusBar::tick);
    connect(connection, &ConnectionPanel::opened, this, &StatusBar::onOpened);
    connect(connection, &ConnectionPanel::closed, this, &StatusBar::onClosed);
    connect(connection, &ConnectionPanel::destinationChanged, this, [this] {
        listened = this->connection->listening();
        showListening();
    });
    connect(registration, &RegistrationPanel::unitIdChanged, this,
            [this](int id) { unitId = QString::number(id); });
    connect(registration, &RegistrationPanel::registered, this, &StatusBar::onRegistered);
    connect(bar, &CommandBar::stateChanged, this, &StatusBar::onCommandState);
    connect(bar, &CommandBar::outcomeReported, this, &StatusBar::onCommandOutcome);
    connect(bar, &CommandBar::restartWaitReported, this, &StatusBar::onRestartWait);

    onClosed();
}

void StatusBar::onOpened()
{
    listened = connection->listening();
    sinceRegistration.invalidate();
    server = connection->server();
    if (server)
        countdown.setSchedule(server->schedule());
    if (CommandChannel *channel = connection->channel()) {
        // The channel reports the transmissions and the end of each request;
        // what a command came to, its page reports.
        connect(channel, &CommandChannel::progress, this, &StatusBar::onProgress);
        connect(channel, &CommandChannel::requestEnded, this, &StatusBar::onAnswer);
    }
    clock->start();
    showListening();
    showUnit();
    showFiltered();
}

void StatusBar::onClosed()
{
    clock->stop();
    server = nullptr;
    sinceRegistration.invalidate();
    listeningLabel->setLine(StatusTexts::notListening());
    unitLabel->setLine(QString());
    unitLabel->hide();
    filteredLabel->hide();
    if (commandRunning)
        finishCommand();
}

void StatusBar::onRegistered()
{
    sinceRegistration.start();
    showUnit();
}

void StatusBar::onCommandState(CommandState state)
{
    if (state == CommandState::Busy && !commandRunning) {
        commandRunning = true;
        sentAny = false;
        betweenRequests = false;
        restartWaitEndMs = -1;
        outcomeKnown = false;
        commandName = bar->currentCommandName();
        countdown.start();
        showCommand();
    } else if ((state == CommandState::NoConnection || state == CommandState::Ready)
               && commandRunning) {
        finishCommand();
    }
}

void StatusBar::onProgress(int transmission, int timeoutMs)
{
    if (!commandRunning)
        return;
    sentAny = true;
    betweenRequests = false;
    countdown.report(transmission, timeoutMs, monotonic.elapsed());
    showCommand();
}

void StatusBar::onAnswer()
{
    if (!commandRunning)
        return;
    // One request of the command ended; a command of several goes on with
    // the next one, whose countdown starts afresh. Only the page knows
    // whether it does, so the text stays until the next report or tick.
    betweenRequests = true;
    countdown.start();
}

void StatusBar::onCommandOutcome(StatusTexts::Outcome reported)
{
    if (!commandRunning)
        return;
    outcome = reported;
    outcomeKnown = true;
    showCommand();
}

void StatusBar::onRestartWait(int longestMs)
{
    if (!commandRunning || (longestMs <= 0 && restartWaitEndMs < 0))
        return;
    restartWaitEndMs = longestMs > 0 ? monotonic.elapsed() + longestMs : -1;
    // Waiting or done with it, no request is out: the next one reports itself.
    betweenRequests = true;
    showCommand();
}

void StatusBar::finishCommand()
{
    if (!commandRunning)
        return;
    commandRunning = false;
    // Without a reported outcome the command was cut short by the closing
    // connection: after something went out, that is as good as cancelled.
    if (!outcomeKnown)
        outcome = sentAny ? StatusTexts::Outcome::Cancelled : StatusTexts::Outcome::NotSent;
    commandLabel->setLine(StatusTexts::finished(commandName, outcome));
}

void StatusBar::tick()
{
    showUnit();
    if (commandRunning)
        showCommand();
    showFiltered();
}

void StatusBar::showListening()
{
    listeningLabel->setLine(StatusTexts::listening(listened));
}

void StatusBar::showUnit()
{
    unitLabel->show();
    const QString text = sinceRegistration.isValid() && registration->isRegistered()
            ? StatusTexts::unit(registration->unitAddress(), registration->unitPort(), unitId,
                                sinceRegistration.elapsed())
            : StatusTexts::noUnit();
    unitLabel->setLine(text);
}

void StatusBar::showCommand()
{
    const qint64 now = monotonic.elapsed();
    QString text;
    if (outcomeKnown)
        text = StatusTexts::finished(commandName, outcome);
    else if (restartWaitEndMs >= 0)
        text = StatusTexts::waitingForRestart(commandName, restartWaitEndMs - now);
    else if (betweenRequests)
        text = StatusTexts::inProgress(commandName);
    else
        text = StatusTexts::running(commandName, countdown.transmission(), countdown.waitExtended(),
                                    countdown.msLeft(now));
    commandLabel->setLine(text);
}

void StatusBar::showFiltered()
{
    const quint64 count = server ? server->filteredRegistrationCount() : 0;
    if (count == 0) {
        filteredLabel->hide();
        return;
    }
    const ServerUDP::FilteredRegistration last = server->lastFilteredRegistration();
    filteredLabel->setLine(StatusTexts::filtered(count, last.host, last.port, last.deviceId));
    filteredLabel->setHint(StatusTexts::filteredHint(listened.mode));
    filteredLabel->show();
}
