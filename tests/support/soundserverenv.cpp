/*
 * Pins the sound server's location in environment variables, so that it no longer depends on the
 * configuration folder. The runtime folder is looked for in three places in turn and used only if
 * it holds the "native" socket; the cookie is looked up separately.
 */
#include "soundserverenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdlib>

namespace TestSupport {

namespace {

// A variable that is set but empty counts as unset, which is why setenv() is told to overwrite.
void setIfUnset(const char *name, const QString &value)
{
    if (!value.isEmpty() && qEnvironmentVariableIsEmpty(name))
        ::setenv(name, QFile::encodeName(value).constData(), 1);
}

// The first file that opens decides; the result is empty when neither does.
QString machineId()
{
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return QString::fromLatin1(file.readAll().trimmed());
    }
    return QString();
}

} // namespace

void keepSoundServerReachable()
{
    const QString configHome = qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")
            ? QDir::homePath() + QStringLiteral("/.config")
            : qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString pulseConfig = configHome + QStringLiteral("/pulse");

    // The runtime folder: under XDG_RUNTIME_DIR, else the per-machine link in
    // the configuration folder.
    QString runtime = qEnvironmentVariable("PULSE_RUNTIME_PATH");
    // With XDG_RUNTIME_DIR=/run/user/1000 and a socket there, PULSE_SERVER becomes
    // unix:/run/user/1000/pulse/native. Without the socket the link is tried next.
    if (runtime.isEmpty() && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString candidate =
                qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse");
        if (QFileInfo::exists(candidate + QStringLiteral("/native")))
            runtime = candidate;
    }
    if (runtime.isEmpty()) {
        const QString id = machineId();
        const QFileInfo link(pulseConfig + QLatin1Char('/') + id + QStringLiteral("-runtime"));
        // The link is resolved, so the stored path no longer leads through the configuration
        // folder.
        if (!id.isEmpty() && link.exists())
            runtime = link.canonicalFilePath();
    }
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/native"))) {
        setIfUnset("PULSE_RUNTIME_PATH", runtime);
        setIfUnset("PULSE_SERVER", QStringLiteral("unix:") + runtime + QStringLiteral("/native"));
    }

    const QString cookie = pulseConfig + QStringLiteral("/cookie");
    if (QFileInfo::exists(cookie))
        setIfUnset("PULSE_COOKIE", cookie);
    else if (QFileInfo::exists(QDir::homePath() + QStringLiteral("/.pulse-cookie")))
        setIfUnset("PULSE_COOKIE", QDir::homePath() + QStringLiteral("/.pulse-cookie"));
}

} // namespace TestSupport
