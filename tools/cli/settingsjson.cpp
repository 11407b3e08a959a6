#include "settingsjson.h"

#include <QJsonValue>

#include <functional>

using Protocol::NetSettingsForm;

namespace SettingsJson {

namespace {

// Picks the test that check() runs on a value: a JSON string, a JSON number or a JSON boolean.
enum class Type { Text, Number, Flag };

// One row of the table. The limits mean different things for different types, and flags ignore
// them.
struct Field
{
    const char *key;
    Type type;
    // Read for numbers; check() does not look at it for text or flags.
    int minimum;
    // For numbers the largest value; for text the greatest length, where 0 means that neither
    // length nor characters are checked.
    int maximum;
    // Must not be 0 in a Number row, because check() divides by it. Text and Flag rows leave it 0.
    int step; // numbers: a multiple of this
    std::function<QJsonValue(const NetSettingsForm &)> get;
    std::function<void(NetSettingsForm &, const QJsonValue &)> set;
};

// A value that is not a whole number would come out as 0 here, so check() has to have refused it
// beforehand.
int number(const QJsonValue &value)
{
    return value.toInt();
}

// A threshold or time-out whose 0 switches it off.
QJsonValue switched(bool enabled, quint8 value)
{
    // A disabled setting is exported as 0 even if the form still holds a number: disabled with 5
    // gives 0, enabled with 5 gives 5. The stored 5 is therefore lost when the exported object is
    // applied again.
    return enabled ? int(value) : 0;
}

// The list is built on the first call and lives until the program ends, so the pointers that
// find() hands out stay valid. Row order is the order of keys().
const QList<Field> &fields()
{
    static const QList<Field> list = {
            {"deviceIp", Type::Text, 0, 0, 0, [](const NetSettingsForm &f) { return f.deviceIp; },
             [](NetSettingsForm &f, const QJsonValue &v) { f.deviceIp = v.toString(); }},
            {"subnetMask", Type::Text, 0, 0, 0,
             [](const NetSettingsForm &f) { return f.subnetMask; },
             [](NetSettingsForm &f, const QJsonValue &v) { f.subnetMask = v.toString(); }},
            {"gateway", Type::Text, 0, 0, 0, [](const NetSettingsForm &f) { return f.gateway; },
             [](NetSettingsForm &f, const QJsonValue &v) { f.gateway = v.toString(); }},
            {"serverIp", Type::Text, 0, 0, 0, [](const NetSettingsForm &f) { return f.serverIp; },
             [](NetSettingsForm &f, const QJsonValue &v) { f.serverIp = v.toString(); }},
            {"serverPort", Type::Number, 1, 65534, 1,
             [](const NetSettingsForm &f) { return int(f.serverPort); },
             [](NetSettingsForm &f, const QJsonValue &v) { f.serverPort = quint16(number(v)); }},
            {"devicePort", Type::Number, 1, 65534, 1,
             [](const NetSettingsForm &f) { return int(f.devicePort); },
             [](NetSettingsForm &f, const QJsonValue &v) { f.devicePort = quint16(number(v)); }},
            {"soundPort", Type::Number, 1, 65534, 1,
             [](const NetSettingsForm &f) { return int(f.soundPort); },
             [](NetSettingsForm &f, const QJsonValue &v) { f.soundPort = quint16(number(v)); }},
            {"deviceNumber", Type::Number, 0, 65534, 1,
             [](const NetSettingsForm &f) { return int(f.deviceNumber); },
             [](NetSettingsForm &f, const QJsonValue &v) { f.deviceNumber = quint16(number(v)); }},
            {"pin", Type::Text, 0, 4, 0, [](const NetSettingsForm &f) { return f.pin; },
             [](NetSettingsForm &f, const QJsonValue &v) { f.pin = v.toString(); }},
            {"authorizationTimeout", Type::Number, 1, 255, 1,
             [](const NetSettingsForm &f) { return int(f.authorizationTimeout); },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 // The cast loses nothing, since check() has held the value to 1..255.
                 f.authorizationTimeout = quint8(number(v));
             }},
            {"relay1NormallyClosed", Type::Flag, 0, 0, 0,
             [](const NetSettingsForm &f) { return f.relayNormallyClosed[0]; },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 // Keys count the relays from 1, the array from 0.
                 f.relayNormallyClosed[0] = v.toBool();
             }},
            {"relay2NormallyClosed", Type::Flag, 0, 0, 0,
             [](const NetSettingsForm &f) { return f.relayNormallyClosed[1]; },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 f.relayNormallyClosed[1] = v.toBool();
             }},
            {"relay3NormallyClosed", Type::Flag, 0, 0, 0,
             [](const NetSettingsForm &f) { return f.relayNormallyClosed[2]; },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 f.relayNormallyClosed[2] = v.toBool();
             }},
            {"relay1EmergencyOpening", Type::Flag, 0, 0, 0,
             [](const NetSettingsForm &f) { return f.relay1Emergency; },
             [](NetSettingsForm &f, const QJsonValue &v) { f.relay1Emergency = v.toBool(); }},
            {"microphoneVolume", Type::Number, 1, 4, 1,
             [](const NetSettingsForm &f) { return int(f.microphoneVolume); },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 f.microphoneVolume = quint8(number(v));
             }},
            // The widest range of any type; checkForType() holds a unit to its own.
            {"speakerVolume", Type::Number, Protocol::SpeakerVolumeMinimum,
             Protocol::SpeakerVolumeWidest, 1,
             [](const NetSettingsForm &f) { return int(f.speakerVolume); },
             [](NetSettingsForm &f, const QJsonValue &v) { f.speakerVolume = quint8(number(v)); }},
            {"echoThreshold", Type::Number, 0, 10, 1,
             [](const NetSettingsForm &f) { return switched(f.echoEnabled, f.echoThreshold); },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 // One JSON number feeds two form fields: 7 stores 7 and switches the threshold
                 // on, 0 stores 0 and switches it off. This mirrors switched() in the getter.
                 f.echoThreshold = quint8(number(v));
                 f.echoEnabled = f.echoThreshold != 0;
             }},
            {"echoTimeoutMs", Type::Number, 100, 3000, 100,
             [](const NetSettingsForm &f) { return f.echoTimeoutMs; },
             [](NetSettingsForm &f, const QJsonValue &v) { f.echoTimeoutMs = number(v); }},
            {"noiseThreshold", Type::Number, 0, 10, 1,
             [](const NetSettingsForm &f) { return switched(f.noiseEnabled, f.noiseThreshold); },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 f.noiseThreshold = quint8(number(v));
                 f.noiseEnabled = f.noiseThreshold != 0;
             }},
            {"noiseTimeoutMs", Type::Number, 100, 3000, 100,
             [](const NetSettingsForm &f) { return f.noiseTimeoutMs; },
             [](NetSettingsForm &f, const QJsonValue &v) { f.noiseTimeoutMs = number(v); }},
            {"callTimeout", Type::Number, 0, 255, 1,
             [](const NetSettingsForm &f) { return switched(f.callTimeoutEnabled, f.callTimeout); },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 // Follows the same rule as the thresholds: 0 disables the time-out, 1..255 sets
                 // and enables it.
                 f.callTimeout = quint8(number(v));
                 f.callTimeoutEnabled = f.callTimeout != 0;
             }},
    };
    return list;
}

// The step decides the wording: echoTimeoutMs gives "must be a multiple of 100 in 100..3000",
// while callTimeout, with step 1, gives "must be a whole number in 0..255".
QString rangeMessage(const QString &key, int step, int minimum, int maximum)
{
    return step > 1 ? QStringLiteral("settings: '%1' must be a multiple of %2 in %3..%4")
                              .arg(key)
                              .arg(step)
                              .arg(minimum)
                              .arg(maximum)
                    : QStringLiteral("settings: '%1' must be a whole number in %2..%3")
                              .arg(key)
                              .arg(minimum)
                              .arg(maximum);
}

// Compares exactly, including case, and returns null for an unknown key. The caller does not own
// the pointer, which leads into the static table.
const Field *find(const QString &key)
{
    for (const Field &field : fields()) {
        if (key == QLatin1String(field.key))
            return &field;
    }
    return nullptr;
}

} // namespace

QStringList keys()
{
    QStringList list;
    for (const Field &field : fields())
        list << QLatin1String(field.key);
    return list;
}

// The rows' getters do the conversion, so switched-off thresholds arrive as 0. QJsonObject sorts
// its keys by itself, so the table order does not show in the output; use keys() for that.
QJsonObject fromForm(const NetSettingsForm &form)
{
    QJsonObject object;
    for (const Field &field : fields())
        object.insert(QLatin1String(field.key), field.get(form));
    return object;
}

bool check(const QJsonObject &object, QString *error)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Field *field = find(it.key());
        if (!field) {
            *error = QStringLiteral("settings: unknown key '%1'").arg(it.key());
            return false;
        }
        const QJsonValue value = it.value();
        switch (field->type) {
        case Type::Text:
            if (!value.isString()) {
                *error = QStringLiteral("settings: '%1' must be a string").arg(it.key());
                return false;
            }
            if (field->maximum > 0) {
                // The PIN: the rule of the window's PIN fields.
                if (!Protocol::isValidPin(value.toString())) {
                    *error = QStringLiteral("settings: '%1' holds up to %2 ASCII characters")
                                     .arg(it.key())
                                     .arg(field->maximum);
                    return false;
                }
            }
            break;
        case Type::Flag:
            if (!value.isBool()) {
                *error = QStringLiteral("settings: '%1' must be true or false").arg(it.key());
                return false;
            }
            break;
        case Type::Number: {
            const double n = value.toDouble(-1.0);
            const int whole = int(n);
            if (!value.isDouble() || double(whole) != n || whole < field->minimum
                || whole > field->maximum || whole % field->step != 0) {
                *error = rangeMessage(it.key(), field->step, field->minimum, field->maximum);
                return false;
            }
            break;
        }
        }
    }
    return true;
}

// Compares with the upper limit alone, as check() has already applied the lower one. An object
// without the key passes, whatever the type.
bool checkForType(const QJsonObject &object, quint8 hardwareType, QString *error)
{
    const QString key = QStringLiteral("speakerVolume");
    const int maximum = Protocol::speakerVolumeMaximum(hardwareType);
    if (!object.contains(key) || object.value(key).toInt() <= maximum)
        return true;
    *error = QStringLiteral("%1 (hardware type %2)")
                     .arg(rangeMessage(key, 1, Protocol::SpeakerVolumeMinimum, maximum))
                     .arg(hardwareType);
    return false;
}

// Looks for the table's keys and does not notice extra ones; check() refuses those. An object that
// passes both has exactly the table's keys.
bool complete(const QJsonObject &object)
{
    for (const Field &field : fields()) {
        if (!object.contains(QLatin1String(field.key)))
            return false;
    }
    return true;
}

// Works on its own copy of the base, so fields without a key in the object keep the base's values.
// The object must be checked first because the setters just cast: a callTimeout of 256 would
// become 0 and switch the time-out off.
NetSettingsForm apply(const QJsonObject &object, NetSettingsForm base)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Unknown keys are passed over silently. The order of the keys has no effect, since no two
        // setters write the same form field.
        if (const Field *field = find(it.key()))
            field->set(base, it.value());
    }
    return base;
}

} // namespace SettingsJson
