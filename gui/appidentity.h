#pragma once

// The application's identity: name and version (the window title), and the
// maker's web domain, which is also the first half of the settings store's
// location. main() applies it before the application object exists; the
// window reads the store through the same strings.

#include <QCoreApplication>
#include <QObject>
#include <QString>

namespace AppIdentity {

// The maker's web domain: organization name and domain of the application.
inline QString organization()
{
    return QStringLiteral("dormikon.ru");
}

// Application part of the settings store's location.
inline QString settingsApplication()
{
    return QStringLiteral("vexo-emu");
}

inline QString version()
{
    return QStringLiteral("3.5.25.26");
}

// Sets name, version, organization name and domain, in that order.
inline void apply()
{
    QCoreApplication::setApplicationName(QObject::tr("Dormikon Конфигуратор"));
    QCoreApplication::setApplicationVersion(version());
    QCoreApplication::setOrganizationName(organization());
    QCoreApplication::setOrganizationDomain(organization());
}

} // namespace AppIdentity
