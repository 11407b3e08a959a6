#pragma once

// The program's settings store: QSettings in the native format and user
// scope, under the maker's domain and the application part of AppIdentity.
// Each call opens its own settings object, so every write reaches the disk
// when the call returns.

#include <QString>
#include <QVariant>

namespace SettingsStore {

QVariant load(const QString &group, const QString &key, const QVariant &defaultValue = QVariant());
void save(const QString &group, const QString &key, const QVariant &value);

} // namespace SettingsStore
