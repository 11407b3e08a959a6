#include "netsettingspage.h"

#include "netsettingsprofile.h"
#include "parts/addressfield.h"
#include "parts/commandbar.h"
#include "parts/connectionpanel.h"
#include "parts/pinfield.h"
#include "settingswritejob.h"
#include "windowhelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>

namespace {

// A time-out spin box holds whole multiples of 100 ms.
void snapToHundreds(QSpinBox *spin)
{
    // Integer division rounds down: 1270 / 100 is 12, which gives 1200. A result below the box's
    // minimum is raised to that minimum.
    const int snapped = qBound(spin->minimum(), (spin->value() / 100) * 100, spin->maximum());
    if (snapped != spin->value())
        spin->setValue(snapped);
}

} // namespace

NetSettingsPage::NetSettingsPage(QWidget *page, const Context &context, QObject *parent)
    : CommandPage(context, parent)
    , readMode(namedChild<QRadioButton>(page, "rbReadNetSettings"))
    , writeMode(namedChild<QRadioButton>(page, "rbWriteNetSettings"))
    , devicePage(namedChild<QWidget>(page, "gbNetSet_Device"))
    , deviceIp(namedChild<QLineEdit>(page, "leNetSet_DeviceIP"))
    , deviceIpLabel(namedChild<QLabel>(page, "lNetSet_DeviceIP"))
    , subnet(namedChild<QLineEdit>(page, "leNetSet_DeviceSubnet"))
    , subnetLabel(namedChild<QLabel>(page, "lNetSet_DeviceSubnet"))
    , router(namedChild<QLineEdit>(page, "leNetSet_DeviceRouter"))
    , routerLabel(namedChild<QLabel>(page, "lNetSet_DeviceRouter"))
    , devicePort(namedChild<QSpinBox>(page, "sbNetSet_DevicePort"))
    , devicePortLabel(namedChild<QLabel>(page, "lNetSet_DevicePort"))
    , deviceSoundPort(namedChild<QSpinBox>(page, "sbNetSet_DeviceSndPort"))
    , deviceSoundPortLabel(namedChild<QLabel>(page, "lNetSet_DeviceSndPort"))
    , deviceNumber(namedChild<QSpinBox>(page, "sbNetSet_DeviceNumber"))
    , devicePin(namedChild<QLineEdit>(page, "sbNetSet_DevicePassword"))
    , serverIp(namedChild<QLineEdit>(page, "leNetSet_ServerIP"))
    , serverIpLabel(namedChild<QLabel>(page, "lNetSet_ServerIP"))
    , serverPort(namedChild<QSpinBox>(page, "sbNetSet_ServerPort"))
    , serverTimeout(namedChild<QSpinBox>(page, "sbNetSet_ServerTimeout"))
    , relayModes {namedChild<QComboBox>(page, "cbNetSet_DeviceRele1"),
                  namedChild<QComboBox>(page, "cbNetSet_DeviceRele2"),
                  namedChild<QComboBox>(page, "cbNetSet_DeviceRele3")}
    , emergencyOpening(namedChild<QCheckBox>(page, "cbNetSet_DeviceRele1Emergency"))
    , microphoneVolume(namedChild<QSpinBox>(page, "sbNetSet_Device_MicrophoneVolume"))
    , speakerVolumeLabel(namedChild<QLabel>(page, "lNetSet_Device_SpeakerVolume"))
    , speakerVolume(namedChild<QSpinBox>(page, "sbNetSet_Device_SpeakerVolume"))
    , echoLimit {namedChild<QComboBox>(page, "cbNetSet_Device_EchoLimit"),
                 namedChild<QSpinBox>(page, "sbNetSet_Device_EchoLimit")}
    , echoTimeout(namedChild<QSpinBox>(page, "sbNetSet_Device_EchoTimeout"))
    , noiseLimit {namedChild<QComboBox>(page, "cbNetSet_Device_NoiseLimit"),
                  namedChild<QSpinBox>(page, "sbNetSet_Device_NoiseLimit")}
    , noiseTimeout(namedChild<QSpinBox>(page, "sbNetSet_Device_NoiseTimeout"))
    , callTimeout {namedChild<QComboBox>(page, "cbNetSet_Device_CallTimeout"),
                   namedChild<QSpinBox>(page, "sbNetSet_Device_CallTimeout")}
{
    namedChild<QTabWidget>(page, "tabWidget_11")->setCurrentIndex(0);
    PinField::guard(devicePin);
    deviceSoundPort->setToolTip(tr("Порт звука домофона, записываемый в домофон."));

    for (QRadioButton *mode : {readMode, writeMode})
        connect(mode, &QRadioButton::toggled, this,
                [mode](bool checked) { setBold(mode, checked); });
    const QPair<QLineEdit *, bool> addresses[] = {
            {deviceIp, false}, {subnet, true}, {router, true}, {serverIp, false}};
    for (const auto &address : addresses)
        connect(address.first, &QLineEdit::textChanged, this,
                [edit = address.first, any = address.second] { AddressField::check(edit, any); });
    for (QSpinBox *spin : {echoTimeout, noiseTimeout})
        connect(spin, &QSpinBox::editingFinished, this, [spin] { snapToHundreds(spin); });

    for (QComboBox *combo : relayModes) {
        combo->addItem(tr("Нормально разомкнутое"), 0);
        combo->addItem(tr("Нормально замкнутое"), 1);
        combo->setCurrentIndex(0);
    }
    emergencyOpening->setChecked(false);
    for (const Switched &item : {echoLimit, noiseLimit, callTimeout}) {
        connect(item.combo, qOverload<int>(&QComboBox::currentIndexChanged), item.spin,
                [spin = item.spin](int index) { spin->setEnabled(index == 1); });
        item.combo->addItem(tr("Выключено"), 0);
        item.combo->addItem(tr("Включено"), 1);
        item.combo->setCurrentIndex(1);
    }
    callTimeout.spin->setValue(15);

    readMode->setChecked(true);

    new NetSettingsProfile(page, context.window,
                           {[this] { return this->form(); },
                            [this](const Protocol::NetSettingsForm &values) { showForm(values); }},
                           this);

    // The scroll areas only frame their fields; the fields take the focus,
    // and the area scrolls to the one that has it.
    for (const char *area : {"scrollArea", "scrollArea_2", "scrollArea_3"})
        namedChild<QScrollArea>(page, area)->setFocusPolicy(Qt::NoFocus);
    keepTabArrowsUnfocused(namedChild<QTabWidget>(page, "tabWidget_11"));
    setTabChain(namedChildren(page,
                              {"rbReadNetSettings",
                               "rbWriteNetSettings",
                               "btnNetSet_Profile",
                               "tabWidget_11",
                               "leNetSet_DeviceIP",
                               "leNetSet_DeviceSubnet",
                               "leNetSet_DeviceRouter",
                               "sbNetSet_DevicePort",
                               "sbNetSet_DeviceSndPort",
                               "sbNetSet_DeviceNumber",
                               "sbNetSet_DevicePassword",
                               "leNetSet_ServerIP",
                               "sbNetSet_ServerPort",
                               "sbNetSet_ServerTimeout",
                               "cbNetSet_Device_CallTimeout",
                               "sbNetSet_Device_CallTimeout",
                               "cbNetSet_DeviceRele1",
                               "cbNetSet_DeviceRele1Emergency",
                               "cbNetSet_DeviceRele2",
                               "cbNetSet_DeviceRele3",
                               "sbNetSet_Device_MicrophoneVolume",
                               "sbNetSet_Device_SpeakerVolume",
                               "cbNetSet_Device_EchoLimit",
                               "sbNetSet_Device_EchoLimit",
                               "sbNetSet_Device_EchoTimeout",
                               "cbNetSet_Device_NoiseLimit",
                               "sbNetSet_Device_NoiseLimit",
                               "sbNetSet_Device_NoiseTimeout"}));
}

void NetSettingsPage::setHardwareType(quint8 hardwareType)
{
    const int maximum = Protocol::speakerVolumeMaximum(hardwareType);
    // Widening the range leaves the value alone: a volume of 40 that was cut to 4 earlier stays at
    // 4.
    if (maximum == Protocol::SpeakerVolumeWidest) {
        speakerVolumeLabel->setText(tr("Громкость динамика (1-63)"));
        speakerVolume->setMaximum(maximum);
    } else {
        // QSpinBox keeps its value within the range. With a maximum of 4, a volume of 40 ends as 4
        // and a volume of 3 stays 3.
        const int volume = speakerVolume->value();
        speakerVolumeLabel->setText(tr("Громкость динамика (1-4)"));
        speakerVolume->setMaximum(maximum);
        speakerVolume->setValue(volume);
    }
}

// Collects the field names for checkNetSettings(). They are the captions as they stand on the page
// at the time of the call, except `page`, which is the widget's object name and not a visible
// text.
Protocol::NetSettingsLabels NetSettingsPage::labels() const
{
    Protocol::NetSettingsLabels names;
    names.page = devicePage->objectName();
    names.deviceIp = deviceIpLabel->text();
    names.subnetMask = subnetLabel->text();
    names.gateway = routerLabel->text();
    names.serverIp = serverIpLabel->text();
    names.devicePort = devicePortLabel->text();
    names.soundPort = deviceSoundPortLabel->text();
    return names;
}

// Takes a snapshot of the widgets without checking it; execute() does that. The casts rely on the
// spin boxes' ranges: a quint8 holds up to 255 and a quint16 up to 65535, and a larger value would
// wrap.
Protocol::NetSettingsForm NetSettingsPage::form() const
{
    Protocol::NetSettingsForm form;
    form.deviceIp = deviceIp->text();
    form.subnetMask = subnet->text();
    form.gateway = router->text();
    form.serverIp = serverIp->text();
    form.serverPort = quint16(serverPort->value());
    form.devicePort = quint16(devicePort->value());
    form.soundPort = quint16(deviceSoundPort->value());
    form.deviceNumber = quint16(deviceNumber->value());
    form.pin = devicePin->displayText();
    form.authorizationTimeout = quint8(serverTimeout->value());
    for (int i = 0; i < 3; ++i)
        form.relayNormallyClosed[size_t(i)] = relayModes[i]->currentIndex() == 1;
    form.relay1Emergency = emergencyOpening->isChecked();
    form.microphoneVolume = quint8(microphoneVolume->value());
    form.speakerVolume = quint8(speakerVolume->value());
    // The threshold is copied even when its switch is off, so the flag has to be read together
    // with it. The same goes for the noise limit and the call time-out.
    form.echoEnabled = echoLimit.combo->currentIndex() != 0;
    form.echoThreshold = quint8(echoLimit.spin->value());
    form.echoTimeoutMs = echoTimeout->value();
    form.noiseEnabled = noiseLimit.combo->currentIndex() != 0;
    form.noiseThreshold = quint8(noiseLimit.spin->value());
    form.noiseTimeoutMs = noiseTimeout->value();
    form.callTimeoutEnabled = callTimeout.combo->currentIndex() != 0;
    form.callTimeout = quint8(callTimeout.spin->value());
    return form;
}

void NetSettingsPage::showForm(const Protocol::NetSettingsForm &form)
{
    deviceIp->setText(form.deviceIp);
    subnet->setText(form.subnetMask);
    router->setText(form.gateway);
    serverIp->setText(form.serverIp);
    devicePort->setValue(form.devicePort);
    deviceSoundPort->setValue(form.soundPort);
    deviceNumber->setValue(form.deviceNumber);
    devicePin->setText(form.pin);
    serverPort->setValue(form.serverPort);
    serverTimeout->setValue(form.authorizationTimeout);
    for (int i = 0; i < 3; ++i)
        relayModes[i]->setCurrentIndex(form.relayNormallyClosed[size_t(i)] ? 1 : 0);
    emergencyOpening->setChecked(form.relay1Emergency);
    microphoneVolume->setValue(form.microphoneVolume);
    speakerVolume->setValue(form.speakerVolume);

    // Switched off, a value keeps its spin box as it was.
    const struct
    {
        bool enabled;
        quint8 value;
        Switched widgets;
    } switched[] = {{form.echoEnabled, form.echoThreshold, echoLimit},
                    {form.noiseEnabled, form.noiseThreshold, noiseLimit},
                    {form.callTimeoutEnabled, form.callTimeout, callTimeout}};
    for (const auto &item : switched) {
        item.widgets.combo->setCurrentIndex(item.enabled ? 1 : 0);
        if (item.enabled)
            item.widgets.spin->setValue(item.value);
    }
    echoTimeout->setValue(form.echoTimeoutMs);
    noiseTimeout->setValue(form.noiseTimeoutMs);
}

void NetSettingsPage::execute()
{
    if (!checkRegistered())
        return;

    if (readMode->isChecked()) {
        begin();
        send(Protocol::settingsReadRequest(deviceId(), pin(), now()),
             [this](qint32 error, const QByteArray &answer) { handleReadAnswer(error, answer); });
        return;
    }
    const Protocol::NetSettingsForm settings = form();
    // The first refused field stops the command before anything is sent,
    // and before the command state says that something is.
    if (const auto problem = Protocol::checkNetSettings(settings, labels())) {
        const QPair<QLineEdit *, bool> addresses[] = {
                {deviceIp, false}, {subnet, true}, {router, true}, {serverIp, false}};
        for (const auto &address : addresses)
            AddressField::check(address.first, address.second);
        showError(problem->message);
        return;
    }
    begin();
    write(settings);
}

void NetSettingsPage::write(const Protocol::NetSettingsForm &settings)
{
    // The session's job, as the command-line tool runs it: the write, the
    // unit's new identity, its ARP entry flushed; the window then follows
    // the unit by reconnecting (the new connection hears its registration).
    const UnitAddress unit = unitAddress();
    delete job;
    job = new SettingsWriteJob(channel(), nullptr, unit, Protocol::recordFromForm(settings), 0,
                               this);
    connect(job, &SettingsWriteJob::answered, this, &NetSettingsPage::traceAnswer);
    connect(job, &SettingsWriteJob::moved, this, [this] { followWrite(); });
    connect(job, &SettingsWriteJob::finished, this, [this](const Protocol::CommandStatus &status) {
        if (!status) {
            reportFailure(status.failure());
            finish();
            return;
        }
        reportSuccess();
        finish();
        // The reconnect ends the restart state of the whole connection.
        context().connection->reconnect();
    });
    job->start();
    traceSent(unit, job->request());
}

void NetSettingsPage::followWrite()
{
    // The unit has taken its new settings: the command bar, the sound page
    // and the connection follow it there.
    emit unitSoundPortChanged(deviceSoundPort->value());
    CommandBar *bar = context().bar;
    // The bar takes the PIN and number just written, replacing those the write command itself was
    // sent with.
    bar->setPinText(devicePin->text());
    bar->setDeviceId(deviceNumber->value());
    context().connection->followUnit(deviceIp->text(), quint16(devicePort->value()),
                                     deviceNumber->value());
}

void NetSettingsPage::handleReadAnswer(qint32 error, const QByteArray &datagram)
{
    traceAnswer(error, datagram);
    const Protocol::CommandResult<Protocol::NetSettingsRecord> result =
            Protocol::readSettingsAnswer(error, datagram);
    if (!result) {
        reportFailure(result.failure());
    } else {
        reportSuccess();
        showForm(Protocol::formFromRecord(result.value()));
        emit unitSoundPortChanged(deviceSoundPort->value());
    }
    finish();
}
