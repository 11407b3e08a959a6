#include "rememberedsettings.h"

#include "settingsstore.h"
#include "storedvalue.h"
#include "wavsource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <array>
#include <utility>

#include "ui_mainwindow.h"

namespace {

// Keys in the window's group.
const char ListenModeKey[] = "listenMode";
const char ListenAddressKey[] = "listenAddress";
const char ListenPortKey[] = "listenPort";
const char ListenIdKey[] = "listenId";
const char RoutingKey[] = "routing";
const char CommandPortKey[] = "commandPort";
const char SoundPortKey[] = "soundPort";
const char SoundSourceKey[] = "soundSource";
const char InputDeviceKey[] = "inputDevice";
const char OutputDeviceKey[] = "outputDevice";
const char SampleRateKey[] = "sampleRate";
const char WavFileKey[] = "wavFile";

// Stored values of the listening mode and the sound source.
const char AnyMode[] = "any";
const char AddressMode[] = "address";
const char IdMode[] = "id";
const char DeviceSource[] = "device";
const char FileSource[] = "file";

// The spin boxes and the keys of their values, but for the local ports.
std::array<std::pair<const char *, QSpinBox *>, 2> numberFields(const Ui::MainWindow &form)
{
    return {{{ListenPortKey, form.sbListenPort}, {ListenIdKey, form.sbListedID}}};
}

// The sound device lists and the keys of the names chosen in them.
std::array<std::pair<const char *, QComboBox *>, 2> deviceLists(const Ui::MainWindow &form)
{
    return {{{InputDeviceKey, form.cbSndSource_Devices},
             {OutputDeviceKey, form.cbSndTarget_Devices}}};
}

// The combo's item of exactly that text, else -1.
int exactItem(const QComboBox *combo, const QString &text)
{
    return combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

} // namespace

RememberedSettings::RememberedSettings(const Ui::MainWindow &form, QObject *parent)
    : QObject(parent)
{
    restore(form);
    watch(form);
}

QString RememberedSettings::group()
{
    return QStringLiteral("MainWindow");
}

QVariant RememberedSettings::load(const char *key)
{
    return SettingsStore::load(group(), QLatin1String(key));
}

void RememberedSettings::save(const char *key, const QVariant &value)
{
    SettingsStore::save(group(), QLatin1String(key), value);
}

void RememberedSettings::remove(const char *key)
{
    SettingsStore::remove(group(), QLatin1String(key));
}

void RememberedSettings::restore(const Ui::MainWindow &form)
{
    const QStringList modes {AnyMode, AddressMode, IdMode};
    if (const auto mode = StoredValue::choice(load(ListenModeKey), modes)) {
        QRadioButton *buttons[] = {form.rbListen, form.rbAddress, form.rbID};
        buttons[modes.indexOf(*mode)]->setChecked(true);
    }
    if (const auto address = StoredValue::address(load(ListenAddressKey)))
        form.leListenAddress->setText(*address);

    for (const auto &[key, box] : numberFields(form)) {
        if (const auto value = StoredValue::integer(load(key), box->minimum(), box->maximum()))
            box->setValue(*value);
    }
    // The local ports together: equal ones are refused at connect.
    QSpinBox *commandPort = form.sbLocalCmd;
    QSpinBox *soundPort = form.sbLocalSnd;
    if (const auto ports = StoredValue::distinctPair(load(CommandPortKey), load(SoundPortKey),
                                                     commandPort->minimum(), commandPort->maximum(),
                                                     {commandPort->value(), soundPort->value()})) {
        commandPort->setValue(ports->first);
        soundPort->setValue(ports->second);
    }
    if (const auto routing = StoredValue::flag(load(RoutingKey)))
        form.cbRouting->setChecked(*routing);

    // Devices that are gone leave the system's default, which the lists
    // already show.
    for (const auto &[key, devices] : deviceLists(form)) {
        if (const auto name = StoredValue::text(load(key))) {
            const int item = exactItem(devices, *name);
            if (item >= 0)
                devices->setCurrentIndex(item);
        }
    }
    if (const auto rate = StoredValue::integer(load(SampleRateKey), 1, 1000000)) {
        const int item = exactItem(form.cbFreq, QString::number(*rate));
        if (item >= 0)
            form.cbFreq->setCurrentIndex(item);
    }
    // The file only when it still reads as a WAV file of that rate, the
    // check that a change of the rate makes.
    if (const auto file = StoredValue::text(load(WavFileKey)); file && !file->isEmpty()) {
        WavSource source(quint32(form.cbFreq->currentIndex()));
        if (checkWav(source, *file))
            form.leFileName->setText(*file);
    }
    if (const auto source = StoredValue::choice(load(SoundSourceKey), {DeviceSource, FileSource})) {
        if (*source == QLatin1String(FileSource))
            form.rbSndSource_File->setChecked(true);
        else
            form.rbSndSource_Dev->setChecked(true);
    }
}

void RememberedSettings::watch(const Ui::MainWindow &form)
{
    const auto modeOnCheck = [this](QRadioButton *button, const char *mode) {
        connect(button, &QRadioButton::toggled, this, [mode](bool checked) {
            if (checked)
                save(ListenModeKey, QLatin1String(mode));
        });
    };
    modeOnCheck(form.rbListen, AnyMode);
    modeOnCheck(form.rbAddress, AddressMode);
    modeOnCheck(form.rbID, IdMode);
    // The address the field shows, and none while it shows no address:
    // a new start then shows the form's default.
    connect(form.leListenAddress, &QLineEdit::textChanged, this, [](const QString &text) {
        if (StoredValue::isAddress(text))
            save(ListenAddressKey, text);
        else
            remove(ListenAddressKey);
    });

    for (const auto &[key, box] : numberFields(form)) {
        const char *boxKey = key;
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this,
                [boxKey](int value) { save(boxKey, value); });
    }
    // Both local ports, and only while they differ: a pair that the form
    // refuses is never stored.
    QSpinBox *commandPort = form.sbLocalCmd;
    QSpinBox *soundPort = form.sbLocalSnd;
    const auto savePorts = [commandPort, soundPort] {
        if (commandPort->value() == soundPort->value())
            return;
        save(CommandPortKey, commandPort->value());
        save(SoundPortKey, soundPort->value());
    };
    for (QSpinBox *box : {commandPort, soundPort})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, savePorts);
    connect(form.cbRouting, &QCheckBox::toggled, this,
            [](bool checked) { save(RoutingKey, checked); });

    // The operator's choice of a device; the lists also change when the
    // page falls back to a default, which is no choice to remember.
    for (const auto &[key, devices] : deviceLists(form)) {
        const char *listKey = key;
        QComboBox *list = devices;
        connect(list, qOverload<int>(&QComboBox::activated), this,
                [listKey, list](int item) { save(listKey, list->itemText(item)); });
    }
    QComboBox *rate = form.cbFreq;
    connect(rate, qOverload<int>(&QComboBox::currentIndexChanged), this, [rate](int item) {
        if (item >= 0)
            save(SampleRateKey, rate->itemText(item).toInt());
    });
    connect(form.leFileName, &QLineEdit::textChanged, this,
            [](const QString &text) { save(WavFileKey, text); });
    connect(form.rbSndSource_Dev, &QRadioButton::toggled, this, [](bool checked) {
        save(SoundSourceKey, QLatin1String(checked ? DeviceSource : FileSource));
    });
}
