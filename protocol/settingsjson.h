#pragma once

// The settings record as JSON: one object, a key per field. Addresses are
// dotted text, time-outs in the units that the window shows (echoTimeoutMs,
// noiseTimeoutMs in milliseconds), and a threshold or call time-out of 0
// means switched off.

#include "netsettingscommand.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace SettingsJson {

// Every key, in record order.
QStringList keys();

QJsonObject fromForm(const Protocol::NetSettingsForm &form);

// Checks an object read from a file: known keys only, each of the right type
// and within the range that the window's fields allow. Addresses are checked
// later, with the form, by the settings-write checks.
bool check(const QJsonObject &object, QString *error);

// The write checks of the form (addresses, the two device ports) on what the
// object gives, before the unit's settings are read to fill in the rest: a
// port is held against the other only when the object gives both.
bool checkBeforeRead(const QJsonObject &object, QString *error);

// The write checks of the form once the object has been applied over the
// settings read from the unit; the message says that nothing was written.
bool checkAfterRead(const Protocol::NetSettingsForm &form, QString *error);

// The checks that need the unit's hardware type, once a registration has
// told it: the speaker volume within that type's range.
bool checkForType(const QJsonObject &object, quint8 hardwareType, QString *error);

// Whether the object gives every key (nothing needs to be read first).
bool complete(const QJsonObject &object);

// The form with the object's keys applied over `base`; the object must have
// passed check().
Protocol::NetSettingsForm apply(const QJsonObject &object, Protocol::NetSettingsForm base);

// A write check's refusal in the terms of the settings keys (the window's
// own message names its widgets).
QString problemText(const Protocol::NetSettingsProblem &problem,
                    const Protocol::NetSettingsForm &form);

// The keys of a unit's own identity (its address, ID and PIN): a file of
// settings shared by many units leaves them out.
QStringList identityKeys();
QJsonObject withoutIdentity(QJsonObject object);
// The identity keys that the object gives.
QStringList identityKeysIn(const QJsonObject &object);

} // namespace SettingsJson
