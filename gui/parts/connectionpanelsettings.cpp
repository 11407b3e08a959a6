#include "connectionpanelsettings.h"

#include "settingsstore.h"
#include "storedvalue.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <array>
#include <utility>

namespace {

// Keys in the window's group.
const char ListenModeKey[] = "listenMode";
const char ListenAddressKey[] = "listenAddress";
const char ListenPortKey[] = "listenPort";
const char ListenIdKey[] = "listenId";
const char RoutingKey[] = "routing";
const char CommandPortKey[] = "commandPort";
const char SoundPortKey[] = "soundPort";

// Stored values of the listening mode.
const char AnyMode[] = "any";
const char AddressMode[] = "address";
const char IdMode[] = "id";

QVariant load(const char *key)
{
    return SettingsStore::load(SettingsStore::windowGroup(), QLatin1String(key));
}

void save(const char *key, const QVariant &value)
{
    SettingsStore::save(SettingsStore::windowGroup(), QLatin1String(key), value);
}

// The spin boxes and the keys of their values, but for the local ports.
std::array<std::pair<const char *, QSpinBox *>, 2>
numberFields(const ConnectionPanel::Widgets &widgets)
{
    return {{{ListenPortKey, widgets.listenPort}, {ListenIdKey, widgets.listenedId}}};
}

} // namespace

ConnectionPanelSettings::ConnectionPanelSettings(const ConnectionPanel::Widgets &widgets,
                                                 QObject *parent)
    : QObject(parent)
{
    restore(widgets);
    watch(widgets);
}

void ConnectionPanelSettings::restore(const ConnectionPanel::Widgets &widgets)
{
    const QStringList modes {AnyMode, AddressMode, IdMode};
    if (const auto mode = StoredValue::choice(load(ListenModeKey), modes)) {
        QRadioButton *buttons[] = {widgets.anyMode, widgets.addressMode, widgets.idMode};
        buttons[modes.indexOf(*mode)]->setChecked(true);
    }
    if (const auto address = StoredValue::address(load(ListenAddressKey)))
        widgets.listenAddress->setText(*address);

    for (const auto &[key, box] : numberFields(widgets)) {
        if (const auto value = StoredValue::integer(load(key), box->minimum(), box->maximum()))
            box->setValue(*value);
    }
    // The local ports together: equal ones are refused at connect.
    QSpinBox *commandPort = widgets.commandPort;
    QSpinBox *soundPort = widgets.soundPort;
    if (const auto ports = StoredValue::distinctPair(load(CommandPortKey), load(SoundPortKey),
                                                     commandPort->minimum(), commandPort->maximum(),
                                                     {commandPort->value(), soundPort->value()})) {
        commandPort->setValue(ports->first);
        soundPort->setValue(ports->second);
    }
    if (const auto routing = StoredValue::flag(load(RoutingKey)))
        widgets.routing->setChecked(*routing);
}

void ConnectionPanelSettings::watch(const ConnectionPanel::Widgets &widgets)
{
    const auto modeOnCheck = [this](QRadioButton *button, const char *mode) {
        connect(button, &QRadioButton::toggled, this, [mode](bool checked) {
            if (checked)
                save(ListenModeKey, QLatin1String(mode));
        });
    };
    modeOnCheck(widgets.anyMode, AnyMode);
    modeOnCheck(widgets.addressMode, AddressMode);
    modeOnCheck(widgets.idMode, IdMode);
    // The address the field shows, and none while it shows no address:
    // a new start then shows the form's default.
    connect(widgets.listenAddress, &QLineEdit::textChanged, this, [](const QString &text) {
        if (StoredValue::isAddress(text))
            save(ListenAddressKey, text);
        else
            SettingsStore::remove(SettingsStore::windowGroup(), QLatin1String(ListenAddressKey));
    });

    for (const auto &[key, box] : numberFields(widgets)) {
        const char *boxKey = key;
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this,
                [boxKey](int value) { save(boxKey, value); });
    }
    // Both local ports, and only while they differ: a pair that the panel
    // refuses is never stored.
    QSpinBox *commandPort = widgets.commandPort;
    QSpinBox *soundPort = widgets.soundPort;
    const auto savePorts = [commandPort, soundPort] {
        if (commandPort->value() == soundPort->value())
            return;
        save(CommandPortKey, commandPort->value());
        save(SoundPortKey, soundPort->value());
    };
    for (QSpinBox *box : {commandPort, soundPort})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, savePorts);
    connect(widgets.routing, &QCheckBox::toggled, this,
            [](bool checked) { save(RoutingKey, checked); });
}
