#include "connectionpanel.h"

#include "addressfield.h"
#include "commandchannel.h"
#include "commandsession.h"
#include "connectionpanelsettings.h"
#include "eventlog.h"
#include "hostroutes.h"
#include "registrationpanel.h"
#include "serverudp.h"
#include "windowhelpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

ConnectionPanel::ConnectionPanel(const Widgets &widgets, EventLog *log,
                                 RegistrationPanel *registration, AudioLink *audio, QWidget *window,
                                 QObject *parent)
    : QObject(parent)
    , window(window)
    , registration(registration)
    , audio(audio)
    , routes(new HostRoutes(widgets.routing, log, this))
    , anyMode(widgets.anyMode)
    , addressMode(widgets.addressMode)
    , idMode(widgets.idMode)
    , listenAddress(widgets.listenAddress)
    , listenPort(widgets.listenPort)
    , routing(widgets.routing)
    , listenedId(widgets.listenedId)
    , localLabel(widgets.localLabel)
    , commandPortLabel(widgets.commandPortLabel)
    , commandPort(widgets.commandPort)
    , soundPortLabel(widgets.soundPortLabel)
    , soundPort(widgets.soundPort)
    , connectButton(widgets.connectButton)
    , resetClick(new QTimer(this))
{
    resetClick->setSingleShot(true);
    resetClick->setInterval(0);
    connect(resetClick, &QTimer::timeout, connectButton, &QPushButton::click);
    auto *modes = new QButtonGroup(this);
    modes->setExclusive(true);
    modes->addButton(anyMode);
    modes->addButton(addressMode);
    modes->addButton(idMode);

    connect(connectButton, &QPushButton::clicked, this, &ConnectionPanel::onConnectClicked);
    connect(listenAddress, &QLineEdit::returnPressed, connectButton, &QPushButton::click);
    connect(listenAddress, &QLineEdit::textChanged, this,
            [this] { AddressField::check(listenAddress, false); });

    connect(anyMode, &QRadioButton::toggled, this, [this](bool checked) {
        setBold(anyMode, checked);
        listenAddress->setEnabled(!checked);
        listenPort->setEnabled(!checked);
        routing->setEnabled(!checked);
        listenedId->setEnabled(!checked);
    });
    connect(addressMode, &QRadioButton::toggled, this, [this](bool checked) {
        setBold(addressMode, checked);
        listenAddress->setEnabled(checked);
        listenPort->setEnabled(checked);
        routing->setEnabled(checked);
        listenedId->setEnabled(!checked);
    });
    connect(idMode, &QRadioButton::toggled, this, [this](bool checked) {
        setBold(idMode, checked);
        listenedId->setEnabled(checked);
        // Leaving the any-door-phone mode enables the address controls; they
        // belong to the one-address mode only.
        if (checked) {
            listenAddress->setEnabled(false);
            listenPort->setEnabled(false);
            routing->setEnabled(false);
        }
    });
    anyMode->setChecked(true);

    setToolTips();
    bindKeys(connectButton, {connectKey()}, tr("Подключить или отключить"));
    new ConnectionPanelSettings(widgets, this);
}

QKeySequence ConnectionPanel::connectKey()
{
    return QKeySequence(Qt::Key_F9);
}

QList<QWidget *> ConnectionPanel::tabChain(const QList<QWidget *> &beforeConnect) const
{
    return QList<QWidget *> {anyMode, addressMode, listenAddress, listenPort, routing,
                             idMode,  listenedId,  commandPort,   soundPort}
    + beforeConnect + QList<QWidget *> {connectButton};
}

void ConnectionPanel::setToolTips()
{
    // What each listening mode accepts, and which port is the
    // workstation's and which the door phone's.
    anyMode->setToolTip(tr("Принимаются регистрации любого домофона; команды идут последнему "
                           "зарегистрированному."));
    addressMode->setToolTip(
            tr("Принимаются регистрации только с этого IP адреса и порта управления; команды "
               "идут туда же, и до регистрации."));
    idMode->setToolTip(
            tr("Принимаются регистрации только домофона с этим ID, с любого адреса; команды "
               "идут туда, откуда он зарегистрировался."));
    listenAddress->setToolTip(tr("IP адрес домофона для режима «IP Адрес домофона»."));
    listenPort->setToolTip(
            tr("Порт управления домофона для режима «IP Адрес домофона»: с него приходят "
               "регистрации, на него идут команды."));
    listenedId->setToolTip(tr("ID домофона для режима «ID Домофона»."));
    routing->setToolTip(
            tr("При подключении добавить маршрут к домофону через адреса этого компьютера "
               "(нужно право менять таблицу маршрутов)."));
    commandPort->setToolTip(
            tr("Порт команд этого компьютера: на него домофоны шлют регистрации и ответы."));
    soundPort->setToolTip(
            tr("Порт звука этого компьютера: на него домофон шлёт звук (порт сообщается "
               "домофону в ответ на регистрацию)."));
}

bool ConnectionPanel::oneAddress() const
{
    return addressMode->isChecked();
}

bool ConnectionPanel::oneId() const
{
    return idMode->isChecked();
}

QString ConnectionPanel::unitAddress() const
{
    return oneAddress() ? listenAddress->text() : registration->unitAddress();
}

quint16 ConnectionPanel::unitPort() const
{
    if (!oneAddress())
        return registration->unitPort();
    // "Any port": the unit is where it registered from.
    if (listenPort->value() == 0)
        return registration->unitPort();
    return quint16(listenPort->value());
}

ServerUDP *ConnectionPanel::server() const
{
    return commandSession ? commandSession->server() : nullptr;
}

bool ConnectionPanel::missingRegistration() const
{
    return anyMode->isChecked() && !registration->isRegistered();
}

Listening ConnectionPanel::listening() const
{
    Listening value;
    if (oneAddress()) {
        value.mode = Listening::Mode::OneAddress;
        value.address = listenAddress->text();
        value.port = quint16(listenPort->value());
    } else if (oneId()) {
        value.mode = Listening::Mode::OneId;
        value.id = listenedId->value();
    }
    value.commandPort = quint16(commandPort->value());
    value.soundPort = quint16(soundPort->value());
    return value;
}

void ConnectionPanel::onConnectClicked()
{
    // Drawn disabled at once, without running other events from here.
    connectButton->setEnabled(false);
    connectButton->repaint();

    if (!connectButton->isChecked()) {
        // Open: the operator closes the connection.
        connectButton->setChecked(true);
        close();
        return;
    }
    // open() checks the button once the connection is up.
    connectButton->setChecked(false);

    if (oneAddress() && !AddressField::check(listenAddress, false)) {
        onError(tr("Неорректно указан IP адрес устройства: %1").arg(listenAddress->text()));
    } else if (commandPort->value() == soundPort->value()) {
        onError(tr("Порт команд и порт звука не должны совпадать."));
    } else {
        setCommonEnabled(false);
        open();
        return;
    }
    connectButton->setEnabled(true);
}

void ConnectionPanel::open()
{
    emit opening();

    CommandSession::Settings settings;
    settings.commandPort = quint16(commandPort->value());
    settings.soundPort = quint16(soundPort->value());
    if (oneAddress())
        settings.addressFilter = QHostAddress(listenAddress->text());
    settings.listenPort = quint16(listenPort->value());
    settings.idFilter = oneId() ? listenedId->value() : -1;
    settings.schedule = schedule;
    commandSession = new CommandSession(settings, this);
    connect(commandSession, &CommandSession::error, this, &ConnectionPanel::onError,
            Qt::QueuedConnection);
    connect(commandSession, &CommandSession::authorization, registration,
            &RegistrationPanel::onAuthorization);
    // Without its socket there is no channel; the error shows once the
    // connection is up, and closes it.
    if (commandSession->start()) {
        commandChannel = commandSession->openChannel(this);
    } else {
        const QString message = commandSession->errorText();
        QTimer::singleShot(0, this, [this, message] { onError(message, true); });
    }

    audio->startLink(quint16(soundPort->value()), unitAddress());
    routes->add(unitAddress());

    setCommonEnabled(false);
    connectButton->setChecked(true);
    connectButton->setText(tr("Отключить"));
    connectButton->setEnabled(true);
    emit opened();
}

void ConnectionPanel::stopWorkers()
{
    resetClick->stop();
    // The channel goes first: the commands it still owes an outcome belong
    // to the connection that ends, and stopping the sound cards below may
    // run a nested event loop that would hand such an outcome (a cancel) to
    // its page. Outcomes already queued are dropped with it; it may be
    // handing one out right now, so it is deleted once that is done.
    if (CommandChannel *closing = commandChannel) {
        commandChannel = nullptr;
        closing->abandon();
        QCoreApplication::removePostedEvents(closing, QEvent::MetaCall);
        closing->deleteLater();
    }
    // Likewise the session's reports still queued (an error that would show
    // its message box from inside that nested loop, registrations): they
    // belong to the connection that ends.
    if (commandSession) {
        disconnect(commandSession, nullptr, this, nullptr);
        disconnect(commandSession, nullptr, registration, nullptr);
        QCoreApplication::removePostedEvents(commandSession, QEvent::MetaCall);
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        QCoreApplication::removePostedEvents(registration, QEvent::MetaCall);
    }
    // Nothing is posted to the workers here: both stop through flags, so a
    // thread that has already ended cannot be reached through its event queue.
    CommandSession *ending = commandSession;
    commandSession = nullptr;
    if (ending && ending->server())
        ending->server()->stop();
    audio->stopLink();
    delete ending;
}

void ConnectionPanel::close()
{
    stopWorkers();
    routes->remove(unitAddress());

    setCommonEnabled(true);
    connectButton->setChecked(false);
    connectButton->setText(tr("Подключить"));
    connectButton->setEnabled(true);
    emit closed();
}

void ConnectionPanel::shutDown()
{
    stopWorkers();
}

void ConnectionPanel::followUnit(const QString &address, quint16 port, int id)
{
    routes->remove(unitAddress());
    if (commandChannel)
        commandChannel->changeDestination(address, port);
    emit destinationChanged(address, port);
    // The fields that unitAddress() and unitPort() read in this mode.
    if (oneAddress()) {
        listenAddress->setText(address);
        listenPort->setValue(port);
    } else {
        registration->setUnitDestination(address, QString::number(port));
    }
    // Listening for one ID: listen for the unit's new one, or the
    // reconnected window would no longer hear it.
    if (oneId())
        listenedId->setValue(id);
    routes->add(unitAddress());
}

void ConnectionPanel::setRestart(bool value)
{
    if (commandChannel)
        commandChannel->setRestart(value);
    emit restartSet(value);
}

void ConnectionPanel::reconnect()
{
    setRestart(true);
    connectButton->click(); // closes the connection
    connectButton->click(); // opens it anew
    setRestart(false);
}

void ConnectionPanel::onError(const QString &msg, const bool &reset)
{
    showError(window, msg);
    if (reset && isOpen())
        resetClick->start();
}

void ConnectionPanel::onCommandState(CommandState state)
{
    if (state == CommandState::Ready)
        connectButton->setEnabled(true);
    else if (state == CommandState::Busy)
        connectButton->setEnabled(false);
}

void ConnectionPanel::cancelCommand(const bool &value)
{
    if (commandChannel && value)
        commandChannel->cancel();
}

void ConnectionPanel::setCommonEnabled(bool value)
{
    for (QWidget *widget : std::initializer_list<QWidget *> {
                 anyMode, addressMode, idMode, localLabel, commandPortLabel, commandPort,
                 soundPortLabel, soundPort})
        widget->setEnabled(value);
    const bool address = value && oneAddress();
    listenPort->setEnabled(address);
    listenAddress->setEnabled(address);
    routing->setEnabled(address);
    listenedId->setEnabled(value && oneId());
}
