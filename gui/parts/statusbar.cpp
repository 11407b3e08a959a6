#include "statusbar.h"

#include "commandbar.h"
#include "connectionpanel.h"
#include "elidedlabel.h"
#include "registrationpanel.h"
#include "serverudp.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include "ui_mainwindow.h"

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

StatusBar::StatusBar(QMainWindow *window, const Ui::MainWindow &form, ConnectionPanel *connection,
                     RegistrationPanel *registration, CommandBar *bar, QObject *parent)
    : QObject(parent)
    , connection(connection)
    , registration(registration)
    , pages(form.stackedCmd)
    , unitId(form.leDeviceID)
    , clock(new QTimer(this))
{
    // The command group's info line above the pages stays empty; the bar
    // below says what it might, and takes its room, so that the window
    // still opens at the form's size.
    if (form.labelInfo->text().isEmpty())
        form.labelInfo->hide();

    auto *statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(true);
    window->setStatusBar(statusBar);
    listeningLabel = addLabel(statusBar, "lStatusListening", 0);
    unitLabel = addLabel(statusBar, "lStatusUnit", 0);
    commandLabel = addLabel(statusBar, "lStatusCommand", 1);
    filteredLabel = addLabel(statusBar, "lStatusFiltered", 0);
    filteredLabel->setStyleSheet(QStringLiteral("QLabel { color: #a05000; }"));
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
    connect(registration, &RegistrationPanel::registered, this, &StatusBar::onRegistered);
    connect(bar, &CommandBar::stateChanged, this, &StatusBar::onCommandState);

    onClosed();
}

void StatusBar::onOpened()
{
    listened = connection->listening();
    sinceRegistration.invalidate();
    server = connection->server();
    if (server) {
        // The server's thread reports; these arrive queued, in order with
        // the outcome that the command channel hands to the page.
        connect(server, &ServerUDP::commandProgress, this, &StatusBar::onProgress,
                Qt::QueuedConnection);
        connect(server, &ServerUDP::recvCommand, this, &StatusBar::onOutcome, Qt::QueuedConnection);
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

void StatusBar::onCommandState(int state)
{
    if (state == 2 && !commandRunning) {
        commandRunning = true;
        outcomeKnown = false;
        commandName = pages->tabText(pages->currentIndex());
        countdown.start();
        showCommand();
    } else if ((state == 0 || state == 1) && commandRunning) {
        // The outcome that the page has just handled may still be queued
        // here: it was posted together with the page's, so it comes first.
        QMetaObject::invokeMethod(this, &StatusBar::finishCommand, Qt::QueuedConnection);
    }
}

void StatusBar::onProgress(int transmission, int timeoutMs)
{
    if (!commandRunning)
        return;
    countdown.report(transmission, timeoutMs, monotonic.elapsed());
    showCommand();
}

void StatusBar::onOutcome(qint32 error, const QByteArray &answer)
{
    if (!commandRunning)
        return;
    outcome = StatusTexts::outcomeOf(error, answer);
    outcomeKnown = true;
    // A chain of requests (the firmware) goes on with the next one.
    countdown.start();
    commandLabel->setLine(StatusTexts::finished(commandName, outcome));
}

void StatusBar::finishCommand()
{
    if (!commandRunning)
        return;
    commandRunning = false;
    commandLabel->setLine(StatusTexts::finished(
            commandName, outcomeKnown ? outcome : StatusTexts::Outcome::NotSent));
}

void StatusBar::tick()
{
    showUnit();
    if (commandRunning && countdown.hasReport())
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
            ? StatusTexts::unit(registration->unitAddress(), registration->unitPort(),
                                unitId->text(), sinceRegistration.elapsed())
            : StatusTexts::noUnit();
    unitLabel->setLine(text);
}

void StatusBar::showCommand()
{
    const QString text =
            StatusTexts::running(commandName, countdown.transmission(), countdown.waitExtended(),
                                 countdown.msLeft(monotonic.elapsed()));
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
