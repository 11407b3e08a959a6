/*
 * Maps the settings form to a JSON object and back through one table, fields(), whose rows hold a
 * key, its limits and a getter and setter. check() validates an object against the table, and
 * apply() then lays it over a form without checking again, so check() has to come first. Rules
 * that span fields or need the unit are separate: checkBeforeRead() tests what the object gives,
 * checkForType() the speaker volume, and checkAfterRead() the merged form. Each of these checks
 * reports its first problem in *error and returns false.
 */
#include "settingsjson.h"

#include "tooltext.h"

#include <QJsonValue>

#include <cmath>
#include <functional>

using Protocol::NetSettingsForm;

namespace SettingsJson {

namespace {

// Selects the JSON type that check() demands: a string, a number or a boolean, with no conversion
// between them.
enum class Type { Text, Number, Flag };

// One row of the table. get and set must mirror each other, so that a form written by fromForm()
// and applied again gives the same settings.
struct Field
{
    const char *key;
    Type type;
    int minimum;
    // For numbers the inclusive upper limit. For text, any value above 0 sends the string through
    // the PIN check and is the length quoted in its message; 0 means that only the type is
    // checked.
    int maximum;
    // A number row needs at least 1 here, because check() takes the remainder by it.
    int step; // numbers: a multiple of this
    std::function<QJsonValue(const NetSettingsForm &)> get;
    std::function<void(NetSettingsForm &, const QJsonValue &)> set;
};

int number(const QJsonValue &value)
{
    // toInt() yields 0 for anything but a whole number, so a wrong value would pass silently;
    // check() must have refused it before.
    return value.toInt();
}

// A threshold or time-out whose 0 switches it off.
QJsonValue switched(bool enabled, quint8 value)
{
    // The stored value is hidden while the switch is off: disabled with 7 reads as 0, enabled with
    // 7 as 7.
    return enabled ? int(value) : 0;
}

// The table behind check(), apply(), fromForm(), keys() and complete(): a new row reaches all of
// them. Its order is the one that keys() returns.
const QList<Field> &fields()
{
    // Built on the first call and kept until the program ends, which is why find() may return
    // pointers into it.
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
                 // The narrowing loses nothing, as the row's range of 1 to 255 fits a quint8. The
                 // same holds for the other casts in this table once check() has passed.
                 f.authorizationTimeout = quint8(number(v));
             }},
            {"relay1NormallyClosed", Type::Flag, 0, 0, 0,
             [](const NetSettingsForm &f) { return f.relayNormallyClosed[0]; },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 // Keys count relays from 1, the array from 0.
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
                 f.echoThreshold = quint8(number(v));
                 // The switch follows from the number just stored: 0 turns it off, 5 turns it on.
                 // This undoes what switched() does in the getter, so both sides must keep 0 for
                 // "off".
                 f.echoEnabled = f.echoThreshold != 0;
             }},
            {"echoTimeoutMs", Type::Number, 100, 3000, 100,
             [](const NetSettingsForm &f) { return f.echoTimeoutMs; },
             [](NetSettingsForm &f, const QJsonValue &v) { f.echoTimeoutMs = number(v); }},
            {"noiseThreshold", Type::Number, 0, 10, 1,
             [](const NetSettingsForm &f) { return switched(f.noiseEnabled, f.noiseThreshold); },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 f.noiseThreshold = quint8(number(v));
                 // As for the echo: leaving this out would keep the base form's switch, and a
                 // threshold of 5 could stay without effect.
                 f.noiseEnabled = f.noiseThreshold != 0;
             }},
            {"noiseTimeoutMs", Type::Number, 100, 3000, 100,
             [](const NetSettingsForm &f) { return f.noiseTimeoutMs; },
             [](NetSettingsForm &f, const QJsonValue &v) { f.noiseTimeoutMs = number(v); }},
            {"callTimeout", Type::Number, 0, 255, 1,
             [](const NetSettingsForm &f) { return switched(f.callTimeoutEnabled, f.callTimeout); },
             [](NetSettingsForm &f, const QJsonValue &v) {
                 f.callTimeout = quint8(number(v));
                 // A time-out of 0 switches the call limit off, while 1 to 255 switch it on.
                 f.callTimeoutEnabled = f.callTimeout != 0;
             }},
    };
    return list;
}

// Names the step only where it restricts the choice: echoTimeoutMs gives "a multiple of 100 in
// 100..3000", serverPort "a whole number in 1..65534".
QString rangeMessage(const QString &key, int step, int minimum, int maximum)
{
    return step > 1 ? ToolText::pick("settings: '%1' must be a multiple of %2 in %3..%4",
                                     "настройки: '%1' — число, кратное %2, в пределах %3..%4")
                              .arg(key)
                              .arg(step)
                              .arg(minimum)
                              .arg(maximum)
                    : ToolText::pick("settings: '%1' must be a whole number in %2..%3",
                                     "настройки: '%1' — целое число в пределах %2..%3")
                              .arg(key)
                              .arg(minimum)
                              .arg(maximum);
}

// Compares exactly, case included, and returns nullptr for an unknown key. The pointer belongs to
// the table; don't delete it.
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

// QJsonObject sorts its keys, so the table's order is lost here; take it from keys() where it
// matters.
QJsonObject fromForm(const NetSettingsForm &form)
{
    QJsonObject object;
    for (const Field &field : fields())
        object.insert(QLatin1String(field.key), field.get(form));
    return object;
}

// Stops at the first bad entry. Missing keys are no error, so an empty object passes; complete()
// answers whether all are there.
bool check(const QJsonObject &object, QString *error)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Field *field = find(it.key());
        // The key is outside text of any length, hence echoed(). Later messages can print it as it
        // is, since it then equals a key of the table.
        if (!field) {
            *error =
                    ToolText::pick("settings: unknown key '%1'", "настройки: неизвестный ключ '%1'")
                            .arg(ToolText::echoed(it.key()));
            return false;
        }
        const QJsonValue value = it.value();
        switch (field->type) {
        case Type::Text:
            if (!value.isString()) {
                *error = ToolText::pick("settings: '%1' must be a string",
                                        "настройки: '%1' — строка")
                                 .arg(it.key());
                return false;
            }
            // Only the "pin" row has a text maximum above 0; the address rows pass with any string
            // at this stage.
            if (field->maximum > 0) {
                // The PIN: the rule of the window's PIN fields.
                if (!Protocol::isValidPin(value.toString())) {
                    *error = ToolText::pick("settings: '%1' holds up to %2 ASCII characters",
                                            "настройки: '%1' — до %2 символов ASCII")
                                     .arg(it.key())
                                     .arg(field->maximum);
                    return false;
                }
            }
            break;
        case Type::Flag:
            if (!value.isBool()) {
                *error = ToolText::pick("settings: '%1' must be true or false",
                                        "настройки: '%1' — true или false")
                                 .arg(it.key());
                return false;
            }
            break;
        case Type::Number: {
            // In range before it becomes an int: a conversion of a number
            // beyond int's range is undefined.
            const double n = value.toDouble(-1.0);
            // Refuses the string "5" by its type and 2.5 because it differs from its floor; 5.0
            // counts as the whole number 5.
            const bool inRange = value.isDouble() && std::isfinite(n) && n == std::floor(n)
                    && n >= field->minimum && n <= field->maximum;
            // The order matters: int(n) is evaluated only after the range test has passed. For a
            // step of 100, 150 leaves 50 and is refused, 200 leaves 0 and passes.
            if (!inRange || int(n) % field->step != 0) {
                *error = rangeMessage(it.key(), field->step, field->minimum, field->maximum);
                return false;
            }
            break;
        }
        }
    }
    return true;
}

// Expects an object that has passed check(), since it goes through apply(). It lets a bad address
// or port pair be refused before the unit is asked for anything.
bool checkBeforeRead(const QJsonObject &object, QString *error)
{
    // The object over a form that passes every check, so that only what the
    // object gives can fail; a port that it leaves out differs from the one
    // it gives.
    NetSettingsForm base;
    base.deviceIp = QStringLiteral("10.0.0.1");
    base.subnetMask = QStringLiteral("255.0.0.0");
    base.gateway = QStringLiteral("0.0.0.0");
    base.serverIp = QStringLiteral("10.0.0.2");
    const NetSettingsForm given = apply(object, base);
    // A copy, so that the port the object gives can still be read from `given` while the missing
    // one is changed.
    NetSettingsForm form = given;
    // A given soundPort of 5000 is paired with 1, and a given soundPort of 1 with 2, so the pair
    // can't clash.
    if (!object.contains(QStringLiteral("devicePort")))
        form.devicePort = given.soundPort == 1 ? 2 : 1;
    // Compares with form.devicePort, which the step above may have changed. With neither port
    // given and a default soundPort other than 1, this ends with 1 and 2.
    if (!object.contains(QStringLiteral("soundPort")))
        form.soundPort = form.devicePort == 1 ? 2 : 1;
    if (const std::optional<Protocol::NetSettingsProblem> problem = checkNetSettings(form)) {
        *error = problemText(*problem, form);
        return false;
    }
    return true;
}

// Catches clashes between the object and the unit. If the file gives only devicePort 5000 and the
// unit's soundPort is 5000 too, checkBeforeRead() passes and this refuses.
bool checkAfterRead(const NetSettingsForm &form, QString *error)
{
    if (const std::optional<Protocol::NetSettingsProblem> problem = checkNetSettings(form)) {
        *error = ToolText::pick("%1 (with the unit's settings read for the keys that the file "
                                "leaves out; nothing written)",
                                "%1 (с настройками домофона для ключей, которых нет в файле; "
                                "ничего не записано)")
                         .arg(problemText(*problem, form));
        return false;
    }
    return true;
}

bool checkForType(const QJsonObject &object, quint8 hardwareType, QString *error)
{
    const QString key = QStringLiteral("speakerVolume");
    const int maximum = Protocol::speakerVolumeMaximum(hardwareType);
    // No lower limit is tested, and a value that is no number would count as 0 and pass: both are
    // left to check(), which must come first.
    if (!object.contains(key) || object.value(key).toInt() <= maximum)
        return true;
    *error = ToolText::pick("%1 (hardware type %2)", "%1 (тип оборудования %2)")
                     .arg(rangeMessage(key, 1, Protocol::SpeakerVolumeMinimum, maximum))
                     .arg(hardwareType);
    return false;
}

// Looks at presence only, not at the values.
bool complete(const QJsonObject &object)
{
    for (const Field &field : fields()) {
        if (!object.contains(QLatin1String(field.key)))
            return false;
    }
    return true;
}

// `base` is a copy, so the caller's form stays as it was. Keys that the object lacks keep their
// base value and unknown ones are skipped without an error. The order of keys has no effect, as
// each setter writes members of its own.
NetSettingsForm apply(const QJsonObject &object, NetSettingsForm base)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (const Field *field = find(it.key()))
            field->set(base, it.value());
    }
    return base;
}

// Pass the same form that was checked: the refused value is quoted from it, not from the problem.
QString problemText(const Protocol::NetSettingsProblem &problem,
                    const Protocol::NetSettingsForm &form)
{
    const auto address = [](const char *key, const QString &value, bool unit) {
        // Both texts go into one arg() call, which fills the markers in a single pass, so a "%2"
        // inside the quoted value stays as typed.
        return (unit ? ToolText::pick("settings: '%1' is no address of one host: '%2'",
                                      "настройки: '%1' — не адрес одного узла: '%2'")
                     : ToolText::pick("settings: '%1' is no IPv4 address: '%2'",
                                      "настройки: '%1' — не адрес IPv4: '%2'"))
                .arg(QLatin1String(key), value);
    };
    switch (problem.field) {
    case Protocol::NetSettingsField::DeviceIp:
        return address("deviceIp", form.deviceIp, true);
    case Protocol::NetSettingsField::SubnetMask:
        return address("subnetMask", form.subnetMask, false);
    case Protocol::NetSettingsField::Gateway:
        return address("gateway", form.gateway, false);
    case Protocol::NetSettingsField::ServerIp:
        return address("serverIp", form.serverIp, true);
    // One number is enough for the message, as this problem means that the two ports are equal.
    case Protocol::NetSettingsField::DevicePorts:
        return ToolText::pick("settings: 'devicePort' and 'soundPort' must differ (both %1)",
                              "настройки: 'devicePort' и 'soundPort' должны различаться (оба %1)")
                .arg(form.devicePort);
    }
    // Any field without a case above falls back to the check's own text.
    return problem.message;
}

// These must be spelled as in fields(), since they are matched as plain strings: a differing key
// would stay in a shared file unnoticed.
QStringList identityKeys()
{
    return {QStringLiteral("deviceIp"), QStringLiteral("deviceNumber"), QStringLiteral("pin")};
}

// Works on its own copy. The result is no longer complete(), so the identity has to come from the
// base form given to apply().
QJsonObject withoutIdentity(QJsonObject object)
{
    for (const QString &key : identityKeys())
        object.remove(key);
    return object;
}

// Lists them in the order of identityKeys(); an empty list means that the object names no
// particular unit.
QStringList identityKeysIn(const QJsonObject &object)
{
    QStringList given;
    for (const QString &key : identityKeys()) {
        if (object.contains(key))
            given << key;
    }
    return given;
}

} // namespace SettingsJson
