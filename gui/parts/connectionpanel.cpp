#include "connectionpanel.h"

#include "addressfield.h"
#include "commandchannel.h"
#include "eventlog.h"
#include "hostroutes.h"
#include "pages/soundpage.h"
#include "registrationpanel.h"
#include "serverudp.h"
#include "windowhelpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "ui_mainwindow.h"

namespace {

// How long the window waits for the system's arp program before giving up on it.
constexpr int ArpTimeoutMs = 10000;

// The dotted IPv4 form of `text`, or an empty string when it is no IPv4 address.
QString canonicalIPv4(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol
        || text.split(QLatin1Char('.')).size() != 4)
        return QString();
    return address.toString();
}

// Deletes the workstation's ARP entry for `address` with the system's arp
// program, run directly (no shell) and only for an IPv4 address. Its outcome
// is of no interest: lacking rights, it simply fails.
void flushArpEntry(const QString &address)
{
    const QString host = canonicalIPv4(address);
    if (host.isEmpty())
        return;
    QProcess arp;
    arp.setProcessChannelMode(QProcess::ForwardedChannels);
    arp.start(QStringLiteral("arp"), {QStringLiteral("-d"), host});
    if (!arp.waitForStarted(ArpTimeoutMs))
        return;
    if (!arp.waitForFinished(ArpTimeoutMs)) {
        arp.kill();
        arp.waitForFinished(1000);
    }
}

} // namespace

ConnectionPanel::ConnectionPanel(const Ui::MainWindow &form, EventLog *log,
                                 RegistrationPanel *registration, SoundPage *sound, QWidget *window,
                                 QObject *parent)
    : QObject(parent)
    , window(window)
    , registration(registration)
    , sound(sound)
    , routes(new HostRoutes(form.cbRouting, log, this))
    , anyMode(form.rbListen)
    , addressMode(form.rbAddress)
    , idMode(form.rbID)
    , listenAddress(form.leListenAddress)
    , listenPort(form.sbListenPort)
    , routing(form.cbRouting)
    , listenedId(form.sbListedID)
    , localLabel(form.lLocal)
    , commandPortLabel(form.lLocalCmd)
    , commandPort(form.sbLocalCmd)
    , soundPortLabel(form.lLocalSnd)
    , soundPort(form.sbLocalSnd)
    , connectButton(form.btnConnect)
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
    return oneAddress() ? quint16(listenPort->value()) : registration->unitPort();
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
    connectButton->setEnabled(false);
    QCoreApplication::processEvents();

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

    const QHostAddress addressFilter = oneAddress() ? QHostAddress(listenAddress->text())
                                                    : QHostAddress(QHostAddress::AnyIPv4);
    const int idFilter = oneId() ? listenedId->value() : -1;
    commandServer = new ServerUDP(quint16(commandPort->value()), quint16(soundPort->value()),
                                  addressFilter, quint16(listenPort->value()), idFilter, nullptr);
    commandServer->setObjectName(QStringLiteral("ServerUDP"));
    connect(commandServer, &ServerUDP::error, this, &ConnectionPanel::onError,
            Qt::QueuedConnection);
    connect(commandServer, &ServerUDP::authorization, registration,
            &RegistrationPanel::onAuthorization, Qt::QueuedConnection);
    commandServer->startAndWait();
    // Without its socket the thread has ended (the error is on its way):
    // nothing may be posted to it, so there is no channel.
    if (commandServer->boundPort() != 0)
        commandChannel = new CommandChannel(commandServer, this);

    sound->startLink(quint16(soundPort->value()), unitAddress());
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
        disconnect(commandServer, nullptr, closing, nullptr);
        QCoreApplication::removePostedEvents(closing, QEvent::MetaCall);
        closing->deleteLater();
    }
    // Likewise the server's reports still queued (an error that would show
    // its message box from inside that nested loop, registrations): they
    // belong to the connection that ends.
    if (commandServer) {
        disconnect(commandServer, nullptr, this, nullptr);
        disconnect(commandServer, nullptr, registration, nullptr);
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        QCoreApplication::removePostedEvents(registration, QEvent::MetaCall);
    }
    // Nothing is posted to the workers here: both stop through flags, so a
    // thread that has already ended cannot be reached through its event queue.
    if (commandServer)
        commandServer->stop();
    sound->stopLink();
    if (commandServer) {
        commandServer->wait();
        delete commandServer;
        commandServer = nullptr;
    }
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

void ConnectionPanel::reconnectWithArpFlush()
{
    setRestart(true);
    connectButton->click(); // closes the connection
    processAndFlush();
    flushArpEntry(unitAddress());
    processAndFlush();
    connectButton->click(); // opens it anew
    setRestart(false);
}

void ConnectionPanel::onError(const QString &msg, const bool &reset)
{
    showError(window, msg);
    if (reset && isOpen())
        resetClick->start();
}

void ConnectionPanel::onCommandState(int state)
{
    if (state == 1)
        connectButton->setEnabled(true);
    else if (state == 2)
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
