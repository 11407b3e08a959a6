#include "identitymap.h"

#include "settingsjson.h"
#include "tooltext.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace {

constexpr qint64 MaxMapBytes = 4 * 1024 * 1024;

} // namespace

bool IdentityMap::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--map: %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.read(MaxMapBytes + 1);
    if (bytes.size() > MaxMapBytes) {
        *error = ToolText::pick("--map: %1: larger than %2 bytes", "--map: %1: больше %2 байт")
                         .arg(path)
                         .arg(MaxMapBytes);
        return false;
    }
    return parse(bytes, path, error);
}

bool IdentityMap::parse(const QByteArray &bytes, const QString &path, QString *error)
{
    byId.clear();
    bySerial.clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (!document.isObject()) {
        *error = ToolText::pick("--map: %1: not a JSON object of units",
                                "--map: %1: не объект JSON с домофонами")
                         .arg(path);
        return false;
    }
    static const QRegularExpression idKey(QStringLiteral("^id:(\\d{1,5})$"));
    static const QRegularExpression serialKey(QStringLiteral("^serial:([0-9A-Fa-f]{2,64})$"));
    QSet<QString> addresses;
    QSet<int> numbers;
    const QJsonObject units = document.object();
    for (auto it = units.begin(); it != units.end(); ++it) {
        const QString where = QStringLiteral("--map: %1: '%2'").arg(path, it.key());
        if (!it.value().isObject()) {
            *error = ToolText::pick("%1: expected an object of settings",
                                    "%1: нужен объект с настройками")
                             .arg(where);
            return false;
        }
        const QJsonObject settings = it.value().toObject();
        QString problem;
        if (!SettingsJson::check(settings, &problem)) {
            *error = QStringLiteral("%1: %2").arg(where, problem);
            return false;
        }
        // Two units with one address or one ID would no longer be told apart.
        const QString address = settings.value(QStringLiteral("deviceIp")).toString();
        const QJsonValue number = settings.value(QStringLiteral("deviceNumber"));
        if ((!address.isEmpty() && addresses.contains(address))
            || (number.isDouble() && numbers.contains(number.toInt()))) {
            *error = ToolText::pick("%1: gives a second unit the same address or ID",
                                    "%1: второй домофон с тем же адресом или ID")
                             .arg(where);
            return false;
        }
        if (!address.isEmpty())
            addresses.insert(address);
        if (number.isDouble())
            numbers.insert(number.toInt());

        const QRegularExpressionMatch id = idKey.match(it.key());
        const QRegularExpressionMatch serial = serialKey.match(it.key());
        if (id.hasMatch() && id.captured(1).toInt() <= 65535) {
            byId.insert(id.captured(1).toInt(), settings);
        } else if (serial.hasMatch()) {
            bySerial.insert(serial.captured(1).toUpper(), settings);
        } else {
            *error = ToolText::pick("%1: expected id:N or serial:HEX",
                                    "%1: нужен id:N или serial:HEX")
                             .arg(where);
            return false;
        }
    }
    return true;
}

std::optional<QJsonObject> IdentityMap::find(int id, const QString &serial) const
{
    if (!serial.isEmpty()) {
        const auto found = bySerial.constFind(serial.toUpper());
        if (found != bySerial.constEnd())
            return found.value();
    }
    if (id < 0)
        return std::nullopt;
    const auto found = byId.constFind(id);
    if (found != byId.constEnd())
        return found.value();
    return std::nullopt;
}
