#include "soundpagesettings.h"

#include "settingsstore.h"
#include "storedvalue.h"
#include "wavsource.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <array>
#include <utility>

namespace {

// Keys in the window's group.
const char SoundSourceKey[] = "soundSource";
const char InputDeviceKey[] = "inputDevice";
const char OutputDeviceKey[] = "outputDevice";
const char SampleRateKey[] = "sampleRate";
const char WavFileKey[] = "wavFile";

// Stored values of the sound source.
const char DeviceSource[] = "device";
const char FileSource[] = "file";

QVariant load(const char *key)
{
    return SettingsStore::load(SettingsStore::windowGroup(), QLatin1String(key));
}

void save(const char *key, const QVariant &value)
{
    SettingsStore::save(SettingsStore::windowGroup(), QLatin1String(key), value);
}

// The sound device lists and the keys of the names chosen in them.
std::array<std::pair<const char *, QComboBox *>, 2> deviceLists(const SoundPage::Widgets &widgets)
{
    return {{{InputDeviceKey, widgets.inputDevices}, {OutputDeviceKey, widgets.outputDevices}}};
}

// The combo's item of exactly that text, else -1.
int exactItem(const QComboBox *combo, const QString &text)
{
    return combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

} // namespace

SoundPageSettings::SoundPageSettings(const SoundPage::Widgets &widgets, QObject *parent)
    : QObject(parent)
{
    restore(widgets);
    watch(widgets);
}

void SoundPageSettings::restore(const SoundPage::Widgets &widgets)
{
    // Devices that are gone leave the system's default, which the lists
    // already show.
    for (const auto &[key, devices] : deviceLists(widgets)) {
        if (const auto name = StoredValue::text(load(key))) {
            const int item = exactItem(devices, *name);
            if (item >= 0)
                devices->setCurrentIndex(item);
        }
    }
    QComboBox *rate = widgets.rate;
    if (const auto stored = StoredValue::integer(load(SampleRateKey), 1, 1000000)) {
        const int item = exactItem(rate, QString::number(*stored));
        if (item >= 0)
            rate->setCurrentIndex(item);
    }
    // The file only when it still reads as a WAV file of that rate, the
    // check that a change of the rate makes.
    if (const auto file = StoredValue::text(load(WavFileKey)); file && !file->isEmpty()) {
        WavSource source(quint32(rate->currentIndex()));
        if (checkWav(source, *file))
            widgets.fileName->setText(*file);
    }
    if (const auto source = StoredValue::choice(load(SoundSourceKey), {DeviceSource, FileSource})) {
        if (*source == QLatin1String(FileSource))
            widgets.fileSource->setChecked(true);
        else
            widgets.deviceSource->setChecked(true);
    }
}

void SoundPageSettings::watch(const SoundPage::Widgets &widgets)
{
    // The operator's choice of a device; the lists also change when the
    // page falls back to a default, which is no choice to remember.
    for (const auto &[key, devices] : deviceLists(widgets)) {
        const char *listKey = key;
        QComboBox *list = devices;
        connect(list, qOverload<int>(&QComboBox::activated), this,
                [listKey, list](int item) { save(listKey, list->itemText(item)); });
    }
    QComboBox *rate = widgets.rate;
    connect(rate, qOverload<int>(&QComboBox::currentIndexChanged), this, [rate](int item) {
        if (item >= 0)
            save(SampleRateKey, rate->itemText(item).toInt());
    });
    connect(widgets.fileName, &QLineEdit::textChanged, this,
            [](const QString &text) { save(WavFileKey, text); });
    connect(widgets.deviceSource, &QRadioButton::toggled, this, [](bool checked) {
        save(SoundSourceKey, QLatin1String(checked ? DeviceSource : FileSource));
    });
}
