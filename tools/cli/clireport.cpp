#include "clireport.h"

#include "carriedimages.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

QString CliReport::toolVersion()
{
    return QStringLiteral(DORMIKON_VERSION);
}

bool CliReport::open(const QString &path, QString *error)
{
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void CliReport::start(const QString &command, const QStringList &arguments)
{
    write({{QStringLiteral("event"), QStringLiteral("run")},
           {QStringLiteral("command"), command},
           {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
           {QStringLiteral("images"), CarriedImages::versions()}});
}

void CliReport::write(QJsonObject event)
{
    if (!file.isOpen())
        return;
    // Local time with its offset from UTC, to the millisecond.
    const QDateTime now = QDateTime::currentDateTime();
    event.insert(QStringLiteral("time"),
                 now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs));
    event.insert(QStringLiteral("tool"), QStringLiteral("dormikon-cli"));
    event.insert(QStringLiteral("toolVersion"), toolVersion());
    const auto known = units.constFind(event.value(QStringLiteral("unit")).toString());
    if (known != units.constEnd()) {
        if (known->id >= 0 && !event.contains(QStringLiteral("id")))
            event.insert(QStringLiteral("id"), known->id);
        if (!known->serial.isEmpty() && !event.contains(QStringLiteral("serial")))
            event.insert(QStringLiteral("serial"), known->serial);
    }
    file.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
    file.flush();
}

void CliReport::setUnitId(const QString &unit, int id)
{
    units[unit].id = id;
}

void CliReport::setUnitSerial(const QString &unit, const QString &serial)
{
    units[unit].serial = serial;
}
