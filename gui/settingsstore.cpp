/*
 * Stores and fetches one value by group and key, through a QSettings object that lives only for
 * the call. Both functions must build it from the same format, scope and names, or a saved value
 * would not be found again.
 */
#include "settingsstore.h"

#include "appidentity.h"

#include <QSettings>

namespace SettingsStore {

QVariant load(const QString &group, const QString &key, const QVariant &defaultValue)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, AppIdentity::organization(),
                       AppIdentity::settingsApplication());
    settings.beginGroup(group);
    const QVariant value = settings.value(key, defaultValue);
    settings.endGroup();
    return value;
}

void save(const QString &group, const QString &key, const QVariant &value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, AppIdentity::organization(),
                       AppIdentity::settingsApplication());
    settings.beginGroup(group);
    settings.setValue(key, value);
    settings.endGroup();
}

} // namespace SettingsStore
