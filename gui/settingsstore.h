#pragma once

// The program's settings store: QSettings in the native format and user
// scope, under the maker's domain and the application part of AppIdentity.
// Each call opens its own settings object, so every write reaches the disk
// when the call returns.
//
// The store holds texts, numbers, flags and bytes only. QSettings decodes a
// value written as "@Variant(…)" (or as another of its typed forms) into
// whatever type the bytes claim, for every key of the file as soon as it
// reads or writes one of them, and a damaged or hostile value can make that
// decoding allocate without bound. Such values are therefore kept from
// QSettings altogether: a load reads a copy of the file without them, and a
// save first writes the file again without them. A key whose value was
// dropped reads as missing.

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace SettingsStore {

// The window's group: its geometry and state, and the choices that its parts
// remember.
QString windowGroup();

QVariant load(const QString &group, const QString &key, const QVariant &defaultValue = QVariant());
void save(const QString &group, const QString &key, const QVariant &value);
void remove(const QString &group, const QString &key);

// `text`, a file in the INI format that QSettings reads, without the lines
// whose values QSettings would decode into a type other than text, a list of
// texts or bytes (in the forms that it writes them); every other byte stays
// as it was.
QByteArray withoutTypedValues(const QByteArray &text);

} // namespace SettingsStore
